import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { afterEach, describe, expect, it, vi } from 'vitest';

import {
  ApiError,
  callNativeTransport,
  createApiClient,
  DIRECT_REQUEST_TIMEOUT_MS,
  errorFromResponse,
  isUnauthorizedError,
  OPERATION_NAMES,
  parseRetryAfter,
  toNativeRequestError,
  toRequestError,
  UPLOAD_STALL_TIMEOUT_MS,
} from '../../src/client/api.js';
import { APP_VERSION, DEFAULT_API_BASE } from '../../src/client/config.js';
import { eventWaitCancelledError } from '../../src/client/native.js';
import { deferred, jsonResponse, stubFetch, stubXhr, UUID, WAIT } from '../support.js';

const BASE = 'https://api.test/v1';
const NETWORK_TEXT = '无法连接Vellora服务器，请检查网络后重试。';
const CANCEL_TEXT = '操作已取消。';

const context = JSON.parse(readFileSync(resolve(__dirname, '../../../context/config.json'), 'utf8'));

function envelope(body = { ok: true }, status = 200) {
  return { status, body, requestId: '', retryAfter: '' };
}

function makeClient({ kind = 'teacher', token = 'tok-1' } = {}) {
  const transports = {
    classroomRequestTransport: vi.fn(async () => envelope()),
    identityRequestTransport: vi.fn(async () => envelope({ session: {} })),
    teacherSessionTransport: vi.fn(async () => envelope({ session: {} })),
    classroomEventWaitTransport: vi.fn(async () => ({ status: 'idle', cursor: '1', recovery: false, event: null })),
  };
  const client = createApiClient({ baseUrl: BASE, token, ...transports });
  client.setCredentialKind(kind);
  return { client, transports };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('configuration', () => {
  it('takes the version and the default base address from the configuration record', () => {
    expect(APP_VERSION).toBe(context.version);
    expect(DEFAULT_API_BASE).toBe(`${context.apiOrigin.replace(/\/+$/, '')}/v1`);
    expect(createApiClient().baseUrl).toBe(DEFAULT_API_BASE);
  });

  it('removes every trailing slash of the base address', () => {
    expect(createApiClient({ baseUrl: 'https://api.test/v1///' }).baseUrl).toBe('https://api.test/v1');
  });

  it.each([
    ['http://api.test/v1', false, false],
    ['http://127.0.0.1:8080/v1', false, true],
    ['http://127.0.0.1:8080/v1', true, false],
    ['https://api.test/v1', true, true],
    ['ftp://api.test', false, false],
    ['not a url', false, false],
  ])('base %s in a production build %s is accepted: %s', (baseUrl, production, accepted) => {
    const make = () => createApiClient({ baseUrl, production });
    if (accepted) expect(make).not.toThrow();
    else expect(make).toThrow(ApiError);
  });
});

// [operation, arguments, method, path, body, key]; key: 'fresh', 'none' or the given key.
const DIRECT = [
  ['listAccountDevices', [], 'GET', '/account/devices', undefined, 'none'],
  ['renameAccountDevice', ['d/1', '办公室电脑'], 'PATCH', '/account/devices/d%2F1', { name: '办公室电脑' }, 'fresh'],
  ['revokeAccountDevice', ['d-1'], 'DELETE', '/account/devices/d-1', undefined, 'fresh'],
  [
    'changeAccountPassword',
    [{ currentPassword: 'a', newPassword: 'b' }],
    'POST',
    '/account/password/change',
    { currentPassword: 'a', newPassword: 'b' },
    'none',
  ],
  ['rotateAccountRecoveryCode', ['pw'], 'POST', '/account/recovery-code/rotate', { currentPassword: 'pw' }, 'none'],
  [
    'deleteAccount',
    [{ currentPassword: 'pw', teacherNumber: 'T1' }],
    'DELETE',
    '/account',
    { currentPassword: 'pw', teacherNumber: 'T1', confirmation: 'DELETE' },
    'none',
  ],
  ['getTeacher', [], 'GET', '/teacher/me', undefined, 'none'],
  ['teacherSyncHead', [], 'GET', '/teacher/sync/head', undefined, 'none'],
  ['teacherBootstrap', [], 'GET', '/teacher/bootstrap', undefined, 'none'],
  [
    'updateTeacher',
    [{ displayName: '李老师', defaultSubject: '物理' }],
    'PATCH',
    '/teacher/me',
    { displayName: '李老师', defaultSubject: '物理' },
    'fresh',
  ],
  ['listTeacherClasses', [], 'GET', '/teacher/classes', undefined, 'none'],
  [
    'joinClass',
    [{ classNumber: '823', joinPassword: 'j', subject: '数学' }, 'join-key'],
    'POST',
    '/teacher/classes/join',
    { classNumber: '823', joinPassword: 'j', subject: '数学' },
    'join-key',
  ],
  ['joinClass', [{ classNumber: '823' }], 'POST', '/teacher/classes/join', { classNumber: '823' }, 'fresh'],
  ['leaveClass', ['c?1'], 'DELETE', '/teacher/classes/c%3F1', undefined, 'fresh'],
  ['listClassCourseware', ['c1'], 'GET', '/teacher/classes/c1/courseware', undefined, 'none'],
  ['coursewareDetails', ['cw#1'], 'GET', '/teacher/courseware/cw%231', undefined, 'none'],
  ['withdrawCourseware', ['c1', '../cw'], 'DELETE', '/teacher/classes/c1/courseware/..%2Fcw', undefined, 'fresh'],
  ['deleteCourseware', ['cw1'], 'DELETE', '/teacher/courseware/cw1', undefined, 'fresh'],
  ['getRoster', ['c1'], 'GET', '/teacher/classes/c1/roster', undefined, 'none'],
  [
    'saveRoster',
    ['c1', { expectedRevision: 3, students: [], label: '导入' }],
    'PUT',
    '/teacher/classes/c1/roster',
    { expectedRevision: 3, students: [], label: '导入' },
    'fresh',
  ],
  ['rosterHistory', ['c1'], 'GET', '/teacher/classes/c1/roster/history', undefined, 'none'],
  [
    'restoreRoster',
    ['c1', { revisionId: 'r1', expectedRevision: 4 }],
    'POST',
    '/teacher/classes/c1/roster/restore',
    { revisionId: 'r1', expectedRevision: 4 },
    'fresh',
  ],
  ['listCalls', ['c1'], 'GET', '/teacher/classes/c1/calls?limit=100', undefined, 'none'],
  ['listCalls', ['c 1', 20], 'GET', '/teacher/classes/c%201/calls?limit=20', undefined, 'none'],
  [
    'createCall',
    ['c1', { studentIds: ['s1'], content: '来', location: '', speechRequested: true, expiresMinutes: 10 }, 'call-id-1'],
    'POST',
    '/teacher/classes/c1/calls',
    { studentIds: ['s1'], content: '来', location: '', speechRequested: true, expiresMinutes: 10 },
    'call-id-1',
  ],
  ['callAction', ['call 1', 'cancel'], 'POST', '/teacher/calls/call%201/cancel', undefined, 'fresh'],
  ['callAction', ['call-1', 'arrive'], 'POST', '/teacher/calls/call-1/arrive', undefined, 'fresh'],
];

const AUTH_OFF = [
  ['health', [], 'GET', '/health/live', undefined, 'none'],
  ['checkTeacherNumber', ['T100'], 'POST', '/auth/teacher-number/check', { teacherNumber: 'T100' }, 'none'],
];

const BRIDGE = [
  ['getClassroom', [], 'GET', '/classroom/me', null, 'none'],
  [
    'updateClassroom',
    [{ className: '一班', adminPassword: 'a' }],
    'PATCH',
    '/classroom/me',
    { className: '一班', adminPassword: 'a' },
    'fresh',
  ],
  ['listClassroomTeachers', [], 'GET', '/classroom/teachers', null, 'none'],
  ['verifyClassroomAdmin', ['a'], 'POST', '/classroom/admin/verify', { adminPassword: 'a' }, 'none'],
  ['removeClassroomTeacher', ['t/1', 'a'], 'DELETE', '/classroom/teachers/t%2F1', { adminPassword: 'a' }, 'fresh'],
  [
    'changeJoinPassword',
    [{ adminPassword: 'a', newJoinPassword: 'n' }],
    'PUT',
    '/classroom/join-password',
    { adminPassword: 'a', newJoinPassword: 'n' },
    'fresh',
  ],
  ['viewRecoveryCode', ['a'], 'POST', '/classroom/recovery-code/view', { adminPassword: 'a' }, 'none'],
  ['classroomRoster', [], 'GET', '/classroom/roster', null, 'none'],
  ['classroomCalls', [], 'GET', '/classroom/calls', null, 'none'],
  ['classroomSyncHead', [], 'GET', '/classroom/sync/head', null, 'none'],
  ['classroomSnapshot', [], 'GET', '/classroom/sync', null, 'none'],
  ['classroomSync', ['41', { waitSeconds: 25 }], 'GET', '/classroom/sync?cursor=41&wait=25', null, 'none'],
  ['classroomSync', ['41', { waitSeconds: 90 }], 'GET', '/classroom/sync?cursor=41&wait=30', null, 'none'],
  ['classroomSync', ['41', { waitSeconds: 0 }], 'GET', '/classroom/sync?cursor=41', null, 'none'],
  ['classroomSync', ['41'], 'GET', '/classroom/sync?cursor=41', null, 'none'],
  ['classroomSync', ['', { waitSeconds: 25 }], 'GET', '/classroom/sync', null, 'none'],
  ['classroomSync', ['4&x=1'], 'GET', '/classroom/sync?cursor=4%26x%3D1', null, 'none'],
  [
    'callReceipt',
    ['call-1', { stage: 'displayed', receiverInstanceId: 'w1' }],
    'PUT',
    '/classroom/calls/call-1/receipt',
    { stage: 'displayed', receiverInstanceId: 'w1' },
    'fresh',
  ],
  [
    'downloadReceipt',
    ['p/1', { versionId: 'v1', status: 'downloading', progress: 20 }],
    'PUT',
    '/classroom/publications/p%2F1/receipt',
    { versionId: 'v1', status: 'downloading', progress: 20 },
    'fresh',
  ],
];

// [operation, arguments, flow, body, key]
const FLOWS = [
  [
    'registerTeacherAccount',
    [{ teacherNumber: 'T1', password: 'p' }, 'reg-key'],
    'teacher-register',
    { teacherNumber: 'T1', password: 'p' },
    'reg-key',
  ],
  ['registerTeacherAccount', [{ teacherNumber: 'T1' }], 'teacher-register', { teacherNumber: 'T1' }, 'fresh'],
  [
    'loginTeacher',
    [{ teacherNumber: 'T1', password: 'p' }],
    'teacher-login',
    { teacherNumber: 'T1', password: 'p' },
    'none',
  ],
  [
    'recoverTeacherAccount',
    [{ teacherNumber: 'T1', recoveryCode: 'R' }, 'rec-key'],
    'teacher-recovery',
    { teacherNumber: 'T1', recoveryCode: 'R' },
    'rec-key',
  ],
  ['recoverTeacherAccount', [{ teacherNumber: 'T1' }], 'teacher-recovery', { teacherNumber: 'T1' }, 'fresh'],
  [
    'createClassroom',
    [{ deviceId: 'd', className: '一班' }, 'cc-key'],
    'classroom-create',
    { deviceId: 'd', className: '一班' },
    'cc-key',
  ],
  ['createClassroom', [{ deviceId: 'd' }], 'classroom-create', { deviceId: 'd' }, 'fresh'],
  [
    'recoverClassroom',
    [{ deviceId: 'd', classNumber: '823' }, 'cr-key'],
    'classroom-recover',
    { deviceId: 'd', classNumber: '823' },
    'cr-key',
  ],
  ['recoverClassroom', [{ deviceId: 'd' }], 'classroom-recover', { deviceId: 'd' }, 'fresh'],
];

const NATIVE_SESSION = [
  ['refreshTeacherSession', 'refresh'],
  ['logoutTeacher', 'logout'],
];

const OTHER = ['uploadCourseware', 'uploadCoursewareVersion', 'classroomEventWait'];

function expectKey(actual, rule) {
  if (rule === 'fresh') expect(actual).toMatch(UUID);
  else if (rule === 'none') expect(actual).toBeUndefined();
  else expect(actual).toBe(rule);
}

describe('the fifty named operations', () => {
  it('are all present and covered by the tables below', () => {
    const covered = new Set([
      ...[...DIRECT, ...AUTH_OFF, ...BRIDGE, ...FLOWS].map(([name]) => name),
      ...NATIVE_SESSION.map(([name]) => name),
      ...OTHER,
    ]);
    expect(OPERATION_NAMES).toHaveLength(50);
    expect([...covered].sort()).toEqual([...OPERATION_NAMES].sort());
    const { client } = makeClient();
    for (const name of OPERATION_NAMES) expect(typeof client[name]).toBe('function');
  });

  it.each(DIRECT)('%s%j sends %s %s directly with the bearer token', async (name, args, method, path, body, key) => {
    const { calls } = stubFetch(() => jsonResponse({ done: true }));
    const { client, transports } = makeClient();
    await expect(client[name](...args)).resolves.toEqual({ done: true });
    expect(calls).toHaveLength(1);
    const { url, init } = calls[0];
    expect(url).toBe(BASE + path);
    expect(init.method).toBe(method);
    expect(init.cache).toBe('no-store');
    expect(init.headers.Accept).toBe('application/json');
    expect(init.headers.Authorization).toBe('Bearer tok-1');
    if (body === undefined) {
      expect(init.body).toBeUndefined();
      expect(init.headers['Content-Type']).toBeUndefined();
    } else {
      expect(JSON.parse(init.body)).toEqual(body);
      expect(init.headers['Content-Type']).toBe('application/json');
    }
    expectKey(init.headers['Idempotency-Key'], key);
    expect(transports.classroomRequestTransport).not.toHaveBeenCalled();
  });

  it.each(AUTH_OFF)(
    '%s%j goes direct without a token, also on a classroom',
    async (name, args, method, path, body, key) => {
      for (const kind of ['teacher', 'classroom']) {
        const { calls } = stubFetch(() => jsonResponse({ available: true }));
        const { client, transports } = makeClient({ kind });
        await client[name](...args);
        const { url, init } = calls.at(-1);
        expect(url).toBe(BASE + path);
        expect(init.method).toBe(method);
        expect(init.headers.Authorization).toBeUndefined();
        if (body !== undefined) expect(JSON.parse(init.body)).toEqual(body);
        expectKey(init.headers['Idempotency-Key'], key);
        expect(transports.classroomRequestTransport).not.toHaveBeenCalled();
      }
    },
  );

  it.each(BRIDGE)('%s%j goes through the classroom bridge as %s %s', async (name, args, method, path, body, key) => {
    const { calls } = stubFetch();
    const { client, transports } = makeClient({ kind: 'classroom', token: '' });
    const refresher = vi.fn(async () => {});
    client.setAuthRefresher(refresher);
    await expect(client[name](...args)).resolves.toEqual({ ok: true });
    expect(calls).toHaveLength(0);
    expect(refresher).not.toHaveBeenCalled();
    expect(transports.classroomRequestTransport).toHaveBeenCalledTimes(1);
    const request = transports.classroomRequestTransport.mock.calls[0][0];
    expect(Object.keys(request)).toEqual(['method', 'path', 'body', 'idempotencyKey']);
    expect(request).toMatchObject({ method, path, body });
    if (key === 'fresh') expect(request.idempotencyKey).toMatch(UUID);
    else expect(request.idempotencyKey).toBe('');
  });

  it.each(FLOWS)('%s%j runs the identity flow', async (name, args, flow, body, key) => {
    const { calls } = stubFetch();
    const { client, transports } = makeClient({ kind: '' });
    await client[name](...args);
    expect(calls).toHaveLength(0);
    const request = transports.identityRequestTransport.mock.calls[0][0];
    expect(request).toMatchObject({ flow, body });
    if (key === 'fresh') expect(request.idempotencyKey).toMatch(UUID);
    else if (key === 'none') expect(request.idempotencyKey).toBe('');
    else expect(request.idempotencyKey).toBe(key);
  });

  it.each(NATIVE_SESSION)('%s calls the teacher session transport with %s', async (name, action) => {
    const { client, transports } = makeClient();
    transports.teacherSessionTransport.mockResolvedValueOnce(envelope({ session: { accessToken: 'x' } }));
    await expect(client[name]()).resolves.toEqual({ session: { accessToken: 'x' } });
    expect(transports.teacherSessionTransport).toHaveBeenCalledWith({ action });
  });

  it('gives each call its own fresh key', async () => {
    const { calls } = stubFetch();
    const { client } = makeClient();
    await client.deleteCourseware('cw1');
    await client.deleteCourseware('cw1');
    const [a, b] = calls.map((call) => call.init.headers['Idempotency-Key']);
    expect(a).toMatch(UUID);
    expect(b).toMatch(UUID);
    expect(a).not.toBe(b);
  });

  it.each([
    ['leaveClass', ['']],
    ['leaveClass', ['..']],
    ['leaveClass', ['.']],
    ['leaveClass', [undefined]],
    ['withdrawCourseware', ['c1', '..']],
    ['removeClassroomTeacher', ['', 'a']],
  ])('%s%j refuses an identifier that would change the endpoint', async (name, args) => {
    const { calls } = stubFetch();
    const { client, transports } = makeClient({ kind: name === 'removeClassroomTeacher' ? 'classroom' : 'teacher' });
    await expect(client[name](...args)).rejects.toBeInstanceOf(ApiError);
    expect(calls).toHaveLength(0);
    expect(transports.classroomRequestTransport).not.toHaveBeenCalled();
  });

  it.each([['delete'], ['../../account'], ['cancel/../x'], ['']])(
    'callAction refuses the action %j',
    async (action) => {
      const { calls } = stubFetch();
      const { client } = makeClient();
      await expect(client.callAction('call-1', action)).rejects.toBeInstanceOf(ApiError);
      expect(calls).toHaveLength(0);
    },
  );
});

describe('request', () => {
  it.each([
    ['GET without a key', { method: 'get' }, 'none'],
    ['GET with a given key', { method: 'GET', idempotencyKey: 'k-1' }, 'k-1'],
    ['HEAD', { method: 'HEAD' }, 'none'],
    ['POST without options', { method: 'POST' }, 'fresh'],
    ['POST not idempotent', { method: 'POST', idempotent: false }, 'none'],
    ['POST not idempotent with a key', { method: 'POST', idempotent: false, idempotencyKey: 'k-2' }, 'k-2'],
    ['DELETE with an empty key', { method: 'DELETE', idempotencyKey: '' }, 'fresh'],
  ])('%s', async (_name, options, key) => {
    const { calls } = stubFetch();
    const { client } = makeClient();
    await client.request('/x', options);
    expect(calls[0].init.method).toBe(String(options.method).toUpperCase());
    expectKey(calls[0].init.headers['Idempotency-Key'], key);
  });

  it('puts the caller headers first and the fixed ones after them', async () => {
    const { calls } = stubFetch();
    const { client } = makeClient();
    await client.request('/x', { method: 'POST', body: { a: 1 }, headers: { 'X-Extra': '1', Accept: 'text/html' } });
    expect(Object.keys(calls[0].init.headers)).toEqual([
      'X-Extra',
      'Accept',
      'Authorization',
      'Content-Type',
      'Idempotency-Key',
    ]);
    expect(calls[0].init.headers.Accept).toBe('application/json');
  });

  it('sends a multipart form as it is, without a content type', async () => {
    const { calls } = stubFetch();
    const { client } = makeClient();
    const form = new FormData();
    form.append('a', '1');
    await client.request('/x', { method: 'POST', body: form });
    expect(calls[0].init.body).toBe(form);
    expect(calls[0].init.headers['Content-Type']).toBeUndefined();
  });

  it('sends no Authorization header without a token', async () => {
    const { calls } = stubFetch();
    const { client } = makeClient({ token: '' });
    await client.getTeacher();
    expect(calls[0].init.headers.Authorization).toBeUndefined();
  });

  it.each([
    [
      '204 without reading the body',
      () => ({ status: 204, headers: new Headers(), text: () => Promise.reject(new Error('read')) }),
      {},
    ],
    [
      'JSON with a charset and an empty body',
      () => new Response('', { status: 200, headers: { 'content-type': 'application/json; charset=utf-8' } }),
      {},
    ],
    [
      'unparsable JSON',
      () => new Response('{oops', { status: 200, headers: { 'content-type': 'application/json' } }),
      {},
    ],
    ['JSON null', () => new Response('null', { status: 200, headers: { 'content-type': 'application/json' } }), {}],
    [
      'plain text',
      () => new Response('pong', { status: 200, headers: { 'content-type': 'text/plain' } }),
      { message: 'pong' },
    ],
    ['empty text', () => new Response('', { status: 200 }), {}],
  ])('reads %s', async (_name, answer, expected) => {
    stubFetch(answer);
    const { client } = makeClient();
    await expect(client.getTeacher()).resolves.toEqual(expected);
  });

  it.each([
    {
      name: 'a JSON error record',
      response: () =>
        jsonResponse(
          {
            error: {
              code: 'ROSTER_CONFLICT',
              message: '名单已被其他老师修改。',
              requestId: 'rq-body',
              details: { retryAfterSeconds: 5 },
            },
          },
          409,
          { 'retry-after': '2', 'x-request-id': 'rq-header' },
        ),
      expected: {
        message: '名单已被其他老师修改。',
        code: 'ROSTER_CONFLICT',
        status: 409,
        requestId: 'rq-body',
        retryAfterMs: 5000,
        details: { retryAfterSeconds: 5 },
      },
    },
    {
      name: 'error fields at the top level and the header request id',
      response: () =>
        jsonResponse({ code: 'CLASS_NOT_FOUND', message: '班级不存在。' }, 404, { 'x-request-id': 'rq-h' }),
      expected: { message: '班级不存在。', code: 'CLASS_NOT_FOUND', status: 404, requestId: 'rq-h', retryAfterMs: 0 },
    },
    {
      name: 'a plain-text 502',
      response: () =>
        new Response('<html>Bad Gateway</html>', { status: 502, headers: { 'content-type': 'text/html' } }),
      expected: { message: '<html>Bad Gateway</html>', code: 'REQUEST_FAILED', status: 502, requestId: '' },
    },
    {
      name: 'an empty 500',
      response: () => new Response('', { status: 500 }),
      expected: { message: '服务器暂时无法完成请求（HTTP 500）。', code: 'REQUEST_FAILED', status: 500 },
    },
    {
      name: 'a 429 with a fractional Retry-After',
      response: () =>
        jsonResponse({ error: { code: 'RATE_LIMITED', message: '太快了' } }, 429, { 'retry-after': '1.5' }),
      expected: { code: 'RATE_LIMITED', status: 429, retryAfterMs: 1500 },
    },
  ])('turns $name into an ApiError', async ({ response, expected }) => {
    stubFetch(response);
    const { client } = makeClient();
    const error = await client.getTeacher().catch((failure) => failure);
    expect(error).toBeInstanceOf(ApiError);
    expect(error.name).toBe('ApiError');
    expect(error).toMatchObject(expected);
  });

  it.each([
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), 'NETWORK_ERROR', NETWORK_TEXT],
    ['an abort', () => Promise.reject(new DOMException('aborted', 'AbortError')), 'REQUEST_CANCELLED', CANCEL_TEXT],
  ])('turns %s into status 0', async (_name, answer, code, message) => {
    stubFetch(answer);
    const { client } = makeClient();
    await expect(client.getTeacher()).rejects.toMatchObject({ code, message, status: 0 });
  });

  it('refreshes before the request, then once after a 401 and retries with the same key', async () => {
    const { calls } = stubFetch((_url, _init, index) =>
      index === 0
        ? jsonResponse({ error: { code: 'UNAUTHORIZED', message: 'expired' } }, 401)
        : jsonResponse({ saved: true }),
    );
    const { client } = makeClient();
    const refresher = vi.fn(async ({ force }) => {
      if (force) client.setToken('tok-2');
    });
    client.setAuthRefresher(refresher);
    await expect(client.saveRoster('c1', { expectedRevision: 1, students: [], label: '' })).resolves.toEqual({
      saved: true,
    });
    expect(refresher.mock.calls).toEqual([[{ force: false }], [{ force: true }]]);
    expect(calls).toHaveLength(2);
    const [first, second] = calls.map((call) => call.init.headers);
    expect(first.Authorization).toBe('Bearer tok-1');
    expect(second.Authorization).toBe('Bearer tok-2');
    expect(first['Idempotency-Key']).toMatch(UUID);
    expect(second['Idempotency-Key']).toBe(first['Idempotency-Key']);
    expect(calls[1].init.body).toBe(calls[0].init.body);
  });

  it('throws the second 401 without another retry', async () => {
    const { calls } = stubFetch(() => jsonResponse({ error: { code: 'UNAUTHORIZED', message: '登录已失效' } }, 401));
    const { client } = makeClient();
    const refresher = vi.fn(async () => {});
    client.setAuthRefresher(refresher);
    const error = await client.getTeacher().catch((failure) => failure);
    expect(isUnauthorizedError(error)).toBe(true);
    expect(error.message).toBe('登录已失效');
    expect(calls).toHaveLength(2);
    expect(refresher).toHaveBeenCalledTimes(2);
  });

  it('ends with the refresher failure and sends nothing', async () => {
    const { calls } = stubFetch();
    const { client } = makeClient();
    const failure = new ApiError('请先登录教师账号。', { code: 'UNAUTHORIZED', status: 401 });
    client.setAuthRefresher(async () => {
      throw failure;
    });
    await expect(client.getTeacher()).rejects.toBe(failure);
    expect(calls).toHaveLength(0);
  });

  it('skips both refresher calls with refresh false', async () => {
    stubFetch(() => jsonResponse({}, 401));
    const { client } = makeClient();
    const refresher = vi.fn(async () => {});
    client.setAuthRefresher(refresher);
    await expect(client.request('/teacher/me', { refresh: false })).rejects.toMatchObject({ status: 401 });
    expect(refresher).not.toHaveBeenCalled();
  });

  it('does not refresh for a request with auth off', async () => {
    stubFetch(() => jsonResponse({}, 401));
    const { client } = makeClient();
    const refresher = vi.fn(async () => {});
    client.setAuthRefresher(refresher);
    await expect(client.health()).rejects.toMatchObject({ status: 401 });
    expect(refresher).not.toHaveBeenCalled();
  });

  it('treats an unknown credential kind as none and goes direct', async () => {
    const { calls } = stubFetch();
    const { client, transports } = makeClient({ kind: 'admin' });
    await client.classroomRoster();
    expect(calls).toHaveLength(1);
    expect(transports.classroomRequestTransport).not.toHaveBeenCalled();
  });

  it('keeps the token and runs ensureAuth through the refresher', async () => {
    const { client } = makeClient({ token: '' });
    client.setToken('abc');
    expect(client.getToken()).toBe('abc');
    client.setToken(undefined);
    expect(client.getToken()).toBe('');
    await expect(client.ensureAuth()).resolves.toBeUndefined();
    const refresher = vi.fn(async () => 'session');
    client.setAuthRefresher(refresher);
    await expect(client.ensureAuth({ force: true })).resolves.toBe('session');
    expect(refresher).toHaveBeenCalledWith({ force: true });
    client.setAuthRefresher('not a function');
    await expect(client.ensureAuth()).resolves.toBeUndefined();
  });
});

