// Every mapped field against values of the wrong type and texts no honest service sends: no mapper throws,
// and every field of the record comes out with its own type, texts cut to a bound a screen draws quickly.
import { describe, expect, it } from 'vitest';

import {
  mapCall,
  mapClassInfo,
  mapPublication,
  mapPublications,
  mapRoster,
  mapTeacherProfile,
  MAX_SHOWN_TEXT,
} from '../../src/client/records.js';

const HUGE = 'x'.repeat(1 << 20);
const HOSTILE = [
  ['an empty object', {}],
  ['a list', ['a', 'b']],
  ['an object whose toString is no function', { toString: 1 }],
  ['an object without prototype', Object.create(null)],
  ['null', null],
  ['a number', 42],
  ['NaN', Number.NaN],
  ['true', true],
  ['a 1 MiB text', HUGE],
];

const T = 'text';
// Ids, paths and digests are compared, never drawn: text, but not cut.
const ID = 'id';
const OPTIONAL_ID = 'optional id';
const N = 'number';
const B = 'boolean';
const TIME_TEXT = 'time text';
const TIME_MS = 'time ms';
const TEXTS = 'texts';

function check(kind, value, where) {
  const fail = `${where}: ${kind} expected, got ${typeof value}`;
  if (kind === OPTIONAL_ID) {
    if (value !== undefined) check(ID, value, where);
  } else if (kind === ID) {
    expect(typeof value, fail).toBe('string');
  } else if (kind === T) {
    expect(typeof value, fail).toBe('string');
    expect(Array.from(value).length, where).toBeLessThanOrEqual(MAX_SHOWN_TEXT + 1);
  } else if (kind === N) {
    expect(Number.isFinite(value), fail).toBe(true);
  } else if (kind === B) {
    expect(typeof value, fail).toBe('boolean');
  } else if (kind === TIME_TEXT) {
    if (value !== null) check(T, value, where);
  } else if (kind === TIME_MS) {
    if (value !== null) check(N, value, where);
  } else if (kind === TEXTS) {
    expect(Array.isArray(value), fail).toBe(true);
    value.forEach((entry, index) => check(ID, entry, `${where}[${index}]`));
  } else {
    expect(Array.isArray(value), fail).toBe(true);
    value.forEach((entry, index) => checkRecord(kind, entry, `${where}[${index}]`));
  }
}

function checkRecord(shape, value, where) {
  expect(value !== null && typeof value === 'object', where).toBe(true);
  for (const [field, kind] of Object.entries(shape)) check(kind, value[field], `${where}.${field}`);
}

const COURSEWARE_ITEM = {
  id: ID,
  publicationId: ID,
  coursewareId: ID,
  versionId: ID,
  title: T,
  subject: T,
  teacher: T,
  ownerId: ID,
  date: T,
  size: T,
  sizeMB: N,
  sizeBytes: N,
  uploadedAt: T,
  version: N,
  originalName: T,
  sha256: T,
  mediaType: T,
  status: T,
  progress: N,
  serverDownloadStatus: T,
  serverDownloadProgress: N,
  theme: T,
  classIds: TEXTS,
  localPath: ID,
  openingPreviousVersion: B,
  cachedVersionId: ID,
  previousLocalPath: ID,
  downloadErrorCode: T,
};
const CLASS_INFO = { id: ID, name: T, number: T, subject: T, joinedAt: TIME_TEXT };
const PROFILE = { id: ID, teacherNumber: T, name: T, subject: T };
const ROSTER = {
  revision: N,
  students: { id: ID, name: T, number: T, group: T, active: B },
  updatedAt: TIME_TEXT,
  updatedBy: T,
  history: { id: ID, revision: N, at: T, teacher: T, teacherId: ID, label: T, studentCount: N },
};
const CALL = {
  id: ID,
  classId: ID,
  className: T,
  classNumber: T,
  students: { id: ID, name: T, number: T },
  teacherId: ID,
  teacherName: T,
  content: T,
  location: T,
  speechRequested: B,
  createdAt: TIME_MS,
  expiresAt: TIME_MS,
  cancelledAt: TIME_MS,
  arrivedAt: TIME_MS,
  deliveredAt: TIME_MS,
  displayedAt: TIME_MS,
  ackAt: TIME_MS,
  dismissedAt: TIME_MS,
  receiverId: OPTIONAL_ID,
  audioStatus: T,
  spokenAt: TIME_MS,
  audioError: T,
};

