import { afterEach, describe, expect, it, vi } from 'vitest';

import { ApiError } from '../../src/client/api.js';
import { bootstrapRuntime, createNativeApiClient, createSessionRuntime } from '../../src/client/runtime.js';
import { writeStoredJson } from '../../src/client/workspace.js';
import { deferred, fakeBridge, flush, jsonResponse, stubFetch } from '../support.js';

const TEACHER_EXPIRED = '教师账号登录已失效，请重新登录。';
const CLASSROOM_EXPIRED = '本机教室身份已失效，请使用恢复码恢复教室。';
const LEGACY_NOTICE = '新版已启用教师账号，请使用教师号登录或注册账号。';

const identity = (flags = {}) => ({
  deviceId: 'dev-1',
  classroomDeviceId: 'room-1',
  deviceName: 'li-laptop',
  hasLegacyTeacherToken: false,
  hasTeacherSession: false,
  hasClassroomIdentity: false,
  ...flags,
});

const inMinutes = (minutes) => new Date(Date.now() + minutes * 60_000).toISOString();

const refreshAnswer = (accessToken = 'acc-1', expiresInMinutes = 15) => ({
  status: 200,
  body: {
    session: { accessToken, refreshToken: 'never-kept', accessExpiresAt: inMinutes(expiresInMinutes), teacherId: 't1' },
  },
  requestId: '',
  retryAfter: '',
});

const BOOTSTRAP = {
  teacher: { id: 't1', teacherNumber: 'T100', displayName: '李老师', defaultSubject: '物理' },
  classes: [{ id: 'ca', name: '一班', number: '101' }],
  groups: [{ classId: 'ca', roster: { revision: 2, students: [] }, history: [], calls: [], courseware: [] }],
  cursor: 'evt-7',
};

const SNAPSHOT = {
  mode: 'full',
  cursor: '41',
  snapshot: {
    class: { id: 'ca', name: '一班', number: '101', teacherCount: 2 },
    courseware: [],
    roster: null,
    calls: [],
  },
};

function bridgeFor(deviceIdentity, handlers = {}) {
  return fakeBridge({
    load_device_identity: () => deviceIdentity,
    delete_device_token: () => null,
    refresh_teacher_access: () => refreshAnswer(),
    logout_teacher_identity: () => ({ status: 204, body: {}, requestId: '', retryAfter: '' }),
    list_courseware_cache: () => [],
    classroom_api_request: ({ request }) =>
      request.path === '/classroom/sync'
        ? { status: 200, body: SNAPSHOT, requestId: '', retryAfter: '' }
        : { status: 200, body: { ok: true }, requestId: '', retryAfter: '' },
    ...handlers,
  });
}

const deletions = (bridge) =>
  bridge.invocations.filter((c) => c.name === 'delete_device_token').map((c) => c.args.kind);
const count = (bridge, name) => bridge.invocations.filter((c) => c.name === name).length;

afterEach(() => {
  vi.useRealTimers();
});