describe('native answers', () => {
  it('reads an error envelope exactly like a direct error answer', async () => {
    const body = { error: { code: 'ROSTER_CONFLICT', message: '名单已更新。' } };
    stubFetch(() => jsonResponse(body, 409, { 'x-request-id': 'rq-1', 'retry-after': '2' }));
    const direct = await makeClient()
      .client.getTeacher()
      .catch((failure) => failure);
    const { client, transports } = makeClient({ kind: 'classroom' });
    transports.classroomRequestTransport.mockResolvedValueOnce({
      status: 409,
      body,
      requestId: 'rq-1',
      retryAfter: '2',
    });
    const bridged = await client.classroomRoster().catch((failure) => failure);
    expect(bridged).toBeInstanceOf(ApiError);
    for (const field of ['message', 'code', 'status', 'requestId', 'retryAfterMs']) {
      expect(bridged[field]).toEqual(direct[field]);
    }
  });

  it.each([
    ['NATIVE_API_TIMEOUT', 'NETWORK_ERROR', 0, NETWORK_TEXT],
    ['NATIVE_API_PATH_INVALID', 'NETWORK_ERROR', 0, NETWORK_TEXT],
    [
      'invalid args `request` for command `classroom_api_request`: missing field `path`',
      'NETWORK_ERROR',
      0,
      NETWORK_TEXT,
    ],
    ['NATIVE_IDENTITY_MISSING', 'UNAUTHORIZED', 401, '本机身份已失效，请重新登录或恢复教室。'],
    ['读取凭据失败：NATIVE_IDENTITY_MISSING', 'UNAUTHORIZED', 401, '本机身份已失效，请重新登录或恢复教室。'],
    ['EVENT_WAIT_CANCELLED', 'REQUEST_CANCELLED', 0, CANCEL_TEXT],
  ])('a native rejection %j becomes %s', async (text, code, status, message) => {
    const { client, transports } = makeClient({ kind: 'classroom' });
    transports.classroomRequestTransport.mockRejectedValueOnce(text);
    const error = await client.classroomCalls().catch((failure) => failure);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ code, status, message });
    expect(error.cause).toBe(text);
  });

  it('answers an envelope without status as a failure', async () => {
    await expect(callNativeTransport(async () => ({ body: {} }), {})).rejects.toMatchObject({
      status: 0,
      message: '服务器暂时无法完成请求（HTTP 0）。',
    });
  });

  it('cancels before calling the transport when the signal is already aborted', async () => {
    const transport = vi.fn();
    const controller = new AbortController();
    controller.abort();
    await expect(callNativeTransport(transport, {}, controller.signal)).rejects.toMatchObject({
      code: 'REQUEST_CANCELLED',
    });
    expect(transport).not.toHaveBeenCalled();
  });

  it('drops an answer that arrives after an abort', async () => {
    const answer = deferred();
    const controller = new AbortController();
    const pending = callNativeTransport(() => answer.promise, {}, controller.signal);
    controller.abort();
    answer.resolve(envelope({ late: true }));
    await expect(pending).rejects.toMatchObject({ code: 'REQUEST_CANCELLED', message: CANCEL_TEXT });
  });

  it('fails as a network error when a transport is missing', async () => {
    await expect(createApiClient({ baseUrl: BASE }).loginTeacher({})).rejects.toMatchObject({ code: 'NETWORK_ERROR' });
  });
});

