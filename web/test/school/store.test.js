// The school store against the real service client: teacher requests through a fetch stand-in, classroom
// requests through a stand-in of the native bridge transport, so paths, bodies and keys are the real ones.
import { afterEach, describe, expect, it, vi } from 'vitest';

import { createApiClient } from '../../src/client/api.js';
import { createEmptySchool } from '../../src/client/records.js';
import { createWorkspaceStore } from '../../src/client/workspaceStore.js';
import { rosterForClass } from '../../src/school/state.js';
import { createSchoolStore, ReloadAfterActionError } from '../../src/school/store.js';
import { deferred, jsonResponse, stubFetch, UUID, WAIT } from '../support.js';

const BASE = 'https://school.test/v1';
const MIRROR = 'vq-remote-school-cache';
const GUARDED = 'vq-school-v1';

const serviceRoster = (revision, names = ['张三']) => ({
  revision,
  students: names.map((name, index) => ({
    id: `s${index + 1}`,
    name,
    number: `0${index + 1}`,
    group: '',
    active: true,
  })),
  updatedAt: '2026-09-01T08:00:00+08:00',
  updatedBy: { displayName: '李老师' },
});

const serviceCall = (id, classId, extra = {}) => ({
  id,
  classId,
  students: [{ id: 's1', name: '张三' }],
  teacher: { id: 't1', displayName: '王老师' },
  content: '请到办公室',
  location: '',
  speechRequested: false,
  createdAt: '2026-09-01T08:00:00Z',
  expiresAt: '2026-09-01T08:10:00Z',
  deliveries: [],
  ...extra,
});

const localCall = (id, classId, extra = {}) => ({ id, classId, className: '', audioStatus: 'not_requested', ...extra });

/**
 * A teacher-side service: `routes` maps "METHOD /path?query" to an answer body, a Response, or a function
 * of the request returning either (possibly later). Every request is recorded.
 */
function teacherService(routes) {
  const seen = [];
  stubFetch(async (url, init) => {
    const target = new URL(url);
    const key = `${init.method} ${target.pathname.slice('/v1'.length)}${target.search}`;
    const request = {
      key,
      body: init.body ? JSON.parse(init.body) : undefined,
      headers: init.headers,
      signal: init.signal,
    };
    seen.push(request);
    const route = routes[key];
    if (route === undefined) return jsonResponse({ error: { code: 'NOT_FOUND', message: `no route ${key}` } }, 404);
    const answer = typeof route === 'function' ? await route(request) : route;
    return answer instanceof Response ? answer : jsonResponse(answer ?? {});
  });
  return seen;
}

const conflict = () => jsonResponse({ error: { code: 'ROSTER_CONFLICT', message: '名单版本已变化。' } }, 409);

function makeStore({ mode = 'teacher', initial, classroomRoutes, app: appOverrides = {} } = {}) {
  const bridged = [];
  const api = createApiClient({
    baseUrl: BASE,
    production: false,
    classroomRequestTransport: async (request) => {
      bridged.push(request);
      const route = classroomRoutes?.[`${request.method} ${request.path}`];
      if (route === undefined) return { status: 404, body: { error: { message: `no route ${request.path}` } } };
      return { status: 200, body: typeof route === 'function' ? await route(request) : route };
    },
  });
  if (mode === 'classroom') api.setCredentialKind('classroom');
  const app = {
    mode,
    api,
    online: true,
    classes: [
      { id: 'c1', name: '一班', number: '1001' },
      { id: 'c2', name: '二班', number: '1002' },
    ],
    classroom: null,
    ...appOverrides,
  };
  const workspace = createWorkspaceStore({
    classes: app.classes,
    classroom: app.classroom,
    files: [
      { id: 'pa', classIds: ['c1'], title: 'old A' },
      { id: 'pb', classIds: ['c2'], title: 'B' },
    ],
  });
  app.setFiles = vi.fn(workspace.setFiles);
  const store = createSchoolStore({
    runtime: { api },
    workspace: { ...workspace, setFiles: app.setFiles },
    mode: () => app.mode,
    isOnline: () => app.online,
    initial,
  });
  return { store, ops: store.operations, app, bridged, files: () => workspace.getSnapshot().files };
}