describe('role at start', () => {
  it.each([
    {
      name: 'classroom identity and teacher session',
      flags: { hasClassroomIdentity: true, hasTeacherSession: true },
      expected: { mode: 'classroom', authenticated: true },
      deleted: [],
      loads: 'classroom',
    },
    {
      name: 'classroom identity only',
      flags: { hasClassroomIdentity: true },
      expected: { mode: 'classroom', authenticated: true },
      deleted: [],
      loads: 'classroom',
    },
    {
      name: 'classroom identity and a legacy token',
      flags: { hasClassroomIdentity: true, hasLegacyTeacherToken: true },
      expected: { mode: 'classroom', authenticated: true, authenticationError: LEGACY_NOTICE },
      deleted: ['teacher'],
      loads: 'classroom',
    },
    {
      name: 'teacher session only',
      flags: { hasTeacherSession: true },
      expected: { mode: 'teacher', authenticated: true },
      deleted: [],
      loads: 'teacher',
    },
    {
      name: 'teacher session and a legacy token',
      flags: { hasTeacherSession: true, hasLegacyTeacherToken: true },
      expected: { mode: 'teacher', authenticated: true, authenticationError: undefined },
      deleted: [],
      loads: 'teacher',
    },
    {
      name: 'legacy token only',
      flags: { hasLegacyTeacherToken: true },
      expected: { mode: 'teacher', authenticated: false, authenticationError: LEGACY_NOTICE },
      deleted: ['teacher'],
      loads: null,
    },
    {
      name: 'nothing, stored mode classroom',
      flags: {},
      stored: '"classroom"',
      expected: { mode: 'classroom', authenticated: false },
      deleted: [],
      loads: null,
    },
    {
      name: 'nothing, stored mode teacher',
      flags: {},
      stored: '"teacher"',
      expected: { mode: 'teacher', authenticated: false },
      deleted: [],
      loads: null,
    },
    {
      name: 'nothing stored',
      flags: {},
      expected: { mode: undefined, authenticated: false },
      deleted: [],
      loads: null,
    },
    {
      name: 'an unknown stored mode',
      flags: {},
      stored: '"admin"',
      expected: { mode: undefined, authenticated: false },
      deleted: [],
      loads: null,
    },
    {
      name: 'an unreadable stored mode',
      flags: {},
      stored: '{bad',
      expected: { mode: undefined, authenticated: false },
      deleted: [],
      loads: null,
    },
  ])('$name', async ({ flags, stored, expected, deleted, loads }) => {
    if (stored !== undefined) localStorage.setItem('vq-mode', stored);
    const { calls } = stubFetch((url) =>
      url.endsWith('/teacher/bootstrap') ? jsonResponse(BOOTSTRAP) : jsonResponse({}, 404),
    );
    const bridge = bridgeFor(identity(flags));
    const runtime = await bootstrapRuntime();
    const { mode, authenticated, authenticationError } = runtime;
    expect({ mode, authenticated, authenticationError }).toEqual({ authenticationError: undefined, ...expected });
    expect(deletions(bridge)).toEqual(deleted);
    expect(count(bridge, 'refresh_teacher_access')).toBe(loads === 'teacher' ? 1 : 0);
    expect(calls.length > 0).toBe(loads === 'teacher');
    expect(count(bridge, 'classroom_api_request')).toBe(loads === 'classroom' ? 1 : 0);
    expect(count(bridge, 'list_courseware_cache')).toBe(loads === 'classroom' ? 1 : 0);
    for (const method of [
      'activate',
      'activateTeacher',
      'loadTeacherWorkspace',
      'use',
      'clear',
      'logoutTeacher',
      'refreshTeacherToken',
    ]) {
      expect(typeof runtime[method]).toBe('function');
    }
  });

  it('copies the device identity with its fallbacks', async () => {
    bridgeFor(identity({ classroomDeviceId: '', deviceName: '' }));
    const runtime = await bootstrapRuntime();
    expect(runtime).toMatchObject({
      remote: true,
      deviceId: 'dev-1',
      classroomDeviceId: 'dev-1',
      deviceName: 'Windows 电脑',
    });
  });
});

