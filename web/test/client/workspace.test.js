import { describe, expect, it, vi } from 'vitest';

import { ApiError } from '../../src/client/api.js';
import {
  cursorAdvances,
  fetchClassroomSnapshot,
  fetchTeacherWorkspace,
  offlineWorkspace,
  readStoredJson,
  syncClassroom,
  writeStoredJson,
} from '../../src/client/workspace.js';

const CLASS_A = { id: 'ca', name: '初二(1)班', number: '821', subject: '数学', joinedAt: '2026-09-01T00:00:00Z' };
const CLASS_B = { id: 'cb', name: '初二(2)班', number: '822' };

const publication = (id, classId, versionId, status = 'queued') => ({
  id,
  coursewareId: `cw-${id}`,
  classId,
  title: `课件${id}`,
  subject: '数学',
  owner: { id: 't1', displayName: '李老师' },
  version: { id: versionId, number: 1, sizeBytes: 2048 },
  classroom: { status, progress: 0 },
});

const call = (id, classId) => ({ id, classId, content: '来办公室', createdAt: '2026-09-05T08:00:00Z', deliveries: [] });
const roster = (revision) => ({
  revision,
  students: [{ id: 's1', name: '张三', number: '01', group: '', active: true }],
});

function teacherClient(overrides = {}) {
  return {
    teacherBootstrap: vi.fn(async () => ({
      teacher: { id: 't1', teacherNumber: 'T100', displayName: '李老师', defaultSubject: '数学' },
      classes: [CLASS_A, CLASS_B],
      groups: [
        {
          classId: 'ca',
          roster: roster(3),
          history: [{ id: 'h1', resultingRevision: 3 }],
          calls: [call('k1', 'ca')],
          courseware: [publication('p1', 'ca', 'v1')],
        },
        {
          classId: 'cb',
          roster: roster(1),
          history: [],
          calls: [call('k2', 'cb')],
          courseware: [publication('p2', 'cb', 'v2', 'downloaded')],
        },
      ],
      cursor: 'evt-99',
    })),
    getTeacher: vi.fn(async () => ({ teacher: { id: 't1', displayName: '李老师' } })),
    listTeacherClasses: vi.fn(async () => ({ classes: [CLASS_A, CLASS_B] })),
    listClassCourseware: vi.fn(async (classId) => ({
      courseware: [publication(`p-${classId}`, classId, `v-${classId}`)],
    })),
    getRoster: vi.fn(async (classId) => ({ roster: roster(classId === 'ca' ? 5 : 6) })),
    rosterHistory: vi.fn(async () => ({ history: [{ id: 'h', resultingRevision: 2 }] })),
    listCalls: vi.fn(async (classId) => ({ calls: [call(`k-${classId}`, classId)] })),
    ...overrides,
  };
}

describe('storage helpers', () => {
  it.each([
    ['absent', undefined, 'd'],
    ['JSON null', 'null', 'd'],
    ['unparsable', '{oops', 'd'],
    ['a value', '{"a":1}', { a: 1 }],
    ['a falsy value', '0', 0],
  ])('readStoredJson of %s', (_name, raw, expected) => {
    if (raw !== undefined) localStorage.setItem('k', raw);
    expect(readStoredJson('k', 'd')).toEqual(expected);
  });

  it('uses the default when storage itself fails', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    expect(readStoredJson('k', 'd')).toBe('d');
  });

  it('ignores failing writes', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(() => writeStoredJson('k', { a: 1 })).not.toThrow();
  });
});

