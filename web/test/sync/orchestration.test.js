import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { createApiClient } from '../../src/client/api.js';
import { createWorkspaceStore } from '../../src/client/workspaceStore.js';
import { createRefreshOrchestrator } from '../../src/sync/orchestration.js';
import { preloadRoleParts } from '../../src/sync/roleParts.js';
import { connectionChip } from '../../src/sync/status.js';
import { createSyncStatus } from '../../src/sync/status.js';
import { pageCall } from '../fixtures.js';
import { createFakeApi } from '../render.jsx';
import { deferred } from '../support.js';

// The role's realtime channel and download queue load on first use; here before the first test.
beforeAll(() => preloadRoleParts());

const publication = (id, title = id) => ({
  id,
  classId: 'c1',
  title,
  lessonDate: '2026-09-01',
  version: { id: `${id}-v1`, number: 1, sizeBytes: 1024, sha256: 'a'.repeat(64), originalName: `${id}.pptx` },
  classroom: { status: 'queued', progress: 0 },
});

const incremental = (cursor, courseware) => ({
  mode: 'incremental',
  cursor,
  events: [{ type: 'courseware.published' }],
  changes: courseware ? { courseware } : {},
});

const WORKSPACE_FIELDS = ['files', 'classes', 'classroom', 'profile', 'activeClassId'];
const STATUS_FIELDS = ['realtime', 'syncHealth', 'degraded', 'fallbackActive', 'lastSync', 'online', 'syncing'];
const setterOf = (name) => `set${name[0].toUpperCase()}${name.slice(1)}`;

/** The store with every setter a spy that still writes it. */
function spied(store, fields) {
  const setters = Object.fromEntries(fields.map((name) => [setterOf(name), vi.fn(store[setterOf(name)])]));
  return { ...store, ...setters };
}

/** The school store's members the orchestrator calls; the state is the last one replaced, as the store's. */
function fakeSchool(members = {}) {
  let held;
  return {
    getState: () => held,
    replaceState: vi.fn((next) => (held = next)),
    patchCallDelivery: vi.fn(),
    refreshRoster: vi.fn(async () => true),
    refreshCalls: vi.fn(async () => true),
    ...members,
  };
}

/**
 * An orchestrator over a real workspace store and sync status. `state` reads and writes both by field
 * name (files, syncHealth, …), with the spied setters beside them, the school, notify and onApplied.
 */
function setup({
  mode = 'classroom',
  runtime: runtimeOverrides = {},
  api: apiOverrides = {},
  realApi,
  native: nativeOverrides = {},
  now,
  school = fakeSchool(),
} = {}) {
  const workspace = spied(
    createWorkspaceStore({
      classroom: { id: 'c1', cacheLimit: 20 },
      profile: { id: 't1', name: '王老师', directory: '/home/me' },
    }),
    WORKSPACE_FIELDS,
  );
  const status = spied(createSyncStatus({ online: true }), STATUS_FIELDS);
  const state = { mode, school, notify: vi.fn(), onApplied: vi.fn() };
  for (const [store, fields] of [
    [workspace, WORKSPACE_FIELDS],
    [status, STATUS_FIELDS],
  ]) {
    for (const name of fields) {
      Object.defineProperty(state, name, {
        enumerable: true,
        get: () => store.getSnapshot()[name],
        set: (value) => {
          store[setterOf(name)](value);
        },
      });
      state[setterOf(name)] = store[setterOf(name)];
    }
  }
  const api = realApi ?? createFakeApi(apiOverrides);
  const runtime = {
    remote: true,
    authenticated: true,
    mode,
    api,
    cursor: mode === 'classroom' ? '100' : '',
    eventCursors: {},
    currentSession: () => 0,
    ...runtimeOverrides,
  };
  runtime.setCursor = (cursor) => (runtime.cursor = String(cursor));
  runtime.setEventCursor = (kind, cursor) =>
    (runtime.eventCursors = { ...runtime.eventCursors, [kind]: String(cursor) });
  const native = { listCoursewareCache: vi.fn(async () => []), ...nativeOverrides };
  const options = {
    runtime,
    native,
    workspace,
    school,
    status,
    mode: () => state.mode,
    notify: state.notify,
    onApplied: state.onApplied,
    random: () => 0.5,
    now,
  };
  const orchestrator = createRefreshOrchestrator(options);
  return { state, api, runtime, native, orchestrator, options };
}