describe('teacher start', () => {
  it('refreshes, loads the workspace with the new token and keeps no token in the session', async () => {
    writeStoredJson('vq-profile', { id: 't1', directory: '/home/li/课件' });
    const { calls } = stubFetch(() => jsonResponse(BOOTSTRAP));
    bridgeFor(identity({ hasTeacherSession: true }));
    const runtime = await bootstrapRuntime();
    expect(calls[0].url).toMatch(/\/teacher\/bootstrap$/);
    expect(calls[0].init.headers.Authorization).toBe('Bearer acc-1');
    expect(runtime.api.getToken()).toBe('acc-1');
    expect(runtime.teacherSession).toEqual({ accessExpiresAt: expect.any(String), teacherId: 't1' });
    expect(runtime.profile).toMatchObject({ id: 't1', name: '李老师', subject: '物理', directory: '/home/li/课件' });
    expect(runtime.eventCursor).toBe('evt-7');
    expect(runtime.classes).toEqual([{ id: 'ca', name: '一班', number: '101', subject: '', joinedAt: null }]);
    // The school store alone mirrors the school; the runtime only hands it over.
    expect(localStorage.getItem('vq-remote-school-cache')).toBeNull();
    expect(JSON.stringify(runtime)).not.toContain('acc-1');
  });

  it('runs from stored data when the refresh fails for the network', async () => {
    writeStoredJson('vq-files', [{ id: 'p-stored' }]);
    const { calls } = stubFetch();
    bridgeFor(identity({ hasTeacherSession: true }), {
      refresh_teacher_access: () => {
        throw 'NATIVE_NETWORK_UNREACHABLE';
      },
    });
    const runtime = await bootstrapRuntime();
    expect(calls).toHaveLength(0);
    expect(runtime).toMatchObject({
      mode: 'teacher',
      authenticated: true,
      hasTeacherSession: true,
      files: [{ id: 'p-stored' }],
    });
    expect(runtime.startupError).toMatchObject({ code: 'NETWORK_ERROR' });
    expect(runtime.api.getToken()).toBe('');
  });

  it.each([
    ['a 401 answer', () => ({ status: 401, body: { error: { code: 'UNAUTHORIZED', message: 'revoked' } } })],
    [
      'a missing refresh token',
      () => {
        throw 'NATIVE_IDENTITY_MISSING';
      },
    ],
  ])('clears the teacher identity after %s', async (_name, refresh) => {
    stubFetch();
    const bridge = bridgeFor(identity({ hasTeacherSession: true }), { refresh_teacher_access: refresh });
    const runtime = await bootstrapRuntime();
    expect(runtime).toMatchObject({
      mode: 'teacher',
      authenticated: false,
      hasTeacherSession: false,
      teacherSession: null,
      authenticationError: TEACHER_EXPIRED,
    });
    expect(runtime.startupError).toBeUndefined();
    expect(deletions(bridge)).toEqual(expect.arrayContaining(['teacher-refresh', 'teacher']));
  });

  it('clears the identity when the workspace load answers 401', async () => {
    stubFetch(() => jsonResponse({ error: { code: 'UNAUTHORIZED', message: 'x' } }, 401));
    bridgeFor(identity({ hasTeacherSession: true }));
    const runtime = await bootstrapRuntime();
    expect(runtime).toMatchObject({
      authenticated: false,
      hasTeacherSession: false,
      authenticationError: TEACHER_EXPIRED,
    });
  });
});

describe('classroom start', () => {
  it('loads the snapshot through the bridge with the cache list', async () => {
    const bridge = bridgeFor(identity({ hasClassroomIdentity: true }), {
      list_courseware_cache: () => [
        { publicationId: 'p1', versionId: 'v1', localPath: '/c/v1.pptx', downloadedAt: '1' },
      ],
    });
    const runtime = await bootstrapRuntime();
    const request = bridge.invocations.find((c) => c.name === 'classroom_api_request').args.request;
    expect(request).toEqual({ method: 'GET', path: '/classroom/sync', body: null, idempotencyKey: '' });
    expect(runtime).toMatchObject({
      mode: 'classroom',
      authenticated: true,
      cursor: '41',
      classroom: { id: 'ca', teacherCount: 2, cacheLimit: 20 },
    });
    expect(localStorage.getItem('vq-remote-school-cache')).toBeNull();
  });

  it('clears the classroom identity on a 401', async () => {
    const bridge = bridgeFor(identity({ hasClassroomIdentity: true }), {
      classroom_api_request: () => ({ status: 401, body: { error: { code: 'UNAUTHORIZED' } } }),
    });
    const runtime = await bootstrapRuntime();
    expect(runtime).toMatchObject({
      mode: 'classroom',
      authenticated: false,
      hasClassroomIdentity: false,
      authenticationError: CLASSROOM_EXPIRED,
    });
    expect(deletions(bridge)).toEqual(['classroom']);
  });

  it('stays authenticated from stored data on another failure', async () => {
    writeStoredJson('vq-classroom', { id: 'ca', name: '一班' });
    bridgeFor(identity({ hasClassroomIdentity: true }), {
      classroom_api_request: () => {
        throw 'NATIVE_API_TIMEOUT';
      },
    });
    const runtime = await bootstrapRuntime();
    expect(runtime).toMatchObject({
      mode: 'classroom',
      authenticated: true,
      classroom: { id: 'ca' },
      startupError: { code: 'NETWORK_ERROR' },
    });
  });
});