describe('fetchTeacherWorkspace', () => {
  it('builds the workspace from a bootstrap with two groups', async () => {
    const client = teacherClient();
    const workspace = await fetchTeacherWorkspace(client, { id: 't1', directory: '/home/li', startup: false });
    expect(workspace.profile).toMatchObject({
      id: 't1',
      teacherNumber: 'T100',
      name: '李老师',
      directory: '/home/li',
      startup: false,
    });
    expect(workspace.classes.map((c) => c.id)).toEqual(['ca', 'cb']);
    expect(Object.keys(workspace.school.rosters)).toEqual(['ca', 'cb']);
    expect(workspace.school.rosters.ca).toMatchObject({ revision: 3, history: [{ id: 'h1', revision: 3 }] });
    expect(workspace.school.calls.map((c) => [c.id, c.className, c.classNumber])).toEqual([
      ['k1', '初二(1)班', '821'],
      ['k2', '初二(2)班', '822'],
    ]);
    expect(workspace.files.map((f) => [f.id, f.status, f.localPath])).toEqual([
      ['p1', 'queued', ''],
      ['p2', 'ready', ''],
    ]);
    expect(workspace.school.schema).toBe(1);
    expect(workspace.eventCursor).toBe('evt-99');
    expect(client.getTeacher).not.toHaveBeenCalled();
  });

  it('keeps a class id such as "__proto__" as an ordinary roster entry', async () => {
    const client = teacherClient({
      teacherBootstrap: vi.fn(async () => ({
        classes: [{ id: '__proto__', name: '怪班', number: '9' }],
        groups: [{ classId: '__proto__', roster: roster(7), history: [], calls: [], courseware: [] }],
      })),
    });
    const { school } = await fetchTeacherWorkspace(client);
    expect(Object.getPrototypeOf(school.rosters)).toBe(Object.prototype);
    expect(Object.hasOwn(school.rosters, '__proto__')).toBe(true);
    expect(Object.getOwnPropertyDescriptor(school.rosters, '__proto__').value).toMatchObject({ revision: 7 });
  });

  it('fails on a 500 without trying the fallback', async () => {
    const failure = new ApiError('服务器出错', { status: 500 });
    const client = teacherClient({
      teacherBootstrap: vi.fn(async () => {
        throw failure;
      }),
    });
    await expect(fetchTeacherWorkspace(client)).rejects.toBe(failure);
    expect(client.getTeacher).not.toHaveBeenCalled();
    expect(client.listTeacherClasses).not.toHaveBeenCalled();
  });

  it('loads through the separate lists on a 404, in class order and without eventCursor', async () => {
    const client = teacherClient({
      teacherBootstrap: vi.fn(async () => {
        throw new ApiError('Not Found', { status: 404 });
      }),
    });
    const workspace = await fetchTeacherWorkspace(client);
    expect(workspace).not.toHaveProperty('eventCursor');
    expect(client.listCalls.mock.calls).toEqual([
      ['ca', 100],
      ['cb', 100],
    ]);
    expect(workspace.files.map((f) => f.id)).toEqual(['p-ca', 'p-cb']);
    expect(workspace.school.rosters).toMatchObject({
      ca: { revision: 5, history: [{ revision: 2 }] },
      cb: { revision: 6 },
    });
    expect(workspace.school.calls.map((c) => [c.id, c.className])).toEqual([
      ['k-ca', '初二(1)班'],
      ['k-cb', '初二(2)班'],
    ]);
  });

  it('fails the whole fallback when one list fails', async () => {
    const failure = new ApiError('网络错误', { code: 'NETWORK_ERROR' });
    const client = teacherClient({
      teacherBootstrap: vi.fn(async () => {
        throw new ApiError('x', { status: 404 });
      }),
      rosterHistory: vi.fn(async (classId) => {
        if (classId === 'cb') throw failure;
        return { history: [] };
      }),
    });
    await expect(fetchTeacherWorkspace(client)).rejects.toBe(failure);
  });
});

const SNAPSHOT = {
  mode: 'full',
  cursor: '41',
  snapshot: {
    class: { ...CLASS_A, teacherCount: 3 },
    courseware: [publication('p1', 'ca', 'v2', 'downloaded'), publication('p2', 'ca', 'v5', 'downloaded')],
    roster: roster(4),
    calls: [call('k1', 'ca')],
  },
};

const cacheEntry = (publicationId, versionId) => ({
  publicationId,
  versionId,
  localPath: `/c/${publicationId}/${versionId}.pptx`,
  downloadedAt: '1700000000',
});