const tick = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

describe('the members it calls', () => {
  const without = (value, member) => Object.fromEntries(Object.entries(value).filter(([name]) => name !== member));
  it.each([
    [
      'a misspelt school member',
      'school',
      (school) => ({ ...without(school, 'replaceState'), replacestate: school.replaceState }),
      'school.replaceState',
    ],
    [
      'a school store without its roster reload',
      'school',
      (school) => without(school, 'refreshRoster'),
      'school.refreshRoster',
    ],
    [
      'a school store without its call reload',
      'school',
      (school) => without(school, 'refreshCalls'),
      'school.refreshCalls',
    ],
    [
      'a school store without the receipt patch',
      'school',
      (school) => without(school, 'patchCallDelivery'),
      'school.patchCallDelivery',
    ],
    ['a school store without its state', 'school', (school) => without(school, 'getState'), 'school.getState'],
    ['no school store at all', 'school', () => undefined, 'school.getState'],
    [
      'a runtime without its session',
      'runtime',
      (runtime) => without(runtime, 'currentSession'),
      'runtime.currentSession',
    ],
    ['a runtime without its cursor writer', 'runtime', (runtime) => without(runtime, 'setCursor'), 'runtime.setCursor'],
    ['a workspace without a setter', 'workspace', (workspace) => without(workspace, 'setFiles'), 'workspace.setFiles'],
    ['a sync status without a writer', 'status', (status) => without(status, 'setSyncing'), 'status.setSyncing'],
    ['native wrappers without the cache list', 'native', () => ({}), 'native.listCoursewareCache'],
    ['no notify', 'notify', () => undefined, 'notify'],
  ])('fails when it is made with %s, naming the member', (_, what, broken, named) => {
    const { options } = setup();
    const make = () => createRefreshOrchestrator({ ...options, [what]: broken(options[what]) });
    expect(make).toThrow(TypeError);
    expect(make).toThrow(`createRefreshOrchestrator: ${named} is not a function`);
  });
});