const PUBLICATION = {
  id: 'p1',
  coursewareId: 'cw1',
  classId: 'c1',
  title: '分数',
  subject: '数学',
  lessonDate: '2026-09-05',
  updatedAt: '2026-09-04T09:30:00Z',
  owner: { id: 't1', displayName: '李老师' },
  version: {
    id: 'v1',
    number: 2,
    sizeBytes: 2048,
    uploadedAt: '2026-09-04T09:30:00Z',
    originalName: 'a.pptx',
    sha256: 'ab',
    mediaType: 'x',
  },
  classroom: { status: 'downloading', progress: 40, errorCode: 'E' },
};
const SERVICE_CLASS = {
  id: 'c1',
  name: '三年级二班',
  number: '3021',
  subject: '数学',
  joinedAt: '2026-09-01T00:00:00Z',
};
const SERVICE_TEACHER = { id: 't1', teacherNumber: 'T001', displayName: '李老师', defaultSubject: '数学' };
const SERVICE_ROSTER = {
  revision: 3,
  students: [{ id: 's1', name: '张三', number: '01', group: '一组', active: true }],
  updatedAt: '2026-09-02T00:00:00Z',
  updatedBy: { displayName: '李老师' },
};
const HISTORY = [
  {
    id: 'r3',
    resultingRevision: 3,
    createdAt: '2026-09-02T00:00:00Z',
    teacher: { id: 't1', displayName: '李老师' },
    label: '导入',
    studentCount: 1,
  },
];
const SERVICE_CALL = {
  id: 'call-1',
  classId: 'c1',
  students: [{ id: 's1', name: '张三', number: '01' }],
  teacher: { id: 't1', displayName: '李老师' },
  content: '请到办公室',
  location: '三楼',
  speechRequested: true,
  createdAt: '2026-09-05T08:00:00Z',
  expiresAt: '2026-09-05T08:10:00Z',
  cancelledAt: null,
  arrivedAt: null,
  deliveries: [
    {
      deliveredAt: '2026-09-05T08:00:01Z',
      displayedAt: null,
      acknowledgedAt: null,
      dismissedAt: null,
      receiverInstanceId: 'w1',
      audioStatus: 'spoken',
      spokenAt: null,
      audioError: '',
    },
  ],
};

/** A deep copy of `base` with the value at `path` ("a.b", "a.0.b") replaced. */
function withValue(base, path, value) {
  const copy = structuredClone(base);
  const keys = path.split('.');
  let at = copy;
  for (const key of keys.slice(0, -1)) at = at[key];
  at[keys.at(-1)] = value;
  return copy;
}

/** Every path of a JSON value's members, nested ones included. */
function pathsOf(value, prefix = '') {
  if (value === null || typeof value !== 'object') return [];
  return Object.entries(value).flatMap(([key, member]) => {
    const path = prefix ? `${prefix}.${key}` : key;
    return [path, ...pathsOf(member, path)];
  });
}

const MAPPERS = [
  ['mapPublication', PUBLICATION, (input) => mapPublication(input, [], { localCache: true }), COURSEWARE_ITEM],
  ['mapClassInfo', SERVICE_CLASS, mapClassInfo, CLASS_INFO],
  ['mapTeacherProfile', SERVICE_TEACHER, (input) => mapTeacherProfile(input, {}), PROFILE],
  [
    'mapRoster',
    { roster: SERVICE_ROSTER, history: HISTORY },
    (input) => (input?.roster === undefined ? mapRoster(input, input) : mapRoster(input.roster, input.history)),
    ROSTER,
  ],
  ['mapCall', SERVICE_CALL, (input) => mapCall(input, [SERVICE_CLASS]), CALL],
];