describe('fetchClassroomSnapshot', () => {
  it('joins the snapshot with the cache and reads the stored cache limit', async () => {
    writeStoredJson('vq-cache-limit', 35);
    const client = { classroomSnapshot: vi.fn(async () => SNAPSHOT) };
    const controller = new AbortController();
    const workspace = await fetchClassroomSnapshot(client, [cacheEntry('p1', 'v2')], { signal: controller.signal });
    expect(client.classroomSnapshot).toHaveBeenCalledWith({ signal: controller.signal });
    expect(workspace.cursor).toBe('41');
    expect(workspace.classroom).toEqual({ ...CLASS_A, teacherCount: 3, cacheLimit: 35 });
    expect(workspace.classes).toEqual([CLASS_A]);
    expect(workspace.files.map((f) => [f.id, f.status])).toEqual([
      ['p1', 'ready'],
      ['p2', 'evicted'],
    ]);
    expect(workspace.school.rosters.ca.revision).toBe(4);
    expect(workspace.school.rosters.ca.history).toEqual([]);
    expect(workspace.school.calls[0].className).toBe('初二(1)班');
  });

  it.each([['"lots"'], ['0'], ['500'], ['null'], ['[]']])('ignores a stored cache limit of %s', async (raw) => {
    localStorage.setItem('vq-cache-limit', raw);
    const workspace = await fetchClassroomSnapshot({ classroomSnapshot: async () => SNAPSHOT });
    expect(workspace.classroom.cacheLimit).toBe(20);
  });
});

describe('cursorAdvances', () => {
  it.each([
    ['41', '45', true],
    ['41', '41', false],
    ['45', '41', false],
    ['9007199254740993', '9007199254740994', true],
    ['99999999999999999998', '99999999999999999999', true],
    ['100', '99', false],
    ['abc', '45', false],
    ['41', 'x45', false],
    ['', '1', false],
  ])('%s -> %s: %s', (current, next, expected) => {
    expect(cursorAdvances(current, next)).toBe(expected);
  });
});