describe('refreshRemote and syncOnce', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('applies an incremental classroom sync: files, cursor, health and the applied listener', async () => {
    const { orchestrator, state, api, runtime } = setup({
      api: { classroomSync: vi.fn(async () => incremental('120', [publication('p1', '分数')])) },
    });
    const answer = await orchestrator.refreshRemote({});
    expect(api.classroomSync).toHaveBeenCalledWith('100', expect.objectContaining({ waitSeconds: 0 }));
    expect(answer.cursor).toBe('120');
    expect(runtime.cursor).toBe('120');
    expect(state.files.map((f) => f.title)).toEqual(['分数']);
    expect(state.lastSync).toBe('刚刚');
    expect(state.school.replaceState).toHaveBeenCalledWith(answer.school);
    expect(state.onApplied).toHaveBeenCalledWith(answer, 'classroom');
  });

  it('shares one load between two triggers; a forced trigger aborts it and its epoch wins', async () => {
    const first = deferred();
    const classroomSync = vi
      .fn()
      .mockImplementationOnce(() => first.promise)
      .mockImplementationOnce(async () => incremental('130', [publication('p2', 'second')]));
    const { orchestrator, state } = setup({ api: { classroomSync } });
    const a = orchestrator.refreshRemote({});
    const b = orchestrator.refreshRemote({});
    expect(b).toBe(a);
    expect(classroomSync).toHaveBeenCalledTimes(1);
    const aFailure = a.catch((failure) => failure);
    const forced = orchestrator.refreshRemote({ force: true });
    first.resolve(incremental('125', [publication('p1', 'first')]));
    expect(await aFailure).toMatchObject({ code: 'REQUEST_CANCELLED' });
    await forced;
    expect(state.files.map((f) => f.title)).toEqual(['second']);
    expect(state.syncHealth).toBe('ok');
  });

  it('drops an incremental answer older than the cursor, and a failure sets the health delayed', async () => {
    const { orchestrator, state, runtime } = setup({
      api: {
        classroomSync: vi
          .fn()
          .mockResolvedValueOnce(incremental('90', [publication('p1')]))
          .mockRejectedValueOnce(Object.assign(new Error('服务器暂时无法完成请求（HTTP 503）。'), { status: 503 })),
      },
    });
    expect(await orchestrator.refreshRemote({})).toBeNull();
    expect(runtime.cursor).toBe('100');
    expect(state.setFiles).not.toHaveBeenCalled();
    await expect(orchestrator.refreshRemote({})).rejects.toThrow('HTTP 503');
    expect(state.syncHealth).toBe('delayed');
  });

  it('asks for a snapshot when full, and nothing when not authenticated', async () => {
    const { orchestrator, api, native, runtime } = setup({
      api: {
        classroomSnapshot: vi.fn(async () => ({
          cursor: '200',
          snapshot: { class: { id: 'c1', name: '三年级二班' }, courseware: [] },
        })),
      },
    });
    const answer = await orchestrator.refreshRemote({ full: true });
    expect(native.listCoursewareCache).toHaveBeenCalled();
    expect(api.classroomSnapshot).toHaveBeenCalled();
    expect(answer.classroom.name).toBe('三年级二班');
    runtime.authenticated = false;
    expect(await orchestrator.refreshRemote({ full: true })).toBeNull();
  });

  it('joins a snapshot with the cache as listed after the answer, so a download finished meanwhile is ready', async () => {
    const answer = deferred();
    const finished = [];
    const { orchestrator, state } = setup({
      api: { classroomSnapshot: vi.fn(() => answer.promise) },
      native: { listCoursewareCache: vi.fn(async () => [...finished]) },
    });
    const refresh = orchestrator.refreshRemote({ full: true, force: true });
    await tick();
    finished.push({
      publicationId: 'p1',
      versionId: 'p1-v1',
      sizeBytes: 1024,
      localPath: '/cache/p1-v1.pptx',
      downloadedAt: '1',
    });
    // The service still holds the receipt sent while the download ran.
    const downloading = { ...publication('p1'), classroom: { status: 'downloading', progress: 40 } };
    answer.resolve({ cursor: '200', snapshot: { class: { id: 'c1', name: '三年级二班' }, courseware: [downloading] } });
    await refresh;
    expect(state.files[0]).toMatchObject({ status: 'ready', progress: 100, localPath: '/cache/p1-v1.pptx' });
  });

  it.each([
    ['courseware only: the store keeps what it holds', { courseware: [publication('p1')] }, false],
    ['a roster change: merged onto the current calls', { roster: { revision: 3, students: [] } }, true],
  ])('an incremental sync builds on the school store as it is now, %s', async (_, changes, replaced) => {
    const displayed = { id: 'call-1', classId: 'c1', displayedAt: 1_700_000_000_000, audioStatus: 'spoken' };
    const stale = { schema: 1, rosters: {}, calls: [{ ...displayed, displayedAt: null, audioStatus: 'pending' }] };
    let current = { schema: 1, rosters: {}, calls: [displayed] };
    const school = fakeSchool({
      getState: () => current,
      replaceState: vi.fn((next) => {
        current = next;
        return next;
      }),
    });
    const { orchestrator, state } = setup({
      runtime: { school: stale },
      api: {
        classroomSync: vi.fn(async () => ({ mode: 'incremental', cursor: '101', events: [{ type: 'x.y' }], changes })),
      },
      school,
    });
    await orchestrator.refreshRemote({});
    expect(state.school.replaceState).toHaveBeenCalledTimes(replaced ? 1 : 0);
    expect(current.calls).toEqual([displayed]);
  });

  it('keeps the receipts the store applied while a sync with the calls was out, which the answer predates', async () => {
    const sync = deferred();
    const base = pageCall('call-1', { audioStatus: 'pending' });
    let current = { schema: 1, rosters: {}, calls: [base] };
    const school = fakeSchool({ getState: () => current, replaceState: vi.fn((next) => (current = next)) });
    const { orchestrator, state } = setup({ api: { classroomSync: vi.fn(() => sync.promise) }, school });
    state.classroom = { id: 'c1', name: '三年级二班' };
    const refresh = orchestrator.refreshRemote({});
    await tick();
    const receipt = { receiverId: 'rx-1', deliveredAt: 1000, displayedAt: 2000, audioStatus: 'muted' };
    current = { ...current, calls: [{ ...base, ...receipt }] };
    // The service's list as it was before those receipts; a teacher marked the student arrived meanwhile.
    const serviceCall = {
      id: 'call-1',
      classId: 'c1',
      speechRequested: true,
      arrivedAt: '2026-09-01T08:00:03.000Z',
      deliveries: [],
    };
    sync.resolve({
      mode: 'incremental',
      cursor: '101',
      events: [{ type: 'call.arrived' }],
      changes: { calls: [serviceCall] },
    });
    await refresh;
    expect(current.calls[0]).toMatchObject({
      ...receipt,
      ackAt: null,
      arrivedAt: Date.parse('2026-09-01T08:00:03.000Z'),
    });
  });

  it('drops a teacher reload that answers after a download patch, and the patch stays', async () => {
    const reload = deferred();
    const { orchestrator, state } = setup({ mode: 'teacher', api: { teacherBootstrap: vi.fn(() => reload.promise) } });
    state.files = [{ id: 'p1', publicationId: 'p1', versionId: 'v1', classIds: ['c1'], status: 'queued', progress: 0 }];
    const refresh = orchestrator.refreshRemote({ full: true });
    await orchestrator.applyEvent({
      type: 'class-event',
      id: 'e-5',
      payload: {
        classId: 'c1',
        type: 'courseware.download_updated',
        payload: { publicationId: 'p1', versionId: 'v1', status: 'downloaded', progress: 100 },
      },
    });
    reload.resolve({
      teacher: { id: 't1' },
      classes: [{ id: 'c1' }],
      groups: [{ classId: 'c1', courseware: [publication('p1')] }],
      cursor: 'e-9',
    });
    expect(await refresh).toBeNull();
    expect(state.files[0]).toMatchObject({ status: 'ready', serverDownloadStatus: 'downloaded' });
  });

  it('keeps local profile preferences and the active class when the teacher workspace loads', async () => {
    const { orchestrator, state, runtime } = setup({
      mode: 'teacher',
      api: {
        teacherBootstrap: vi.fn(async () => ({
          teacher: { id: 't1', displayName: '王老师', teacherNumber: 'T1' },
          classes: [{ id: 'c1' }, { id: 'c2' }],
          groups: [],
          cursor: 'e-40',
        })),
      },
    });
    state.activeClassId = 'c2';
    await orchestrator.refreshRemote({ full: true });
    expect(state.profile).toMatchObject({ directory: '/home/me', teacherNumber: 'T1' });
    expect(state.activeClassId).toBe('c2');
    expect(runtime.eventCursors.teacher).toBe('e-40');
  });
});