describe('identity unreadable', () => {
  it('keeps every method and reports the failure', async () => {
    bridgeFor(null, {
      load_device_identity: () => {
        throw '系统密钥环暂时不可用。';
      },
    });
    const runtime = await bootstrapRuntime();
    expect(runtime).toMatchObject({
      remote: true,
      fatalError: '系统密钥环暂时不可用。',
      deviceId: '',
      authenticated: false,
    });
    expect(runtime.mode).toBeUndefined();
    expect(runtime.api).toBeTruthy();
    for (const method of [
      'activate',
      'activateTeacher',
      'loadTeacherWorkspace',
      'clear',
      'logoutTeacher',
      'refreshTeacherToken',
    ]) {
      await expect(runtime[method]('classroom')).rejects.toThrow('无法读取本机身份信息');
    }
    expect(() => runtime.use('classroom')).not.toThrow();
    expect(runtime.authenticated).toBe(false);
  });

  it('reports the missing host bridge as the failure in a plain browser', async () => {
    const runtime = await bootstrapRuntime();
    expect(runtime.fatalError).toBe('当前页面不在Vellora桌面程序中运行，无法使用本机功能。');
  });
});

function teacherRuntime(flags = { hasTeacherSession: true }, handlers = {}) {
  const bridge = bridgeFor(identity(flags), handlers);
  const api = createNativeApiClient();
  const runtime = createSessionRuntime(api, identity(flags));
  return { bridge, api, runtime };
}

const signIn = (expiresInMinutes = 15, accessToken = 'acc-0') => ({
  session: { accessToken, accessExpiresAt: inMinutes(expiresInMinutes), refreshToken: 'drop-me', deviceId: 'dev-1' },
  teacher: { id: 't1' },
});