const teacherRefreshRoutes = (classId, { revision = 3, calls = [serviceCall('k1', classId)] } = {}) => ({
  [`GET /teacher/classes/${classId}/roster`]: { roster: serviceRoster(revision) },
  [`GET /teacher/classes/${classId}/roster/history`]: {
    history: [
      {
        id: 'h1',
        resultingRevision: revision,
        createdAt: '2026-09-01T08:00:00Z',
        teacher: { id: 't1', displayName: '王老师' },
        label: '导入',
        studentCount: 1,
      },
    ],
  },
  [`GET /teacher/classes/${classId}/calls?limit=100`]: { calls },
  [`GET /teacher/classes/${classId}/courseware`]: {
    courseware: [{ id: 'pa2', classId, title: 'new A', version: { id: 'v1', number: 1 } }],
  },
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('rosterForClass', () => {
  const roster = { revision: 2, students: [{ id: 's1', name: '张三' }], history: [], updatedAt: null, updatedBy: '' };
  it.each([
    ['a class with an entry', { schema: 1, rosters: { c1: roster }, calls: [] }, 'c1', roster],
    ['a class without one', { schema: 1, rosters: { c1: roster }, calls: [] }, 'c2', null],
    ['"__proto__" without an own entry', { schema: 1, rosters: {}, calls: [] }, '__proto__', null],
    ['"constructor"', { schema: 1, rosters: {}, calls: [] }, 'constructor', null],
    ['no state at all', undefined, 'c1', null],
  ])('%s', (_name, school, classId, expected) => {
    const found = rosterForClass(school, classId);
    if (expected) expect(found).toBe(expected);
    else {
      expect(found).toEqual({ revision: 0, students: [], history: [], updatedAt: null, updatedBy: '' });
      // The same value every time, so screens can use it in memos and effects.
      expect(rosterForClass(school, classId)).toBe(found);
      expect(Object.isFrozen(found.students)).toBe(true);
    }
  });
});

describe('refreshClass', () => {
  it('loads roster, history, calls and courseware of the class in parallel and replaces only that class', async () => {
    const gates = [deferred(), deferred(), deferred(), deferred()];
    const routes = teacherRefreshRoutes('c1');
    let index = 0;
    for (const key of Object.keys(routes)) {
      const answer = routes[key];
      const gate = gates[index++];
      routes[key] = async () => {
        await gate.promise;
        return answer;
      };
    }
    const seen = teacherService(routes);
    const { ops, files } = makeStore({
      initial: {
        schema: 1,
        rosters: {},
        calls: [localCall('b1', 'c2'), localCall('a-old', 'c1'), localCall('b2', 'c2')],
      },
    });

    const done = ops.refreshClass('c1');
    await vi.waitFor(() => expect(seen).toHaveLength(4), WAIT);
    gates.reverse().forEach((gate) => gate.resolve());
    const state = await done;

    expect(seen.map((request) => request.key).sort()).toEqual(Object.keys(routes).sort());
    expect(state.rosters.c1).toMatchObject({ revision: 3, updatedBy: '李老师', history: [{ id: 'h1', revision: 3 }] });
    expect(state.calls.map((call) => call.id)).toEqual(['b1', 'b2', 'k1']);
    expect(state.calls[2]).toMatchObject({ className: '一班', classNumber: '1001' });
    expect(files().map((item) => item.id)).toEqual(['pb', 'pa2']);
    expect(ops.getState()).toBe(state);
  });

  it('changes nothing when any of the four requests fails', async () => {
    const routes = teacherRefreshRoutes('c1');
    routes['GET /teacher/classes/c1/roster/history'] = jsonResponse({ error: { message: '服务暂停' } }, 503);
    teacherService(routes);
    const initial = { schema: 1, rosters: {}, calls: [localCall('a-old', 'c1')] };
    const { ops, app } = makeStore({ initial });

    await expect(ops.refreshClass('c1')).rejects.toMatchObject({ message: '服务暂停', status: 503 });
    expect(ops.getState()).toBe(initial);
    expect(app.setFiles).not.toHaveBeenCalled();
  });

  it('names calls after the known class, else the bound classroom, else leaves the names empty', async () => {
    teacherService({
      ...teacherRefreshRoutes('c9', { calls: [serviceCall('k9', 'c9')] }),
    });
    const bound = makeStore({ app: { classes: [], classroom: { id: 'c9', name: '九班', number: '1009' } } });
    expect((await bound.ops.refreshClass('c9')).calls[0]).toMatchObject({ className: '九班', classNumber: '1009' });
    const unknown = makeStore({ app: { classes: [] } });
    expect((await unknown.ops.refreshClass('c9')).calls[0]).toMatchObject({
      classId: 'c9',
      className: '',
      classNumber: '',
    });
  });

  it('puts an identifier that holds path characters into one encoded path segment', async () => {
    const seen = teacherService(teacherRefreshRoutes(encodeURIComponent('../x?y#z')));
    const { ops } = makeStore();
    const state = await ops.refreshClass('../x?y#z');
    expect(seen.map((request) => request.key)).toContain('GET /teacher/classes/..%2Fx%3Fy%23z/roster');
    expect(Object.hasOwn(state.rosters, '../x?y#z')).toBe(true);
  });
});

describe('refreshRoster and refreshCalls', () => {
  it('keep the other classes\u2019 calls first and in order', async () => {
    teacherService({
      'GET /teacher/classes/c1/calls?limit=100': { calls: [serviceCall('a2', 'c1'), serviceCall('a1', 'c1')] },
    });
    const { ops } = makeStore({
      initial: { schema: 1, rosters: {}, calls: [localCall('a0', 'c1'), localCall('b1', 'c2'), localCall('b2', 'c2')] },
    });
    const state = await ops.refreshCalls('c1');
    expect(state.calls.map((call) => call.id)).toEqual(['b1', 'b2', 'a2', 'a1']);
  });

  it.each([
    ['refreshRoster', (ops, options) => ops.refreshRoster('c1', options)],
    ['refreshCalls', (ops, options) => ops.refreshCalls('c1', options)],
  ])('%s passes the signal and drops an answer the guard refuses', async (_name, run) => {
    const seen = teacherService(teacherRefreshRoutes('c1'));
    const initial = createEmptySchool();
    const { ops } = makeStore({ initial });
    const controller = new AbortController();

    expect(await run(ops, { signal: controller.signal, shouldApply: () => false })).toBe(initial);
    expect(seen.length).toBeGreaterThan(0);
    for (const request of seen) expect(request.signal).toBeInstanceOf(AbortSignal);
    const applied = await run(ops, { signal: controller.signal, shouldApply: () => true });
    expect(applied).not.toBe(initial);
    // The caller's signal is the one that cancels the requests.
    const sent = seen.length;
    controller.abort();
    await expect(run(ops, { signal: controller.signal })).rejects.toMatchObject({ code: 'REQUEST_CANCELLED' });
    expect(seen.length).toBe(sent);
  });

  it('two operations finishing in either order both land', async () => {
    for (const order of [
      ['roster', 'calls'],
      ['calls', 'roster'],
    ]) {
      const gates = { roster: deferred(), calls: deferred() };
      const routes = teacherRefreshRoutes('c1');
      teacherService({
        'GET /teacher/classes/c1/roster': async () => {
          await gates.roster.promise;
          return routes['GET /teacher/classes/c1/roster'];
        },
        'GET /teacher/classes/c1/roster/history': routes['GET /teacher/classes/c1/roster/history'],
        'GET /teacher/classes/c2/calls?limit=100': async () => {
          await gates.calls.promise;
          return { calls: [serviceCall('b9', 'c2')] };
        },
      });
      const { ops } = makeStore();
      const roster = ops.refreshRoster('c1');
      const calls = ops.refreshCalls('c2');
      gates[order[0]].resolve();
      await (order[0] === 'roster' ? roster : calls);
      gates[order[1]].resolve();
      await Promise.all([roster, calls]);
      const state = ops.getState();
      expect(state.rosters.c1.revision, order.join(' then ')).toBe(3);
      expect(
        state.calls.map((call) => call.id),
        order.join(' then '),
      ).toEqual(['b9']);
    }
  });
});

describe('saveRoster and restoreRoster', () => {
  const current = {
    revision: 4,
    students: [
      { id: 's1', name: '张三', number: '01', group: 'A', active: true },
      { id: 's2', name: '李四', number: '', group: '', active: false },
    ],
    history: [],
    updatedAt: null,
    updatedBy: '',
  };
  const withC1 = () => ({ schema: 1, rosters: { c1: current }, calls: [] });

  it('sends ids only for students already in the roster, with defaults, then reloads the class', async () => {
    const seen = teacherService({
      'PUT /teacher/classes/c1/roster': {},
      ...teacherRefreshRoutes('c1', { revision: 5 }),
    });
    const { ops } = makeStore({ initial: withC1() });

    const state = await ops.saveRoster(
      'c1',
      4,
      (students) => [...students, { id: 'local-new', name: '王五', active: 0 }],
      '添加学生',
    );

    const put = seen.find((request) => request.key === 'PUT /teacher/classes/c1/roster');
    expect(put.body).toEqual({
      expectedRevision: 4,
      students: [
        { id: 's1', name: '张三', number: '01', group: 'A', active: true },
        { id: 's2', name: '李四', number: '', group: '', active: false },
        { name: '王五', number: '', group: '', active: true },
      ],
      label: '添加学生',
    });
    expect(put.headers['Idempotency-Key']).toMatch(UUID);
    expect(state.rosters.c1.revision).toBe(5);
  });

  it('a class without an entry saves against revision 0, and an unchanged list is still sent', async () => {
    const seen = teacherService({ 'PUT /teacher/classes/c2/roster': {}, ...teacherRefreshRoutes('c2') });
    const { ops } = makeStore();
    await ops.saveRoster('c2', 0, (students) => students, '保存');
    expect(seen.find((request) => request.key === 'PUT /teacher/classes/c2/roster').body).toEqual({
      expectedRevision: 0,
      students: [],
      label: '保存',
    });
  });

  it.each([
    ['a locally stale revision', { expected: 3 }, '名单已由其他教师更新，请重新载入后核对。'],
    ['the classroom role', { mode: 'classroom', expected: 4 }, '只有已加入班级的教师可以修改学生名单。'],
    [
      'a broken roster rule',
      { expected: 4, mutate: (students) => [...students, { name: '  ' }] },
      '学生姓名不能为空。',
    ],
  ])('refuses %s without any request', async (_name, { mode, expected, mutate = (s) => s }, message) => {
    const seen = teacherService({});
    const { ops, bridged } = makeStore({ mode, initial: withC1() });
    await expect(ops.saveRoster('c1', expected, mutate, '保存')).rejects.toThrow(message);
    expect(seen).toEqual([]);
    expect(bridged).toEqual([]);
  });

  it.each([
    ['saveRoster', 'PUT /teacher/classes/c1/roster', (ops) => ops.saveRoster('c1', 4, (s) => s, '保存')],
    ['restoreRoster', 'POST /teacher/classes/c1/roster/restore', (ops) => ops.restoreRoster('c1', 'h7', 4)],
  ])('%s on ROSTER_CONFLICT reloads the class first, then fails with the service error', async (_name, key, run) => {
    const order = [];
    const routes = teacherRefreshRoutes('c1', { revision: 6 });
    const seen = teacherService({
      ...routes,
      [key]: () => {
        order.push('write');
        return conflict();
      },
      'GET /teacher/classes/c1/roster': () => {
        order.push('reload');
        return routes['GET /teacher/classes/c1/roster'];
      },
    });
    const { ops } = makeStore({ initial: withC1() });

    const failure = await run(ops).catch((error) => error);
    expect(failure).toMatchObject({
      name: 'ApiError',
      code: 'ROSTER_CONFLICT',
      message: '名单版本已变化。',
      status: 409,
    });
    expect(order).toEqual(['write', 'reload']);
    expect(ops.getState().rosters.c1.revision).toBe(6);
    if (key.startsWith('POST')) {
      expect(seen.find((request) => request.key === key).body).toEqual({ revisionId: 'h7', expectedRevision: 4 });
    }
  });

  it('a failed reload after a conflict is ignored; another failure does not reload', async () => {
    const seen = teacherService({ 'PUT /teacher/classes/c1/roster': conflict });
    const { ops } = makeStore({ initial: withC1() });
    await expect(ops.saveRoster('c1', 4, (s) => s, '保存')).rejects.toMatchObject({ code: 'ROSTER_CONFLICT' });
    expect(ops.getState().rosters.c1).toBe(current);

    const other = teacherService({
      'POST /teacher/classes/c1/roster/restore': jsonResponse({ error: { message: '无权恢复' } }, 403),
    });
    await expect(ops.restoreRoster('c1', 'h1', 4)).rejects.toThrow('无权恢复');
    expect(other.map((request) => request.key)).toEqual(['POST /teacher/classes/c1/roster/restore']);
    expect(seen.length).toBeGreaterThan(0);
  });

  // [write, its route, a run of it]
  const WRITES = [
    [
      'a save',
      'PUT /teacher/classes/c1/roster',
      (ops) => ops.saveRoster('c1', 4, (s) => [...s, { id: 'new', name: '王五' }], '添加学生：王五'),
    ],
    ['a restore', 'POST /teacher/classes/c1/roster/restore', (ops) => ops.restoreRoster('c1', 'h7', 4)],
  ];
  const RELOAD_FAILURES = [
    [
      'answers 503',
      () => jsonResponse({ error: { code: 'UNAVAILABLE', message: '服务器繁忙。' } }, 503),
      '服务器繁忙。',
    ],
    [
      'is not reached',
      () => Promise.reject(new TypeError('Failed to fetch')),
      '无法连接Vellora服务器，请检查网络后重试。',
    ],
  ];

  it.each(
    WRITES.flatMap(([write, key, run]) =>
      RELOAD_FAILURES.map(([how, fail, message]) => [write, how, key, run, fail, message]),
    ),
  )(
    "%s the service applied is done when the reload after it %s: its answer's roster is shown",
    async (_, __, key, run, fail, message) => {
      const routes = teacherRefreshRoutes('c1', { revision: 5 });
      teacherService({
        ...routes,
        [key]: { roster: serviceRoster(5, ['张三', '李四', '王五']) },
        'GET /teacher/classes/c1/roster/history': fail,
      });
      const { ops } = makeStore({ initial: withC1() });

      const failure = await run(ops).catch((error) => error);
      expect(failure).toBeInstanceOf(ReloadAfterActionError);
      expect(failure).toMatchObject({ actionDone: true, message });
      const roster = ops.getState().rosters.c1;
      expect(roster.revision).toBe(5);
      expect(roster.students.map((student) => student.name)).toEqual(['张三', '李四', '王五']);
    },
  );

  it("a write's answer older than a roster that arrived meanwhile leaves the newer one", async () => {
    const write = deferred();
    teacherService({
      ...teacherRefreshRoutes('c1', { revision: 7 }),
      'PUT /teacher/classes/c1/roster': () => write.promise,
      'GET /teacher/classes/c1/roster/history': () => Promise.reject(new TypeError('Failed to fetch')),
    });
    const { ops } = makeStore({ initial: withC1() });
    const saving = ops.saveRoster('c1', 4, (s) => s, '保存').catch((error) => error);
    // Another teacher's change, pushed while the answer was on its way.
    ops.replaceState({ schema: 1, rosters: { c1: { ...current, revision: 6, students: [] } }, calls: [] });
    write.resolve({ roster: serviceRoster(5) });
    expect(await saving).toBeInstanceOf(ReloadAfterActionError);
    expect(ops.getState().rosters.c1).toMatchObject({ revision: 6, students: [] });
  });
});

describe('send', () => {
  const newCall = {
    id: '5b3c1d2e-0f1a-4b2c-9d3e-4f5a6b7c8d9e',
    classInfo: { id: 'c1', name: '一班', number: '1001' },
    studentIds: ['s1'],
    content: '请到办公室',
    speechRequested: true,
    minutes: '10',
  };

  it('creates the call with its own id as the key and puts it at the front', async () => {
    const seen = teacherService({
      'POST /teacher/classes/c1/calls': { call: serviceCall('k2', 'c1', { speechRequested: true }) },
    });
    const { ops } = makeStore({
      initial: { schema: 1, rosters: {}, calls: [localCall('k1', 'c1'), localCall('k2', 'c1', { content: 'old' })] },
    });

    const call = await ops.send(newCall);
    expect(seen[0].body).toEqual({
      studentIds: ['s1'],
      content: '请到办公室',
      location: '',
      speechRequested: true,
      expiresMinutes: 10,
    });
    expect(seen[0].headers['Idempotency-Key']).toBe(newCall.id);
    expect(call).toMatchObject({ id: 'k2', className: '一班', classNumber: '1001', audioStatus: 'pending' });
    expect(ops.getState().calls.map((entry) => entry.id)).toEqual(['k2', 'k1']);
    expect(ops.getState().calls[0]).toBe(call);
  });

  it.each([
    ['the application is offline', { online: false }, true],
    ['the web view is offline', { online: true }, false],
  ])('fails without a request when %s', async (_name, app, navigatorOnline) => {
    vi.stubGlobal('navigator', { ...navigator, onLine: navigatorOnline });
    const seen = teacherService({});
    const { ops } = makeStore({ app });
    await expect(ops.send(newCall)).rejects.toThrow('当前网络不可用，请联网后发送呼叫。');
    expect(seen).toEqual([]);
  });
});

describe('teacher call actions', () => {
  it('sends the action for the encoded call id, then reloads the class', async () => {
    const seen = teacherService({ 'POST /teacher/calls/a%2Fb/arrive': {}, ...teacherRefreshRoutes('c1') });
    const { ops } = makeStore();
    const state = await ops.action('a/b', 'arrive', 'c1');
    expect(seen[0].key).toBe('POST /teacher/calls/a%2Fb/arrive');
    expect(seen[0].headers['Idempotency-Key']).toMatch(UUID);
    expect(state.calls.map((call) => call.id)).toEqual(['k1']);
  });

  it.each(['arrive', 'cancel'])(
    '%s: an action the service applied is marked done when the reload after it fails',
    async (action) => {
      const seen = teacherService({ [`POST /teacher/calls/k1/${action}`]: {} });
      const { ops } = makeStore();
      const failure = await ops.action('k1', action, 'c1').catch((error) => error);
      expect(seen[0].key).toBe(`POST /teacher/calls/k1/${action}`);
      expect(failure).toBeInstanceOf(ReloadAfterActionError);
      expect(failure).toMatchObject({
        actionDone: true,
        code: 'NOT_FOUND',
        message: expect.stringMatching(/^no route GET \/teacher\/classes\/c1\//),
      });
    },
  );

  it('a refused action is not marked done', async () => {
    teacherService({});
    const { ops } = makeStore();
    const failure = await ops.action('k1', 'arrive', 'c1').catch((error) => error);
    expect(failure).not.toBeInstanceOf(ReloadAfterActionError);
    expect(failure.actionDone).toBeUndefined();
  });

  it.each(['delete', '../cancel', 'cancel/x', 'receive'])('refuses the action %j without a request', async (action) => {
    const seen = teacherService({});
    const { ops } = makeStore();
    await expect(ops.action('k1', action, 'c1')).rejects.toThrow('不支持的学生呼叫操作。');
    expect(seen).toEqual([]);
  });
});

describe('the classroom side', () => {
  const classroom = { id: 'c1', name: '一班', number: '1001' };
  const delivery = {
    deliveredAt: '2026-09-01T08:00:01Z',
    displayedAt: '2026-09-01T08:00:02Z',
    acknowledgedAt: null,
    receiverInstanceId: 'r-1',
    audioStatus: 'speaking',
  };
  const heldCall = () =>
    localCall('k1', 'c1', {
      content: '请到办公室',
      audioStatus: 'speaking',
      spokenAt: null,
      audioError: '',
      deliveredAt: null,
    });

  it('refreshes through the bridge only, naming calls after the bound classroom', async () => {
    const seen = teacherService({});
    const { ops, bridged, app } = makeStore({
      mode: 'classroom',
      app: { classes: [], classroom },
      classroomRoutes: {
        'GET /classroom/roster': { roster: serviceRoster(2) },
        'GET /classroom/calls': { calls: [serviceCall('k1', 'c1')] },
      },
    });
    const state = await ops.refreshClass('c1');
    expect(bridged.map((request) => `${request.method} ${request.path}`).sort()).toEqual([
      'GET /classroom/calls',
      'GET /classroom/roster',
    ]);
    expect(seen).toEqual([]);
    expect(app.setFiles).not.toHaveBeenCalled();
    expect(state.rosters.c1).toMatchObject({ revision: 2, history: [] });
    expect(state.calls[0]).toMatchObject({ className: '一班', classNumber: '1001' });
  });

  it.each([
    ['receive', 'received'],
    ['display', 'displayed'],
    ['ack', 'acknowledged'],
    ['dismiss', 'dismissed'],
  ])('action %s sends the stage %s and merges the answered delivery', async (action, stage) => {
    const { ops, bridged } = makeStore({
      mode: 'classroom',
      initial: { schema: 1, rosters: {}, calls: [heldCall()] },
      classroomRoutes: { 'PUT /classroom/calls/k1/receipt': { status: 'applied', delivery } },
    });
    const state = await ops.action('k1', action, 'c1', 'r-1');
    expect(bridged[0].body).toEqual({ stage, receiverInstanceId: 'r-1' });
    expect(bridged[0].idempotencyKey).toMatch(UUID);
    expect(state.calls[0]).toEqual({
      ...heldCall(),
      receiverId: 'r-1',
      deliveredAt: Date.parse(delivery.deliveredAt),
      displayedAt: Date.parse(delivery.displayedAt),
      ackAt: null,
      dismissedAt: null,
      spokenAt: null,
      audioStatus: 'speaking',
      audioError: '',
    });
  });

  it('refuses an unknown stage without a request', async () => {
    const { ops, bridged } = makeStore({ mode: 'classroom', initial: { schema: 1, rosters: {}, calls: [heldCall()] } });
    for (const action of ['cancel', 'toString', '__proto__']) {
      await expect(ops.action('k1', action, 'c1', 'r-1')).rejects.toThrow('不支持的教室回执状态。');
    }
    expect(bridged).toEqual([]);
  });

  it('an "ignored" answer changes nothing, audio set locally included', async () => {
    const { ops } = makeStore({
      mode: 'classroom',
      initial: { schema: 1, rosters: {}, calls: [heldCall()] },
      classroomRoutes: { 'PUT /classroom/calls/k1/receipt': { status: 'ignored', delivery } },
    });
    const local = ops.setLocalAudio('k1', { audioStatus: 'muted', audioError: '已静音' });
    expect(await ops.action('k1', 'display', 'c1', 'r-1')).toBe(local);
    expect(await ops.audio('k1', 'c1', { audioStatus: 'spoken' })).toBe(local);
    expect(ops.getState().calls[0]).toMatchObject({ audioStatus: 'muted', audioError: '已静音' });
  });

  it('an audio receipt sends only the audio status and error', async () => {
    const { ops, bridged } = makeStore({
      mode: 'classroom',
      initial: { schema: 1, rosters: {}, calls: [heldCall()] },
      classroomRoutes: {
        'PUT /classroom/calls/k1/receipt': {
          status: 'applied',
          delivery: { ...delivery, audioStatus: 'spoken', spokenAt: '2026-09-01T08:00:09Z' },
        },
      },
    });
    const state = await ops.audio('k1', 'c1', { audioStatus: 'spoken', spokenAt: 123 });
    expect(bridged[0].body).toEqual({ audioStatus: 'spoken', audioError: '' });
    expect(state.calls[0]).toMatchObject({ audioStatus: 'spoken', spokenAt: Date.parse('2026-09-01T08:00:09Z') });
  });
});

describe('synchronous changes', () => {
  it('patchCallDelivery replaces exactly the delivery fields of that call', () => {
    const other = localCall('k2', 'c1');
    const { ops } = makeStore({
      initial: {
        schema: 1,
        rosters: {},
        calls: [localCall('k1', 'c1', { content: 'x', audioStatus: 'spoken', receiverId: 'old' }), other],
      },
    });
    const state = ops.patchCallDelivery('k1', { dismissedAt: '2026-09-01T08:01:00Z' });
    expect(state.calls[0]).toEqual({
      id: 'k1',
      classId: 'c1',
      className: '',
      content: 'x',
      receiverId: '',
      deliveredAt: null,
      displayedAt: null,
      ackAt: null,
      dismissedAt: Date.parse('2026-09-01T08:01:00Z'),
      spokenAt: null,
      audioStatus: 'not_requested',
      audioError: '',
    });
    expect(state.calls[1]).toBe(other);
    expect(ops.getState()).toBe(state);
  });

  it.each([
    ['missing', undefined],
    ['null rosters', { schema: 1, rosters: null, calls: [] }],
    ['rosters as a list', { schema: 1, rosters: [], calls: [] }],
    ['another schema', { schema: 2, rosters: {}, calls: [] }],
    ['calls not a list', { schema: 1, rosters: {}, calls: {} }],
  ])('replaceState with %s gives the empty state', (_name, value) => {
    const { ops } = makeStore({ initial: { schema: 1, rosters: { c1: {} }, calls: [localCall('k1', 'c1')] } });
    expect(ops.replaceState(value)).toEqual(createEmptySchool());
  });

  it('removeClass drops the roster and calls of that class only; a "__proto__" class id is just a key', async () => {
    teacherService(teacherRefreshRoutes('__proto__', { calls: [serviceCall('p1', '__proto__')] }));
    const { ops } = makeStore({
      initial: { schema: 1, rosters: { c2: { revision: 1 } }, calls: [localCall('b1', 'c2')] },
    });
    const state = await ops.refreshClass('__proto__');
    expect(Object.getPrototypeOf(state.rosters)).toBe(Object.prototype);
    expect(Object.hasOwn(state.rosters, '__proto__')).toBe(true);
    const after = ops.removeClass('__proto__');
    expect(Object.keys(after.rosters)).toEqual(['c2']);
    expect(after.calls.map((call) => call.id)).toEqual(['b1']);
  });
});

describe('web storage', () => {
  it('mirrors every change, local audio included, and ignores a failing write', () => {
    const { ops } = makeStore({ initial: { schema: 1, rosters: {}, calls: [localCall('k1', 'c1')] } });
    ops.setLocalAudio('k1', { audioStatus: 'failed', audioError: '没有语音' });
    expect(JSON.parse(localStorage.getItem(MIRROR)).calls[0]).toMatchObject({
      audioStatus: 'failed',
      audioError: '没有语音',
    });

    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const state = ops.removeClass('c1');
    expect(ops.getState()).toBe(state);
    expect(state.calls).toEqual([]);
  });

  it('opening seeds an absent guarded key and writes the mirror with the start state', () => {
    const initial = { schema: 1, rosters: {}, calls: [localCall('k1', 'c1')] };
    const { store } = makeStore({ initial });
    store.open();
    expect(JSON.parse(localStorage.getItem(GUARDED))).toEqual(createEmptySchool());
    expect(JSON.parse(localStorage.getItem(MIRROR))).toEqual(initial);
  });

  it.each([
    ['not JSON', '{rosters'],
    ['the wrong shape', '{"schema":1,"rosters":null,"calls":[]}'],
    ['JSON null', 'null'],
  ])('a guarded key holding %s is set aside under "-corrupt" and the key holds the empty state', (_name, raw) => {
    localStorage.setItem(GUARDED, raw);
    localStorage.setItem(MIRROR, raw);
    const { store } = makeStore();
    expect(store.open()).toEqual(createEmptySchool());
    expect(localStorage.getItem(`${GUARDED}-corrupt`)).toBe(raw);
    expect(JSON.parse(localStorage.getItem(GUARDED))).toEqual(createEmptySchool());
    expect(localStorage.getItem(`${MIRROR}-corrupt`)).toBe(raw);
    expect(JSON.parse(localStorage.getItem(MIRROR))).toEqual(createEmptySchool());
  });

  it('a start state of the wrong shape starts empty', () => {
    const { ops } = makeStore({ initial: { schema: 1, rosters: null, calls: [] } });
    expect(ops.getState()).toEqual(createEmptySchool());
  });
});