describe('realtime events', () => {
  it('classroom "ignore" moves the cursor without a request; other events refresh or fail', async () => {
    const classroomSync = vi
      .fn()
      .mockResolvedValueOnce(incremental('140', []))
      .mockResolvedValueOnce(incremental('90', []));
    const { orchestrator, runtime } = setup({ api: { classroomSync } });
    const ignored = { type: 'class-event', id: '118', payload: { type: 'call.updated' } };
    expect(await orchestrator.applyEvent(ignored)).toBe('118');
    expect(runtime.cursor).toBe('118');
    expect(classroomSync).not.toHaveBeenCalled();
    expect(await orchestrator.applyEvent({ ...ignored, id: '117' })).toBe('118');
    const published = { type: 'class-event', id: '139', payload: { type: 'courseware.published' } };
    expect(await orchestrator.applyEvent(published)).toBe('140');
    await expect(orchestrator.applyEvent({ ...published, id: '141' })).rejects.toThrow(
      '实时事件尚未应用，正在重新补取。',
    );
  });

  it('teacher courseware events replace the class list through a guarded fetch and move the position', async () => {
    const listClassCourseware = vi.fn(async () => ({ courseware: [publication('p9', 'new')] }));
    const { orchestrator, state, runtime } = setup({ mode: 'teacher', api: { listClassCourseware } });
    state.files = [
      { id: 'old', publicationId: 'old', classIds: ['c1'] },
      { id: 'keep', publicationId: 'keep', classIds: ['c2'] },
    ];
    const position = await orchestrator.applyEvent({
      type: 'class-event',
      id: 'e-7',
      payload: { classId: 'c1', type: 'courseware.published' },
    });
    expect(listClassCourseware).toHaveBeenCalledWith(
      'c1',
      expect.objectContaining({ signal: expect.any(AbortSignal) }),
    );
    expect(state.files.map((f) => f.id)).toEqual(['keep', 'p9']);
    expect(position).toBe('e-7');
    expect(runtime.eventCursors.teacher).toBe('e-7');

    await orchestrator.applyEvent({
      type: 'class-event',
      id: 'e-8',
      payload: { classId: 'c1', type: 'roster.updated' },
    });
    expect(state.school.refreshRoster).toHaveBeenCalledWith(
      'c1',
      expect.objectContaining({ shouldApply: expect.any(Function) }),
    );
    await orchestrator.applyEvent({
      type: 'class-event',
      id: 'e-9',
      payload: { classId: 'c1', type: 'call.updated', payload: { callId: 'k1', delivery: { status: 'displayed' } } },
    });
    expect(state.school.patchCallDelivery).toHaveBeenCalledWith('k1', { status: 'displayed' });
    expect(runtime.eventCursors.teacher).toBe('e-9');
  });

  it('a guarded fetch overtaken by an applied sync is not applied and fails the event', async () => {
    const listing = deferred();
    const { orchestrator, state } = setup({
      mode: 'teacher',
      api: {
        listClassCourseware: vi.fn(() => listing.promise),
        teacherBootstrap: vi.fn(async () => ({ teacher: { id: 't1' }, classes: [{ id: 'c1' }], groups: [] })),
      },
    });
    const event = orchestrator.applyEvent({
      type: 'class-event',
      id: 'e-3',
      payload: { classId: 'c1', type: 'courseware.updated' },
    });
    await orchestrator.refreshRemote({ full: true });
    listing.resolve({ courseware: [publication('late')] });
    await expect(event).rejects.toMatchObject({ code: 'EVENT_NOT_APPLIED' });
    expect(state.files.map((f) => f.id)).toEqual([]);
  });
});