describe('refreshTeacherToken', () => {
  it('fails without a teacher session', async () => {
    const { runtime, bridge } = teacherRuntime({});
    await expect(runtime.refreshTeacherToken()).rejects.toMatchObject({
      message: '请先登录教师账号。',
      code: 'UNAUTHORIZED',
      status: 401,
    });
    expect(count(bridge, 'refresh_teacher_access')).toBe(0);
  });

  it('shares one refresh among ten concurrent callers near expiry', async () => {
    const answer = deferred();
    const { runtime, bridge } = teacherRuntime(undefined, { refresh_teacher_access: () => answer.promise });
    await runtime.activateTeacher(signIn(4));
    const results = Promise.all(Array.from({ length: 10 }, () => runtime.api.ensureAuth()));
    answer.resolve(refreshAnswer('acc-2'));
    const sessions = await results;
    expect(count(bridge, 'refresh_teacher_access')).toBe(1);
    expect(new Set(sessions).size).toBe(1);
    expect(sessions[0]).not.toHaveProperty('accessToken');
    expect(runtime.api.getToken()).toBe('acc-2');
  });

  it.each([
    ['exactly five minutes ahead is due', 5 * 60_000, 1],
    ['one millisecond later is not', 5 * 60_000 + 1, 0],
  ])('%s', async (_name, aheadMs, refreshes) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.UTC(2026, 11, 16, 8, 0, 0));
    const { runtime, bridge } = teacherRuntime();
    await runtime.activateTeacher({
      session: { accessToken: 'acc-0', accessExpiresAt: new Date(Date.now() + aheadMs).toISOString() },
    });
    await runtime.refreshTeacherToken();
    expect(count(bridge, 'refresh_teacher_access')).toBe(refreshes);
  });

  it.each([
    ['a forced call', { force: true }, signIn(60)],
    ['a session without expiry', {}, { session: { accessToken: 'acc-0' } }],
    ['an unparsable expiry', {}, { session: { accessToken: 'acc-0', accessExpiresAt: 'soon' } }],
  ])('refreshes for %s', async (_name, options, answer) => {
    const { runtime, bridge } = teacherRuntime();
    await runtime.activateTeacher(answer);
    await runtime.refreshTeacherToken(options);
    expect(count(bridge, 'refresh_teacher_access')).toBe(1);
  });

  it('keeps the session after a network failure and tries again next time', async () => {
    let fail = true;
    const { runtime, bridge } = teacherRuntime(undefined, {
      refresh_teacher_access: () => {
        if (fail) throw 'NATIVE_NETWORK_UNREACHABLE';
        return refreshAnswer('acc-3');
      },
    });
    await runtime.activateTeacher(signIn(1));
    await expect(runtime.refreshTeacherToken()).rejects.toMatchObject({ code: 'NETWORK_ERROR' });
    expect(runtime.hasTeacherSession).toBe(true);
    expect(runtime.authenticationError).toBeUndefined();
    fail = false;
    await runtime.refreshTeacherToken();
    expect(count(bridge, 'refresh_teacher_access')).toBe(2);
    expect(runtime.api.getToken()).toBe('acc-3');
  });

  it('clears the teacher identity when the refresh answers 401', async () => {
    const { runtime, bridge } = teacherRuntime(undefined, {
      refresh_teacher_access: () => ({ status: 401, body: {} }),
    });
    await runtime.activateTeacher(signIn(1));
    await expect(runtime.refreshTeacherToken()).rejects.toMatchObject({ status: 401 });
    expect(runtime).toMatchObject({
      hasTeacherSession: false,
      teacherSession: null,
      authenticated: false,
      authenticationError: TEACHER_EXPIRED,
    });
    expect(runtime.api.getToken()).toBe('');
    expect(deletions(bridge)).toEqual(['teacher', 'teacher-refresh', 'teacher']);
  });

  it('forgets the expiry sentence once the teacher signs in again, also after a later sign-out', async () => {
    let refused = true;
    const { runtime } = teacherRuntime(undefined, {
      refresh_teacher_access: () => (refused ? { status: 401, body: {} } : refreshAnswer()),
    });
    await runtime.activateTeacher(signIn(1));
    await expect(runtime.refreshTeacherToken()).rejects.toMatchObject({ status: 401 });
    expect(runtime.authenticationError).toBe(TEACHER_EXPIRED);
    refused = false;
    await runtime.activateTeacher(signIn(15));
    expect(runtime.authenticationError).toBeUndefined();
    expect(runtime.getSnapshot().authenticationError).toBeUndefined();
    await runtime.logoutTeacher();
    expect(runtime.authenticationError).toBeUndefined();
  });

  it('drops a refresh answer that arrives after the identity was cleared', async () => {
    const answer = deferred();
    const { runtime } = teacherRuntime(undefined, { refresh_teacher_access: () => answer.promise });
    await runtime.activateTeacher(signIn(1));
    const pending = runtime.refreshTeacherToken();
    await runtime.clear('teacher');
    answer.resolve(refreshAnswer('late-token'));
    await expect(pending).rejects.toMatchObject({ status: 401 });
    expect(runtime.api.getToken()).toBe('');
    expect(runtime.authenticated).toBe(false);
    expect(runtime.authenticationError).toBeUndefined();
  });

  it('recovers from a direct 401 with one forced refresh and a retry', async () => {
    const { calls } = stubFetch((_url, _init, index) =>
      index === 0 ? jsonResponse({}, 401) : jsonResponse({ teacher: { id: 't1' } }),
    );
    const { runtime, bridge } = teacherRuntime(undefined, { refresh_teacher_access: () => refreshAnswer('acc-9') });
    await runtime.activateTeacher(signIn(30));
    await expect(runtime.api.getTeacher()).resolves.toEqual({ teacher: { id: 't1' } });
    expect(count(bridge, 'refresh_teacher_access')).toBe(1);
    expect(calls.map((c) => c.init.headers.Authorization)).toEqual(['Bearer acc-0', 'Bearer acc-9']);
  });
});