describe('error helpers', () => {
  it.each([
    ['', 0],
    ['2', 2000],
    ['1.5', 1500],
    ['0.0004', 0],
    ['-3', 0],
    ['soon', 0],
    [undefined, 0],
    // Waits a timer cannot hold, or longer than any sane service asks for, are cut to one hour.
    ['3000000', 3_600_000],
    ['9'.repeat(400), 3_600_000],
    ['Fri, 31 Dec 9999 23:59:59 GMT', 3_600_000],
  ])('Retry-After %j is %d ms', (value, ms) => {
    expect(parseRetryAfter(value)).toBe(ms);
  });

  it('reads an HTTP date relative to now and never below 0', () => {
    const now = Date.UTC(2026, 11, 16, 8, 0, 0);
    expect(parseRetryAfter('Wed, 16 Dec 2026 08:00:30 GMT', now)).toBe(30000);
    expect(parseRetryAfter('Wed, 16 Dec 2026 07:59:00 GMT', now)).toBe(0);
  });

  it('takes the larger of the header and the details', () => {
    expect(errorFromResponse({ error: { details: { retryAfterSeconds: 1 } } }, 429, '', '4').retryAfterMs).toBe(4000);
    expect(errorFromResponse({ error: { details: { retryAfterSeconds: 'x' } } }, 429, '', '').retryAfterMs).toBe(0);
    expect(errorFromResponse({ error: { details: { retryAfterSeconds: 3e6 } } }, 503, '', '').retryAfterMs).toBe(
      3_600_000,
    );
    expect(errorFromResponse(null, 503, 'rq', '').toString()).toContain('HTTP 503');
  });

  it.each([
    [new DOMException('x', 'AbortError'), 'REQUEST_CANCELLED'],
    [{ code: 'REQUEST_CANCELLED' }, 'REQUEST_CANCELLED'],
    [new Error('EVENT_WAIT_CANCELLED'), 'REQUEST_CANCELLED'],
    ['EVENT_WAIT_CANCELLED', 'REQUEST_CANCELLED'],
    [eventWaitCancelledError(), 'REQUEST_CANCELLED'],
    [new TypeError('Failed to fetch'), 'NETWORK_ERROR'],
    ['EVENT_WAIT_CANCELLED later', 'NETWORK_ERROR'],
  ])('toRequestError(%j) is %s with the failure as cause', (failure, code) => {
    const error = toRequestError(failure);
    expect(error).toMatchObject({ code, status: 0 });
    expect(error.cause).toBe(failure);
  });

  it('passes an ApiError through the native reading unchanged', () => {
    const original = new ApiError('x', { code: 'ROSTER_CONFLICT', status: 409 });
    expect(toNativeRequestError(original)).toBe(original);
  });

  it('builds ApiError with its defaults', () => {
    const error = new ApiError('出错了');
    expect(error).toMatchObject({
      name: 'ApiError',
      message: '出错了',
      code: 'REQUEST_FAILED',
      status: 0,
      requestId: '',
      retryAfterMs: 0,
    });
    expect(error).not.toHaveProperty('details');
    expect(new ApiError('x', { retryAfterMs: -5 }).retryAfterMs).toBe(0);
    expect(new ApiError('x', { retryAfterMs: '100' }).retryAfterMs).toBe(0);
    expect(new ApiError('x', { retryAfterMs: 2 ** 40 }).retryAfterMs).toBe(3_600_000);
    expect(isUnauthorizedError({ status: 401 })).toBe(false);
  });
});

