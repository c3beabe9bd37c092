// Renders a component inside the page's contexts with fake services, so a screen test needs no boot, no
// bridge and no network. The contexts are the root's, over the real workspace store, sync status and
// school store, and the session held in React state: a setter a screen calls changes what the page shows,
// as it does in the root. Every action is a vi.fn() (the setters spies over the real ones); pass overrides
// for what the test looks at.
import { render, waitFor } from '@testing-library/react';
import { useMemo, useState, useSyncExternalStore } from 'react';
import { vi } from 'vitest';

import { createSessionRuntime } from '../src/client/runtime.js';
import { STORAGE_KEYS } from '../src/client/storage.js';
import { createWorkspaceStore, WORKSPACE_FIELDS } from '../src/client/workspaceStore.js';
import { ACTION_NAMES, ServicesContext } from '../src/frame/context.js';
import { PageProviders } from '../src/root/PageProviders.jsx';
import { createEmptySchool, createSchoolStore } from '../src/school/store.js';
import { useSchool } from '../src/school/useSchool.js';
import { createSyncStatus } from '../src/sync/status.js';

const rejecting = (what) => vi.fn(() => Promise.reject(new Error(`${what} not faked in this test`)));

/** Fake native wrappers: each rejects unless the test gives it. */
export function createFakeNative(overrides = {}) {
  return {
    openCourseware: rejecting('openCourseware'),
    listCoursewareCache: vi.fn(async () => []),
    pruneCoursewareCache: vi.fn(async () => ({ removedEntries: [], freedBytes: 0, usedBytes: 0 })),
    downloadCourseware: rejecting('downloadCourseware'),
    pauseCoursewareDownload: vi.fn(async () => null),
    resumeCoursewareDownload: vi.fn(async () => null),
    onDownloadProgress: vi.fn(() => () => {}),
    pickUploadDirectory: rejecting('pickUploadDirectory'),
    isAutostartEnabled: vi.fn(async () => false),
    setAutostart: vi.fn(async () => undefined),
    ...overrides,
  };
}

/** A fake api client: a Proxy whose every operation rejects unless the test gives it. */
export function createFakeApi(overrides = {}) {
  const made = { ...overrides };
  return new Proxy(made, {
    get(target, name) {
      if (typeof name !== 'string' || name === 'then') return undefined;
      if (!(name in target)) target[name] = rejecting(`api.${name}`);
      return target[name];
    },
  });
}

/**
 * A real SessionRuntime (subscribe, getSnapshot, use, clear, logoutTeacher …) over a fake api client,
 * with `fields` (mode, authenticated, classes, files, profile, classroom, …) assigned on top. Its native
 * calls go to whatever bridge the test installed (none: they fail, as a plain browser would).
 */
export function createFakeRuntime(fields = {}, { identity = {}, api: apiOverrides = {} } = {}) {
  const api = createFakeApi({
    setToken: vi.fn(),
    getToken: vi.fn(() => ''),
    setCredentialKind: vi.fn(),
    setAuthRefresher: vi.fn(),
    endSession: vi.fn(),
    ...apiOverrides,
  });
  const runtime = createSessionRuntime(api, { deviceId: 'dev-1', deviceName: 'test-pc', ...identity });
  Object.assign(runtime, fields);
  return runtime;
}

export function createFakeServices(overrides = {}) {
  const api = overrides.api ?? createFakeApi();
  return {
    api,
    native: overrides.native ?? createFakeNative(),
    runtime: overrides.runtime ?? { remote: true, api, mode: 'teacher', authenticated: true, deviceId: '' },
    ...overrides,
  };
}

const SESSION_SETTERS = Object.freeze({
  mode: 'setMode',
  view: 'setView',
  setupStep: 'setSetupStep',
  activeTool: 'setActiveTool',
});
const setterOf = (field) => `set${field[0].toUpperCase()}${field.slice(1)}`;