const CASES = MAPPERS.flatMap(([name, base, map, shape]) =>
  ['', ...pathsOf(base)].flatMap((path) =>
    HOSTILE.map(([label, value]) => [
      name,
      path || '(the whole record)',
      label,
      () => (path ? withValue(base, path, value) : value),
      map,
      shape,
    ]),
  ),
);

describe('mappers over wrong-typed service values', () => {
  it.each(CASES)('%s with %s holding %s', (_, path, __, input, map, shape) => {
    let mapped;
    expect(() => {
      mapped = map(input());
    }).not.toThrow();
    checkRecord(shape, mapped, path);
  });

  it('drops list elements that are no records instead of making empty ones', () => {
    const notRecords = [['a', 'b'], null, 42, true, HUGE];
    expect(mapPublications([...notRecords, PUBLICATION]).map((item) => item.id)).toEqual(['p1']);
    const roster = mapRoster({ ...SERVICE_ROSTER, students: [...notRecords, ...SERVICE_ROSTER.students] }, [
      ...notRecords,
      ...HISTORY,
    ]);
    expect(roster.students.map((student) => student.id)).toEqual(['s1']);
    expect(roster.history.map((entry) => entry.id)).toEqual(['r3']);
    expect(mapCall({ ...SERVICE_CALL, students: [...notRecords, { id: 's2', name: '李四' }] }).students).toEqual([
      { id: 's2', name: '李四', number: '' },
    ]);
  });

  it('keeps a student active unless the service says false, and keeps numbers sent as numbers as text', () => {
    const roster = mapRoster({
      students: [
        { id: 's1', name: '张三', number: 7, active: 'no' },
        { id: 's2', name: '李四', active: false },
      ],
    });
    expect(roster.students).toEqual([
      { id: 's1', name: '张三', number: '7', group: '', active: true },
      { id: 's2', name: '李四', number: '', group: '', active: false },
    ]);
  });
});

describe('long texts', () => {
  const points = (value) => Array.from(value).length;

  it.each([
    ['title', 'title', (item) => item.title],
    ['subject', 'subject', (item) => item.subject],
    ["owner's display name", 'owner.displayName', (item) => item.teacher],
  ])('a 1 MiB %s is cut with an ellipsis', (_, path, read) => {
    const shown = read(mapPublication(withValue(PUBLICATION, path, HUGE)));
    expect(points(shown)).toBe(MAX_SHOWN_TEXT + 1);
    expect(shown.endsWith('x…')).toBe(true);
  });

  it('counts code points, so a cut never splits a character', () => {
    const title = '😀'.repeat(MAX_SHOWN_TEXT + 5);
    const shown = mapPublication({ ...PUBLICATION, title }).title;
    expect(Array.from(shown)).toEqual([...Array(MAX_SHOWN_TEXT).fill('😀'), '…']);
    const fits = '😀'.repeat(MAX_SHOWN_TEXT);
    expect(mapPublication({ ...PUBLICATION, title: fits }).title).toBe(fits);
  });

  it('keeps the extension of a long original file name, which says what kind of file it is', () => {
    const name = mapPublication(
      withValue(PUBLICATION, 'version.originalName', `${'课'.repeat(5000)}.PPTX`),
    ).originalName;
    expect(name.endsWith('课….PPTX')).toBe(true);
    expect(points(name)).toBe(MAX_SHOWN_TEXT + 1);
    expect(mapPublication(withValue(PUBLICATION, 'version.originalName', 'lesson.pptx')).originalName).toBe(
      'lesson.pptx',
    );
  });

  it('cuts a long display name of a teacher, a class name and a call text', () => {
    expect(points(mapTeacherProfile({ ...SERVICE_TEACHER, displayName: HUGE }).name)).toBe(MAX_SHOWN_TEXT + 1);
    expect(points(mapClassInfo({ ...SERVICE_CLASS, name: HUGE }).name)).toBe(MAX_SHOWN_TEXT + 1);
    expect(points(mapCall({ ...SERVICE_CALL, content: HUGE }).content)).toBe(MAX_SHOWN_TEXT + 1);
  });
});