describe('classroomEventWait', () => {
  it.each([
    [120, 55],
    [2, 5],
    [-10, 5],
    [30.4, 30],
    [0, 50],
    [Number.NaN, 50],
    ['abc', 50],
    [undefined, 50],
  ])('waitSeconds %j asks for %d', async (waitSeconds, expected) => {
    const { client, transports } = makeClient({ kind: 'classroom' });
    await client.classroomEventWait('7', { waitSeconds });
    expect(transports.classroomEventWaitTransport).toHaveBeenCalledWith({
      cursor: '7',
      waitSeconds: expected,
      signal: undefined,
    });
  });

  it.each([
    ['', '0'],
    [undefined, '0'],
    [41, '41'],
  ])('cursor %j is sent as %j', async (cursor, expected) => {
    const { client, transports } = makeClient({ kind: 'classroom' });
    await client.classroomEventWait(cursor);
    expect(transports.classroomEventWaitTransport.mock.calls[0][0].cursor).toBe(expected);
  });

  it.each([
    [
      'EVENT_WAIT_UNAUTHORIZED',
      { code: 'UNAUTHORIZED', status: 401, message: '教室身份已失效，请使用恢复码重新绑定本机。', retryAfterMs: 0 },
    ],
    [
      'EVENT_WAIT_RATE_LIMITED',
      { code: 'RATE_LIMITED', status: 429, message: '实时连接请求过于频繁，软件将稍后自动重试。', retryAfterMs: 6000 },
    ],
    [
      'EVENT_WAIT_UPSTREAM_5XX',
      { code: 'EVENT_WAIT_UPSTREAM_5XX', status: 0, message: '实时连接暂时中断，软件将自动重新连接。' },
    ],
    [
      'NATIVE_RUNTIME_UNAVAILABLE',
      { code: 'NETWORK_ERROR', status: 0, message: '实时连接暂时中断，软件将自动重新连接。' },
    ],
    ['', { code: 'EVENT_WAIT_NETWORK_ERROR', status: 0 }],
    ['EVENT_WAIT_CANCELLED', { code: 'REQUEST_CANCELLED', message: CANCEL_TEXT }],
    [eventWaitCancelledError(), { code: 'REQUEST_CANCELLED', message: CANCEL_TEXT }],
  ])('failure %j', async (failure, expected) => {
    const { client, transports } = makeClient({ kind: 'classroom' });
    transports.classroomEventWaitTransport.mockRejectedValueOnce(failure);
    const error = await client.classroomEventWait('1').catch((e) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject(expected);
  });

  it('passes an ApiError unchanged and cancels without calling when aborted', async () => {
    const { client, transports } = makeClient({ kind: 'classroom' });
    const original = new ApiError('x', { code: 'X' });
    transports.classroomEventWaitTransport.mockRejectedValueOnce(original);
    await expect(client.classroomEventWait('1')).rejects.toBe(original);
    const controller = new AbortController();
    controller.abort();
    await expect(client.classroomEventWait('1', { signal: controller.signal })).rejects.toMatchObject({
      code: 'REQUEST_CANCELLED',
    });
    expect(transports.classroomEventWaitTransport).toHaveBeenCalledTimes(1);
  });
});

describe('uploads', () => {
  const file = () => new File(['ppt-bytes'], '勾股定理.pptx', { type: 'application/octet-stream' });
  const form = () => ({
    file: file(),
    title: '勾股定理',
    subject: '数学',
    lessonDate: '2026-09-05',
    classIds: ['c1', 'c2'],
  });

  it('posts the multipart form with progress and the form key', async () => {
    const { instances } = stubXhr();
    const { client } = makeClient();
    const refresher = vi.fn(async () => {});
    client.setAuthRefresher(refresher);
    const onProgress = vi.fn();
    const pending = client.uploadCourseware(form(), { onProgress, idempotencyKey: 'upload-key' });
    await vi.waitFor(() => expect(instances[0]?.sent).toBe(true), WAIT);
    const xhr = instances[0];
    expect(refresher).toHaveBeenCalledWith({ force: false });
    expect([xhr.method, xhr.url, xhr.async, xhr.responseType]).toEqual([
      'POST',
      `${BASE}/teacher/courseware`,
      true,
      'json',
    ]);
    expect(xhr.requestHeaders).toEqual({
      Accept: 'application/json',
      Authorization: 'Bearer tok-1',
      'Idempotency-Key': 'upload-key',
    });
    expect(xhr.body).toBeInstanceOf(FormData);
    expect(xhr.body.get('file').name).toBe('勾股定理.pptx');
    expect(xhr.body.get('title')).toBe('勾股定理');
    expect(xhr.body.get('subject')).toBe('数学');
    expect(xhr.body.get('lessonDate')).toBe('2026-09-05');
    expect(xhr.body.get('classIds')).toBe('["c1","c2"]');

    xhr.upload.onprogress({ lengthComputable: true, loaded: 50, total: 200 });
    xhr.upload.onprogress({ lengthComputable: false, loaded: 60, total: 0 });
    xhr.upload.onprogress({ lengthComputable: true, loaded: 250, total: 200 });
    expect(onProgress.mock.calls).toEqual([
      [25, 50, 200],
      [100, 250, 200],
    ]);
    xhr.respond(201, { courseware: { id: 'cw1' } });
    await expect(pending).resolves.toEqual({ courseware: { id: 'cw1' } });
  });

  it('posts a new version to the encoded path with a fresh key', async () => {
    const { instances } = stubXhr();
    const { client } = makeClient({ token: '' });
    const pending = client.uploadCoursewareVersion('cw/1', form());
    await vi.waitFor(() => expect(instances[0]?.sent).toBe(true), WAIT);
    expect(instances[0].url).toBe(`${BASE}/teacher/courseware/cw%2F1/versions`);
    expect(instances[0].requestHeaders.Authorization).toBeUndefined();
    expect(instances[0].requestHeaders['Idempotency-Key']).toMatch(UUID);
    instances[0].respond(200, null);
    await expect(pending).resolves.toEqual({});
  });

  it.each([
    [
      'an error answer',
      (xhr) =>
        xhr.respond(413, { error: { code: 'FILE_TOO_LARGE', message: '文件太大。' } }, { 'x-request-id': 'rq-9' }),
      { code: 'FILE_TOO_LARGE', status: 413, requestId: 'rq-9', message: '文件太大。' },
    ],
    [
      'a 401, never retried',
      (xhr) => xhr.respond(401, { error: { code: 'UNAUTHORIZED', message: '登录已失效' } }),
      { status: 401 },
    ],
    [
      'a transport error',
      (xhr) => xhr.onerror(),
      { code: 'NETWORK_ERROR', status: 0, message: '上传连接中断，请检查网络后重新上传。' },
    ],
    [
      'a time-out',
      (xhr) => xhr.ontimeout(),
      { code: 'NETWORK_ERROR', message: '上传连接中断，请检查网络后重新上传。' },
    ],
    ['an abort', (xhr) => xhr.abort(), { code: 'UPLOAD_CANCELLED', message: '上传已取消。' }],
  ])('rejects on %s', async (_name, act, expected) => {
    const { instances } = stubXhr();
    const { client } = makeClient();
    const refresher = vi.fn(async () => {});
    client.setAuthRefresher(refresher);
    const pending = client.uploadCourseware(form());
    await vi.waitFor(() => expect(instances[0]?.sent).toBe(true), WAIT);
    act(instances[0]);
    await expect(pending).rejects.toMatchObject(expected);
    expect(instances).toHaveLength(1);
    expect(refresher).toHaveBeenCalledTimes(1);
  });

  it('aborts a running upload through the signal and removes its listener', async () => {
    const { instances } = stubXhr();
    const { client } = makeClient();
    const controller = new AbortController();
    const remove = vi.spyOn(controller.signal, 'removeEventListener');
    const pending = client.uploadCourseware(form(), { signal: controller.signal });
    await vi.waitFor(() => expect(instances[0]?.sent).toBe(true), WAIT);
    controller.abort();
    await expect(pending).rejects.toMatchObject({ code: 'UPLOAD_CANCELLED' });
    expect(instances[0].aborted).toBe(true);
    expect(remove).toHaveBeenCalledWith('abort', expect.any(Function));
  });

  it('sends nothing when the signal aborts while the token is refreshed', async () => {
    const { spy } = stubXhr();
    const { client } = makeClient();
    const controller = new AbortController();
    const refresh = deferred();
    client.setAuthRefresher(() => refresh.promise);
    const pending = client.uploadCourseware(form(), { signal: controller.signal });
    controller.abort();
    refresh.resolve();
    await expect(pending).rejects.toMatchObject({ code: 'UPLOAD_CANCELLED', message: '上传已取消。' });
    expect(spy).not.toHaveBeenCalled();
  });

  it('fails with the refresher error before opening a request', async () => {
    const { spy } = stubXhr();
    const { client } = makeClient();
    const failure = new ApiError('请先登录教师账号。', { status: 401 });
    client.setAuthRefresher(async () => {
      throw failure;
    });
    await expect(client.uploadCourseware(form())).rejects.toBe(failure);
    expect(spy).not.toHaveBeenCalled();
  });
});

describe('time bounds', () => {
  const never = () => new Promise(() => {});
  // An answer whose head came and whose body never ends.
  const endlessBody = () =>
    new Response(new ReadableStream({ start() {} }), { status: 200, headers: { 'content-type': 'application/json' } });

  it.each([
    ['a request nobody answers', never, DIRECT_REQUEST_TIMEOUT_MS, undefined],
    ['an answer whose body never ends', endlessBody, DIRECT_REQUEST_TIMEOUT_MS, undefined],
    ['a client given a shorter bound', never, 5000, 5000],
  ])(
    '%s fails with the network text when its bound runs out, not before',
    async (_, answer, bound, requestTimeoutMs) => {
      vi.useFakeTimers();
      const { calls } = stubFetch(answer);
      const client = createApiClient({ baseUrl: BASE, token: 'tok', requestTimeoutMs });
      const outcome = vi.fn();
      const pending = client.saveRoster('c1', { expectedRevision: 1, students: [], label: 'x' }).then(
        (value) => outcome({ value }),
        (error) => outcome({ error }),
      );
      await vi.advanceTimersByTimeAsync(bound - 1);
      expect(outcome).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      await pending;
      const [[{ error }]] = outcome.mock.calls;
      expect(error).toMatchObject({ name: 'ApiError', code: 'NETWORK_ERROR', status: 0, message: NETWORK_TEXT });
      // The connection is let go.
      expect(calls[0].init.signal.aborted).toBe(true);
      expect(vi.getTimerCount()).toBe(0);
    },
  );

  it("a caller's abort of a hanging request is a cancellation, at once", async () => {
    vi.useFakeTimers();
    stubFetch(never);
    const client = createApiClient({ baseUrl: BASE, token: 'tok' });
    const controller = new AbortController();
    const pending = client.getRoster('c1', { signal: controller.signal });
    controller.abort();
    await expect(pending).rejects.toMatchObject({ code: 'REQUEST_CANCELLED', message: CANCEL_TEXT });
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a request answered in time leaves no timer behind', async () => {
    vi.useFakeTimers();
    stubFetch(() => jsonResponse({ roster: {} }));
    const client = createApiClient({ baseUrl: BASE, token: 'tok' });
    await expect(client.getRoster('c1')).resolves.toEqual({ roster: {} });
    expect(vi.getTimerCount()).toBe(0);
  });

  const file = () => new File(['ppt-bytes'], 'a.pptx', { type: 'application/octet-stream' });
  const form = () => ({ file: file(), title: 't', subject: '数学', lessonDate: '2026-09-05', classIds: ['c1'] });

  it.each([
    ['the bytes it sends', (xhr, step) => xhr.upload.onprogress({ lengthComputable: true, loaded: step, total: 100 })],
    ['the bytes of its answer', (xhr) => xhr.onprogress({})],
  ])('an upload lives while %s move, and fails as cut once nothing moved for the bound', async (_, move) => {
    vi.useFakeTimers();
    const { instances } = stubXhr();
    const client = createApiClient({ baseUrl: BASE, token: 'tok' });
    const outcome = vi.fn();
    const pending = client.uploadCourseware(form()).then(
      (value) => outcome({ value }),
      (error) => outcome({ error }),
    );
    await vi.waitFor(() => expect(instances[0]?.sent).toBe(true), WAIT);
    const xhr = instances[0];
    // Five times the bound in all, never a whole bound without progress.
    for (let step = 1; step <= 10; step += 1) {
      await vi.advanceTimersByTimeAsync(UPLOAD_STALL_TIMEOUT_MS / 2);
      move(xhr, step);
    }
    expect(outcome).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(UPLOAD_STALL_TIMEOUT_MS);
    await pending;
    expect(outcome.mock.calls[0][0].error).toMatchObject({
      code: 'NETWORK_ERROR',
      message: '上传连接中断，请检查网络后重新上传。',
    });
    expect(xhr.aborted).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });
});