/** A spy that hands its value to `writers[name]`, which the rendered page fills in: the page's own setter. */
function writingSpy(writers, name) {
  return vi.fn((next) => {
    const write = writers[name];
    if (!write) throw new Error(`${name} before the page was rendered`);
    return write(next);
  });
}

/**
 * One flat fake of what the page's contexts hand out, with quiet defaults (teacher mode, no classes, no
 * files): the start values of the stores and the session, the areas and the actions. The workspace and
 * session setters are spies that write what `writers` holds (renderWithServices fills it with the real
 * stores' and the session's setters); the other actions are plain fakes.
 */
export function createFakeApp(overrides = {}, services = createFakeServices(), writers = {}) {
  const written = Object.fromEntries(
    [...WORKSPACE_FIELDS.map(setterOf), ...Object.values(SESSION_SETTERS)].map((name) => [
      name,
      writingSpy(writers, name),
    ]),
  );
  return {
    runtime: services.runtime,
    remote: true,
    api: services.api,
    activeTool: null,
    mode: 'teacher',
    view: 'teacher',
    setupStep: null,
    classroom: null,
    classes: [],
    activeClassId: '',
    files: [],
    cacheEntries: [],
    profile: { id: 'teacher-1', teacherNumber: 'T001', name: '王老师', subject: '数学' },
    online: true,
    ...written,
    notify: vi.fn(),
    showModal: vi.fn(),
    finishSetup: vi.fn(),
    downloadFile: rejecting('downloadFile'),
    pauseDownload: rejecting('pauseDownload'),
    isDemo: false,
    school: {},
    logoutTeacher: vi.fn(async () => undefined),
    refreshRemote: vi.fn(async () => undefined),
    plugins: {},
    subjects: { custom: [], create: rejecting('subjects.create') },
    setEditing: vi.fn(),
    updates: {},
    ...overrides,
  };
}

/** `app`'s field `name` read from `read()` from now on (the rendered page's current value). */
function follow(app, name, read) {
  Object.defineProperty(app, name, { get: read, enumerable: true, configurable: true });
}

/**
 * The page around a screen, made of the real parts the root uses: the workspace store, the sync status
 * and the school store, the session (role, view, setup step, tool) in React state, and the same providers.
 * Their start values come from `app`; `app`'s setters write them (unless the test gave its own), and from
 * then on `app`'s workspace, session and school fields read what the page holds now. `app.school`'s
 * members other than `state` (the store's start state) stand in for the store's operations of the same
 * name; `app.connection`, `syncing` and `lastSync` start the sync status.
 */