describe('polling', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['classroom', '0100', '100', 0],
    ['classroom', '100', '101', 1],
    ['teacher', '0100', '100', 1],
    ['teacher', 'e-5', 'e-5', 0],
  ])('%s head poll with known %s and head %s refreshes %i times', async (mode, known, head, refreshes) => {
    const api =
      mode === 'classroom'
        ? {
            classroomSyncHead: vi.fn(async () => ({ cursor: head })),
            classroomSync: vi.fn(async () => incremental('101', [])),
          }
        : {
            teacherSyncHead: vi.fn(async () => ({ cursor: head })),
            teacherBootstrap: vi.fn(async () => ({ classes: [], groups: [] })),
          };
    const runtime = mode === 'classroom' ? { cursor: known } : { eventCursors: { teacher: known } };
    const { orchestrator } = setup({ mode, api, runtime });
    const stop = orchestrator.startHeadPoll();
    const period = mode === 'classroom' ? 180_000 : 90_000;
    await tick(period - 1);
    expect(api[mode === 'classroom' ? 'classroomSyncHead' : 'teacherSyncHead']).not.toHaveBeenCalled();
    await tick(1);
    expect(api[mode === 'classroom' ? 'classroomSync' : 'teacherBootstrap']).toHaveBeenCalledTimes(refreshes);
    stop();
  });

  it('a head poll answered 404 refreshes instead and counts as success', async () => {
    const classroomSyncHead = vi.fn(async () => {
      throw Object.assign(new Error('not found'), { status: 404 });
    });
    const classroomSync = vi.fn(async () => incremental('100', []));
    const { orchestrator, state } = setup({ api: { classroomSyncHead, classroomSync } });
    const stop = orchestrator.startHeadPoll();
    await tick(180_000);
    expect(classroomSync).toHaveBeenCalledTimes(1);
    expect(state.syncHealth).toBe('ok');
    await tick(180_000);
    expect(classroomSyncHead).toHaveBeenCalledTimes(2);
    stop();
  });

  it('the periodic reconcile starts after about 3 s from stored data and backs off 30 s after a failure', async () => {
    const classroomSync = vi.fn().mockRejectedValueOnce(new Error('down')).mockResolvedValue(incremental('100', []));
    const { orchestrator } = setup({ api: { classroomSync } });
    const stop = orchestrator.startPeriodic({ fromStoredData: true });
    await tick(3000);
    expect(classroomSync).toHaveBeenCalledTimes(1);
    await tick(29_999);
    expect(classroomSync).toHaveBeenCalledTimes(1);
    await tick(1);
    expect(classroomSync).toHaveBeenCalledTimes(2);
    await tick(300_000);
    expect(classroomSync).toHaveBeenCalledTimes(3);
    stop();
  });

  it('the classroom fallback asks /classroom/sync with the cursor and wait 25, allows 35 s, and pauses after a dropped answer', async () => {
    const requests = [];
    const answers = [];
    const transport = vi.fn((request) => {
      requests.push({ request, at: Date.now() });
      return answers.shift()?.() ?? new Promise(() => {});
    });
    const api = createApiClient({
      baseUrl: 'https://svc.test/v1',
      classroomRequestTransport: transport,
      production: false,
    });
    api.setCredentialKind('classroom');
    const { orchestrator, state } = setup({ realApi: api });
    answers.push(() => ({ status: 200, body: incremental('120', [publication('p1')]) }));
    answers.push(() => ({ status: 200, body: incremental('90', []) }));
    const stop = orchestrator.startFallback();
    await tick();
    expect(requests[0].request).toMatchObject({ method: 'GET', path: '/classroom/sync?cursor=100&wait=25' });
    expect(state.fallbackActive).toBe(true);
    expect(connectionChip({ ...state, realtime: 'reconnecting' }).text).toBe('备用同步正常');
    expect(requests[1].request.path).toBe('/classroom/sync?cursor=120&wait=25');
    await tick(1499);
    expect(requests).toHaveLength(2);
    await tick(1);
    expect(requests).toHaveLength(3);
    await tick(34_999);
    expect(state.syncHealth).toBe('ok');
    await tick(1);
    expect(state.fallbackActive).toBe(false);
    expect(state.syncHealth).toBe('delayed');
    stop();
  });

  it('a classroom fallback whose service answers the held sync at once with nothing new asks at a trickle', async () => {
    const asked = [];
    // A loop that asked without pause would never let the fake clock move: past 50 requests the service
    // holds the answer, so such a loop fails the counts instead of hanging the run.
    const classroomSync = vi.fn(async (cursor) => {
      asked.push(Date.now());
      if (asked.length > 50) return new Promise(() => {});
      return { mode: 'incremental', cursor, events: [], changes: {} };
    });
    const { orchestrator } = setup({ api: { classroomSync } });
    const stop = orchestrator.startFallback();
    await tick(60_000);
    const gaps = asked.slice(1).map((at, index) => at - asked[index]);
    // About a second, growing while it lasts, instead of the next request at once.
    expect(gaps.slice(0, 4)).toEqual([1000, 1700, 2890, 4913]);
    expect(asked.length).toBeLessThanOrEqual(10);
    stop();
  });

  it('a stream failure degrades, and "connected" ends the fallback', async () => {
    const waits = [];
    const api = createFakeApi({
      classroomEventWait: vi.fn((_cursor, { signal }) => {
        const wait = deferred();
        signal.addEventListener('abort', () => wait.reject(Object.assign(new Error('x'), { name: 'AbortError' })));
        waits.push(wait);
        return wait.promise;
      }),
    });
    const { orchestrator, state } = setup({ realApi: api });
    const stop = orchestrator.startRealtime();
    await tick();
    expect(state.realtime).toBe('connected');
    waits[0].reject(
      Object.assign(new Error('实时连接暂时中断，软件将自动重新连接。'), { code: 'EVENT_WAIT_NETWORK_ERROR' }),
    );
    await tick();
    expect(state).toMatchObject({ realtime: 'reconnecting', degraded: true });
    state.fallbackActive = true;
    await tick(1500);
    // A wait that has started but not been answered is no connection yet.
    expect(state).toMatchObject({ realtime: 'reconnecting', degraded: true, fallbackActive: true });
    waits[1].resolve({ status: 'idle', cursor: '100' });
    await tick();
    expect(state).toMatchObject({ realtime: 'connected', degraded: false, fallbackActive: false });
    stop();
  });
});