describe('syncClassroom', () => {
  const currentWorkspace = () => ({
    classroom: { ...CLASS_A, teacherCount: 2, cacheLimit: 50 },
    classes: [CLASS_A],
    files: [{ id: 'old-file' }],
    school: { schema: 1, rosters: { ca: { revision: 1 }, other: { revision: 9 } }, calls: [{ id: 'old-call' }] },
  });

  it('loads a snapshot for an empty cursor without passing the options', async () => {
    const client = { classroomSnapshot: vi.fn(async () => SNAPSHOT), classroomSync: vi.fn() };
    const entries = vi.fn(async () => [cacheEntry('p1', 'v2')]);
    const workspace = await syncClassroom(client, currentWorkspace, entries, '', { waitSeconds: 25 });
    expect(client.classroomSnapshot).toHaveBeenCalledWith({ signal: undefined });
    expect(client.classroomSync).not.toHaveBeenCalled();
    expect(workspace.files[0].status).toBe('ready');
  });

  it('refuses an incremental answer that moves the cursor without events and reads nothing', async () => {
    const client = {
      classroomSync: vi.fn(async () => ({ mode: 'incremental', cursor: '45', events: [], changes: { calls: [] } })),
    };
    const current = vi.fn(currentWorkspace);
    const entries = vi.fn(async () => []);
    const error = await syncClassroom(client, current, entries, '41', { waitSeconds: 20 }).catch((e) => e);
    expect(error).toMatchObject({
      code: 'SYNC_CURSOR_WITHOUT_EVENTS',
      message: '服务器返回了不完整的增量同步结果，软件已拒绝推进游标并将自动重试。',
    });
    expect(client.classroomSync).toHaveBeenCalledWith('41', { waitSeconds: 20 });
    expect(current).not.toHaveBeenCalled();
    expect(entries).not.toHaveBeenCalled();
  });

  it.each([
    ['the cursor stays', { mode: 'incremental', cursor: '41', events: [] }, '41'],
    ['events are listed', { mode: 'incremental', cursor: '45', events: [{ id: 42 }] }, '41'],
    ['the cursor is no decimal text', { mode: 'incremental', cursor: 'c-45', events: [] }, 'c-41'],
    [
      'the cursor moves beyond 2^53',
      { mode: 'incremental', cursor: '9007199254740993', events: [{ id: 1 }] },
      '9007199254740992',
    ],
  ])('merges when %s', async (_name, answer, cursor) => {
    const client = { classroomSync: vi.fn(async () => ({ ...answer, changes: {} })) };
    const workspace = await syncClassroom(client, currentWorkspace(), [], cursor);
    expect(workspace.cursor).toBe(answer.cursor);
    expect(workspace.files).toEqual([{ id: 'old-file' }]);
  });

  it('replaces only the calls on a calls-only change', async () => {
    const before = currentWorkspace();
    const client = {
      classroomSync: async () => ({
        mode: 'incremental',
        cursor: '42',
        events: [{}],
        changes: { calls: [call('k9', 'ca')] },
      }),
    };
    const workspace = await syncClassroom(client, before, [], '41');
    expect(workspace.school.rosters).toEqual(before.school.rosters);
    expect(workspace.school.calls.map((c) => [c.id, c.className])).toEqual([['k9', '初二(1)班']]);
    expect(workspace.files).toEqual(before.files);
    expect(workspace.classroom).toEqual(before.classroom);
  });

  it('replaces the classroom roster, the class (keeping its cache limit) and the files', async () => {
    const client = {
      classroomSync: async () => ({
        mode: 'incremental',
        cursor: '43',
        events: [{}],
        changes: {
          class: { ...CLASS_A, name: '初三(1)班', teacherCount: 4 },
          roster: roster(8),
          courseware: [publication('p1', 'ca', 'v3')],
        },
      }),
    };
    const entries = vi.fn(async () => [cacheEntry('p1', 'v2')]);
    const workspace = await syncClassroom(client, currentWorkspace, entries, '41');
    expect(workspace.classroom).toMatchObject({ name: '初三(1)班', teacherCount: 4, cacheLimit: 50 });
    expect(workspace.classes).toEqual([{ ...CLASS_A, name: '初三(1)班' }]);
    expect(workspace.school.rosters.ca.revision).toBe(8);
    expect(workspace.school.rosters.other).toEqual({ revision: 9 });
    expect(workspace.school.calls).toEqual([{ id: 'old-call' }]);
    expect(workspace.files.map((f) => [f.id, f.status, f.cachedVersionId])).toEqual([['p1', 'update', 'v2']]);
  });

  it('keeps the current cache limit on a full answer', async () => {
    writeStoredJson('vq-cache-limit', 35);
    const client = { classroomSync: async () => ({ ...SNAPSHOT, cursor: '60' }) };
    const workspace = await syncClassroom(client, currentWorkspace(), [], '41');
    expect(workspace.cursor).toBe('60');
    expect(workspace.classroom.cacheLimit).toBe(50);
    const withoutCurrent = await syncClassroom(client, {}, [], '41');
    expect(withoutCurrent.classroom.cacheLimit).toBe(35);
  });

  it('accepts a full answer whose cursor moved without events', async () => {
    const client = { classroomSync: async () => ({ ...SNAPSHOT, cursor: '99', events: [] }) };
    await expect(syncClassroom(client, currentWorkspace(), [], '41')).resolves.toMatchObject({ cursor: '99' });
  });
});