describe('activate, activateTeacher, use and clear', () => {
  it('activateTeacher takes the session and deletes the legacy credential, even when that fails', async () => {
    const { runtime, api, bridge } = teacherRuntime(
      {},
      {
        delete_device_token: () => {
          throw '系统密钥环暂时不可用。';
        },
      },
    );
    const answer = signIn(15, 'acc-5');
    await expect(runtime.activateTeacher(answer)).resolves.toBe(answer);
    expect(deletions(bridge)).toEqual(['teacher']);
    expect(runtime).toMatchObject({ hasTeacherSession: true, mode: 'teacher', authenticated: true });
    expect(runtime.teacherSession).toEqual({ accessExpiresAt: answer.session.accessExpiresAt, deviceId: 'dev-1' });
    expect(api.getToken()).toBe('acc-5');
  });

  it.each([[{}], [{ session: {} }], [{ session: { accessToken: '' } }], [undefined]])(
    'activateTeacher(%j) fails and changes nothing',
    async (answer) => {
      for (const hasTeacherSession of [false, true]) {
        const { runtime, bridge, api } = teacherRuntime({ hasTeacherSession });
        await expect(runtime.activateTeacher(answer)).rejects.toThrow('服务器返回的教师登录凭据不完整。');
        expect(runtime.hasTeacherSession).toBe(hasTeacherSession);
        expect(runtime.mode).toBeUndefined();
        expect(api.getToken()).toBe('');
        expect(bridge.invocations).toEqual([]);
      }
    },
  );

  it('activate refuses the teacher role and takes the classroom role', async () => {
    const { runtime, api, bridge } = teacherRuntime({});
    await expect(runtime.activate('teacher')).rejects.toThrow('教师身份必须通过教师账号登录。');
    await runtime.activate('classroom');
    expect(runtime).toMatchObject({ hasClassroomIdentity: true, mode: 'classroom', authenticated: true });
    await api.classroomRoster();
    expect(bridge.invocations.at(-1).name).toBe('classroom_api_request');
  });

  it('use switches the client to the role and its token', async () => {
    const { runtime, api, bridge } = teacherRuntime({ hasTeacherSession: true, hasClassroomIdentity: false });
    await runtime.activateTeacher(signIn(30, 'acc-7'));
    runtime.use('classroom');
    expect(runtime).toMatchObject({ mode: 'classroom', authenticated: false });
    expect(api.getToken()).toBe('');
    await api.classroomCalls();
    expect(bridge.invocations.at(-1).name).toBe('classroom_api_request');
    runtime.use('teacher');
    expect(runtime).toMatchObject({ mode: 'teacher', authenticated: true });
    expect(api.getToken()).toBe('acc-7');
    runtime.use('');
    expect(runtime.authenticated).toBe(false);
  });

  it('clear("classroom") fails before any change when the deletion fails', async () => {
    const { runtime } = teacherRuntime(
      { hasClassroomIdentity: true },
      {
        delete_device_token: () => {
          throw '系统密钥环暂时不可用。';
        },
      },
    );
    await runtime.activate('classroom');
    await expect(runtime.clear('classroom')).rejects.toBe('系统密钥环暂时不可用。');
    expect(runtime).toMatchObject({ hasClassroomIdentity: true, authenticated: true, mode: 'classroom' });
  });

  it('clear("teacher") waits for both deletions and clears whatever their outcome', async () => {
    const { runtime, api, bridge } = teacherRuntime(undefined, {
      delete_device_token: ({ kind }) => {
        if (kind === 'teacher-refresh') throw 'NATIVE_CREDENTIAL_DELETE_FAILED';
        return null;
      },
    });
    await runtime.activateTeacher(signIn());
    await runtime.clear('teacher');
    expect(deletions(bridge).slice(-2).sort()).toEqual(['teacher', 'teacher-refresh']);
    expect(runtime).toMatchObject({
      hasTeacherSession: false,
      teacherSession: null,
      authenticated: false,
      mode: 'teacher',
    });
    expect(api.getToken()).toBe('');
  });

  it('clear refuses an unknown kind', async () => {
    const { runtime, bridge } = teacherRuntime();
    await expect(runtime.clear('teacher-refresh')).rejects.toThrow();
    expect(bridge.invocations).toEqual([]);
  });

  it("loadTeacherWorkspace copies the result and leaves the school's mirror to the school store", async () => {
    stubFetch(() => jsonResponse(BOOTSTRAP));
    writeStoredJson('vq-profile', { id: 't1', callLocation: '三楼' });
    const { runtime } = teacherRuntime();
    await runtime.activateTeacher(signIn(30));
    const result = await runtime.loadTeacherWorkspace();
    expect(runtime.profile).toBe(result.profile);
    expect(result.profile.callLocation).toBe('三楼');
    expect(localStorage.getItem('vq-remote-school-cache')).toBeNull();
  });

  it.each([
    ['setCursor', (runtime) => runtime.setCursor(120), (runtime) => runtime.cursor, '120'],
    [
      'setEventCursor',
      (runtime) => runtime.setEventCursor('teacher', 'e-9'),
      (runtime) => runtime.eventCursors,
      { teacher: 'e-9' },
    ],
  ])('%s writes the field and tells the subscribers with a new snapshot', (_, write, read, expected) => {
    const { runtime } = teacherRuntime();
    const before = runtime.getSnapshot();
    const listener = vi.fn();
    runtime.subscribe(listener);
    write(runtime);
    expect(read(runtime)).toEqual(expected);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(runtime.getSnapshot()).not.toBe(before);
  });
});