describe('resume, online and manual sync', () => {
  it('refreshes after 60 s hidden, not after 59 s', async () => {
    let now = 1_000_000;
    const classroomSync = vi.fn(async () => incremental('100', []));
    const { orchestrator } = setup({ api: { classroomSync }, now: () => now });
    const doc = new EventTarget();
    doc.hidden = false;
    const win = new EventTarget();
    const stop = orchestrator.watchResume(doc, win);
    const away = (ms) => {
      doc.hidden = true;
      doc.dispatchEvent(new Event('visibilitychange'));
      now += ms;
      doc.hidden = false;
      doc.dispatchEvent(new Event('visibilitychange'));
    };
    away(59_000);
    expect(classroomSync).not.toHaveBeenCalled();
    win.dispatchEvent(new Event('blur'));
    now += 60_000;
    win.dispatchEvent(new Event('focus'));
    expect(classroomSync).toHaveBeenCalledTimes(1);
    stop();
  });

  it('online and offline reset the connection state', () => {
    const { orchestrator, state } = setup();
    Object.assign(state, { degraded: true, fallbackActive: true });
    orchestrator.setOnline(false);
    expect(state).toMatchObject({ online: false, realtime: 'offline', degraded: false, fallbackActive: false });
    expect(connectionChip(state).text).toBe('当前离线');
    orchestrator.setOnline(true);
    expect(state).toMatchObject({ online: true, realtime: 'connecting' });
  });

  it.each([
    ['offline', false, undefined, '当前处于离线状态，网络恢复后将自动同步。'],
    ['success', true, async () => incremental('100', []), '已与服务器完整核对，待下载课件将在后台继续。'],
    [
      'failure with a message',
      true,
      async () => {
        throw new Error('服务器维护中');
      },
      '服务器维护中',
    ],
    [
      'failure without a message',
      true,
      async () => {
        throw new Error('');
      },
      '同步失败，请稍后重试。',
    ],
  ])('doSync: %s', async (_, online, classroomSnapshot, toast) => {
    const { orchestrator, state } = setup({
      api: { classroomSnapshot: vi.fn(classroomSnapshot ?? (async () => ({}))) },
    });
    state.online = online;
    await orchestrator.doSync();
    expect(state.notify).toHaveBeenCalledWith(toast);
    expect(state.syncing ?? false).toBe(false);
  });
});