export function createTestPage(app, services, writers) {
  const workspace = createWorkspaceStore(app);
  const status = createSyncStatus({ online: app.online !== false });
  const connection = app.connection ?? {};
  status.setRealtime(connection.realtime ?? 'connected');
  status.setFallbackActive(connection.fallbackActive === true);
  status.setSyncHealth(connection.syncHealth ?? 'ok');
  if (connection.online === false) status.setOnline(false);
  if (typeof app.lastSync === 'string') status.setLastSync(app.lastSync);
  status.setSyncing(app.syncing === true);
  const { state: schoolState, ...schoolMembers } = app.school ?? {};
  const start = Object.fromEntries(Object.keys(SESSION_SETTERS).map((field) => [field, app[field]]));
  const live = { session: { ...start, online: status.getSnapshot().online }, school: null };
  const store = createSchoolStore({
    runtime: services.runtime,
    workspace,
    mode: () => live.session.mode,
    isOnline: () => status.getSnapshot().online,
    initial: schoolState,
  });
  // The store's operations as spies that run them, so a test both inspects a call and sees its effect.
  const school = Object.freeze(
    Object.fromEntries(Object.entries(store.operations).map(([name, operation]) => [name, vi.fn(operation)])),
  );
  const schoolStore = { ...store, operations: school };
  for (const field of WORKSPACE_FIELDS) writers[setterOf(field)] = workspace[setterOf(field)];
  const actions = Object.freeze(Object.fromEntries(ACTION_NAMES.map((name) => [name, app[name]])));
  const doSync = app.doSync ?? vi.fn(async () => undefined);

  for (const field of WORKSPACE_FIELDS) follow(app, field, () => workspace.getSnapshot()[field]);
  for (const field of [...Object.keys(SESSION_SETTERS), 'online']) follow(app, field, () => live.session[field]);
  follow(app, 'school', () => live.school);

  function TestPage({ children }) {
    const [mode, setMode] = useState(start.mode);
    const [view, setView] = useState(start.view);
    const [setupStep, setSetupStep] = useState(start.setupStep);
    const [activeTool, setActiveTool] = useState(start.activeTool);
    Object.assign(writers, { setMode, setView, setSetupStep, setActiveTool });
    const sync = useSyncExternalStore(status.subscribe, status.getSnapshot, status.getSnapshot);
    const { online, realtime, fallbackActive, syncHealth, syncing, lastSync } = sync;
    live.session = { mode, view, setupStep, activeTool, online };
    const schoolArea = useSchool(schoolStore);
    const area = useMemo(() => ({ ...schoolArea, ...schoolMembers }), [schoolArea]);
    live.school = area;
    const areas = useMemo(
      () => ({
        school: area,
        subjects: app.subjects,
        plugins: app.plugins,
        updates: app.updates,
        receiver: app.receiver ?? null,
      }),
      [area],
    );
    const connection = useMemo(
      () => ({ online, realtime, fallbackActive, syncHealth }),
      [online, realtime, fallbackActive, syncHealth],
    );
    return (
      <PageProviders
        services={services}
        actions={actions}
        workspace={workspace}
        areas={areas}
        mode={mode}
        view={view}
        setupStep={setupStep}
        activeTool={activeTool}
        online={online}
        syncing={syncing}
        lastSync={lastSync}
        connection={connection}
        doSync={doSync}
      >
        {children}
      </PageProviders>
    );
  }

  return { TestPage, workspace, status, school };
}

/**
 * Renders `ui` (an element, or a function of the app returning one) inside all the page's contexts, over
 * the real stores (createTestPage); a `rerender` keeps them. Returns Testing Library's result plus the
 * `app`, `services`, `workspace`, `status` (the sync status) and `school` (the school store's operations,
 * each a spy that runs it) used.
 */
export function renderWithServices(ui, { app: appOverrides = {}, services: serviceOverrides = {} } = {}) {
  const services = createFakeServices(serviceOverrides);
  const writers = {};
  const app = createFakeApp(appOverrides, services, writers);
  const element = typeof ui === 'function' ? ui(app) : ui;
  const page = createTestPage(app, services, writers);
  // The services once more right around the element: a test that re-renders its own
  // <ServicesContext.Provider> tree keeps the same tree, and nothing remounts.
  const result = render(<ServicesContext.Provider value={services}>{element}</ServicesContext.Provider>, {
    wrapper: page.TestPage,
  });
  return { ...result, app, services, workspace: page.workspace, status: page.status, school: page.school };
}

/**
 * What web storage (local and session) holds besides the school store's empty state, which the page
 * writes when it first renders: [[key, value]], so a test can check that nothing else reached storage.
 */
export function storedBesidesEmptySchool() {
  const empty = JSON.stringify(createEmptySchool());
  const opened = new Set([STORAGE_KEYS.school, STORAGE_KEYS.schoolCache]);
  return [localStorage, sessionStorage].flatMap((storage) =>
    Array.from({ length: storage.length }, (_, index) => storage.key(index))
      .map((key) => [key, storage.getItem(key)])
      .filter(([key, value]) => !(storage === localStorage && opened.has(key) && value === empty)),
  );
}

/**
 * The control `find()` returns, once it is enabled. A busy dialog disables its buttons until its work has
 * settled, and a click on a disabled button does nothing, so a test clicks only when a person could.
 */
export function whenEnabled(find) {
  return waitFor(() => {
    const control = find();
    if (control.disabled)
      throw new Error(`still disabled: ${control.textContent || control.getAttribute('aria-label')}`);
    return control;
  });
}