describe('logoutTeacher', () => {
  const FIXED_KEYS = ['vq-profile', 'vq-classes', 'vq-files', 'vq-remote-school-cache', 'vq-school-v1', 'vq-mode'];

  it('without a stored profile removes the six fixed keys only', async () => {
    for (const key of [...FIXED_KEYS, 'vq-cache-limit', 'vq-subjects-v1:t1']) localStorage.setItem(key, '1');
    localStorage.removeItem('vq-profile');
    const { runtime, bridge } = teacherRuntime();
    await runtime.activateTeacher(signIn());
    await runtime.logoutTeacher();
    for (const key of FIXED_KEYS) expect(localStorage.getItem(key)).toBeNull();
    expect(localStorage.getItem('vq-cache-limit')).toBe('1');
    expect(localStorage.getItem('vq-subjects-v1:t1')).toBe('1');
    expect(count(bridge, 'logout_teacher_identity')).toBe(1);
    expect(runtime).toMatchObject({ hasTeacherSession: false, authenticated: false });
  });

  it('removes the subject list and announces the sign-out, even when the native logout fails', async () => {
    writeStoredJson('vq-profile', { id: 't 1' });
    localStorage.setItem('vq-subjects-v1:t%201', '[]');
    localStorage.setItem('vq-plugins-v1', '{"schema":1}');
    const announced = [];
    const listener = (event) => announced.push({ detail: event.detail, storage: localStorage.getItem('vq-profile') });
    window.addEventListener('vellora-signed-out', listener);
    try {
      const { runtime } = teacherRuntime(undefined, {
        logout_teacher_identity: () => {
          throw 'NATIVE_NETWORK_UNREACHABLE';
        },
      });
      await runtime.activateTeacher(signIn());
      await runtime.logoutTeacher({ purgeAccountData: true });
      await runtime.logoutTeacher();
    } finally {
      window.removeEventListener('vellora-signed-out', listener);
    }
    expect(localStorage.getItem('vq-subjects-v1:t%201')).toBeNull();
    // The client leaves the tool registry to its own store, which listens for the announcement.
    expect(localStorage.getItem('vq-plugins-v1')).toBe('{"schema":1}');
    expect(announced).toEqual([
      { detail: { teacherId: 't 1', purgeAccountData: true }, storage: null },
      { detail: { teacherId: '', purgeAccountData: false }, storage: null },
    ]);
  });

  it('announces nothing when the sign-out fails', async () => {
    const announced = vi.fn();
    window.addEventListener('vellora-signed-out', announced);
    try {
      const runtime = createSessionRuntime(createNativeApiClient(), null, { fatalError: 'x' });
      await expect(runtime.logoutTeacher({ purgeAccountData: true })).rejects.toThrow();
    } finally {
      window.removeEventListener('vellora-signed-out', announced);
    }
    expect(announced).not.toHaveBeenCalled();
  });

  it('skips the native logout without a session and waits for a running refresh first', async () => {
    const { runtime: signedOut, bridge: quiet } = teacherRuntime({});
    await signedOut.logoutTeacher();
    expect(count(quiet, 'logout_teacher_identity')).toBe(0);

    const answer = deferred();
    const { runtime, bridge } = teacherRuntime(undefined, { refresh_teacher_access: () => answer.promise });
    await runtime.activateTeacher(signIn(1));
    const refreshing = runtime.refreshTeacherToken().catch(() => {});
    const loggingOut = runtime.logoutTeacher();
    await flush();
    expect(count(bridge, 'logout_teacher_identity')).toBe(0);
    answer.resolve(refreshAnswer('acc-late'));
    await Promise.all([refreshing, loggingOut]);
    expect(count(bridge, 'logout_teacher_identity')).toBe(1);
    expect(runtime.api.getToken()).toBe('');
    expect(runtime.hasTeacherSession).toBe(false);
  });

  it('does not fail when the refresh it waits for fails', async () => {
    const { runtime } = teacherRuntime(undefined, {
      refresh_teacher_access: () => {
        throw new ApiError('x', { code: 'NETWORK_ERROR' });
      },
    });
    await runtime.activateTeacher(signIn(1));
    const refreshing = runtime.refreshTeacherToken().catch(() => {});
    await expect(runtime.logoutTeacher()).resolves.toBeUndefined();
    await refreshing;
  });
});