describe('answers with wrong-typed fields', () => {
  // An object whose toString is no function throws in String() and Number(); it must not wedge the sync.
  const POISON = { toString: 1 };
  const incremental = (changes, cursor = '42') => ({ mode: 'incremental', cursor, events: [{}], changes });
  const current = () => ({
    classroom: { ...CLASS_A, teacherCount: 1, cacheLimit: 20 },
    classes: [CLASS_A],
    files: [],
    school: { schema: 1, rosters: {}, calls: [] },
  });

  it.each([
    ['the cursor', incremental({}, POISON)],
    ["the class's teacher count", incremental({ class: { ...CLASS_A, teacherCount: POISON } })],
    ["the class's name and number", incremental({ class: { ...CLASS_A, name: POISON, number: [1] } })],
    ['a publication title', incremental({ courseware: [{ ...publication('p1', 'ca', 'v1'), title: POISON }] })],
    [
      'a student name',
      incremental({
        roster: { revision: 2, students: [{ id: 's1', name: { first: '张' }, number: POISON, group: [] }] },
      }),
    ],
    [
      'a call text and status',
      incremental({ calls: [{ ...call('k1', 'ca'), content: POISON, deliveries: [{ audioStatus: POISON }] }] }),
    ],
    [
      'a full snapshot',
      {
        mode: 'full',
        cursor: '50',
        snapshot: {
          class: { ...CLASS_A, id: POISON, teacherCount: POISON },
          courseware: [POISON],
          roster: POISON,
          calls: [POISON],
        },
      },
    ],
  ])('a sync with an object in %s still merges', async (_name, answer) => {
    const client = { classroomSync: vi.fn(async () => answer) };
    const workspace = await syncClassroom(client, current(), [], '41');
    expect(JSON.parse(JSON.stringify(workspace))).toEqual(workspace);
    const texts = [
      workspace.cursor,
      workspace.classroom?.name,
      ...workspace.files.map((f) => f.title),
      ...workspace.school.calls.map((c) => c.content),
    ];
    for (const value of texts) expect(typeof value).toBe('string');
    const students = Object.values(workspace.school.rosters).flatMap((entry) => entry.students ?? []);
    for (const student of students)
      expect([typeof student.name, typeof student.number, typeof student.group]).toEqual([
        'string',
        'string',
        'string',
      ]);
  });

  it('a teacher bootstrap whose class id and cursor hold objects loads', async () => {
    const client = teacherClient({
      teacherBootstrap: vi.fn(async () => ({
        teacher: { displayName: POISON },
        classes: [CLASS_A],
        groups: [{ classId: POISON, roster: roster(1) }],
        cursor: POISON,
      })),
    });
    const workspace = await fetchTeacherWorkspace(client);
    expect(workspace).toMatchObject({ eventCursor: '', school: { rosters: {} }, profile: { name: '' } });
  });
});

describe('offlineWorkspace', () => {
  it('starts from defaults when nothing is stored', () => {
    const error = new Error('offline');
    expect(offlineWorkspace('teacher', error)).toEqual({
      mode: 'teacher',
      profile: { id: '', name: '', subject: '数学' },
      classes: [],
      classroom: null,
      files: [],
      school: { schema: 1, rosters: {}, calls: [] },
      startupError: error,
    });
  });

  it('reads the stored workspace', () => {
    writeStoredJson('vq-profile', { id: 't1', name: '李老师' });
    writeStoredJson('vq-classes', [CLASS_A]);
    writeStoredJson('vq-classroom', { id: 'ca' });
    writeStoredJson('vq-files', [{ id: 'p1' }]);
    writeStoredJson('vq-remote-school-cache', { schema: 1, rosters: { ca: {} }, calls: [{ id: 'k1' }] });
    expect(offlineWorkspace('classroom', null)).toMatchObject({
      profile: { id: 't1' },
      classes: [CLASS_A],
      classroom: { id: 'ca' },
      files: [{ id: 'p1' }],
      school: { rosters: { ca: {} }, calls: [{ id: 'k1' }] },
    });
  });

  it.each([
    ['vq-files', 'null', 'files', []],
    ['vq-files', '{"0":{"id":"p1"}}', 'files', []],
    ['vq-files', '[null,1,{"id":"p1"}]', 'files', [{ id: 'p1' }]],
    ['vq-classes', '"abc"', 'classes', []],
    ['vq-classroom', '[1]', 'classroom', null],
    ['vq-profile', '[]', 'profile', { id: '', name: '', subject: '数学' }],
    ['vq-remote-school-cache', '{"schema":1,"rosters":[],"calls":[]}', 'school', { schema: 1, rosters: {}, calls: [] }],
    ['vq-remote-school-cache', '{"schema":1,"rosters":{}}', 'school', { schema: 1, rosters: {}, calls: [] }],
  ])('a stored %s of %s of the wrong shape starts empty', (key, raw, field, expected) => {
    localStorage.setItem(key, raw);
    expect(offlineWorkspace('teacher', null)[field]).toEqual(expected);
  });
});