describe('subscribe and getSnapshot', () => {
  it('gives a new frozen snapshot after each change and the same one while nothing changes', async () => {
    const { runtime } = teacherRuntime();
    const seen = [];
    const unsubscribe = runtime.subscribe(() => seen.push(runtime.getSnapshot()));
    const first = runtime.getSnapshot();
    expect(runtime.getSnapshot()).toBe(first);
    expect(Object.isFrozen(first)).toBe(true);
    expect(first).toMatchObject({ hasTeacherSession: true, authenticated: false, deviceId: 'dev-1' });
    expect(Object.values(first).some((value) => typeof value === 'function')).toBe(false);

    await runtime.activateTeacher(signIn());
    const signedIn = runtime.getSnapshot();
    expect(signedIn).not.toBe(first);
    expect(signedIn).toMatchObject({ mode: 'teacher', authenticated: true });
    expect(JSON.stringify(signedIn.teacherSession)).not.toContain('acc-0');

    // A field assigned from outside (the refresh machinery keeps the cursors this way) is a change too.
    const before = seen.length;
    runtime.cursor = '42';
    expect(seen.length).toBe(before + 1);
    expect(runtime.getSnapshot().cursor).toBe('42');
    runtime.cursor = '42';
    expect(seen.length).toBe(before + 1);

    unsubscribe();
    runtime.cursor = '43';
    expect(seen.length).toBe(before + 1);
    expect(runtime.getSnapshot().cursor).toBe('43');
  });

  it('reports a credential cleared outside the current mode', async () => {
    const { runtime } = teacherRuntime({ hasTeacherSession: true, hasClassroomIdentity: true });
    runtime.use('teacher');
    const listener = vi.fn();
    runtime.subscribe(listener);
    await runtime.clear('classroom');
    expect(listener).toHaveBeenCalled();
    expect(runtime.getSnapshot()).toMatchObject({ hasClassroomIdentity: false, hasTeacherSession: true });
  });
});
