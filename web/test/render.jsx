// Renders a component with fake services and a fake application context, so a screen test needs no boot,
// no bridge and no network. Every action is a vi.fn(); pass overrides for what the test looks at. One fake
// app object feeds every context of the page (services, actions, session, workspace, areas, sync status
// and the older `app`), so a screen reads the same values through its prop or through the hooks.
import { render, waitFor } from '@testing-library/react';
import { vi } from 'vitest';
import { createSessionRuntime } from '../src/client/runtime.js';
import { createWorkspaceStore } from '../src/client/workspaceStore.js';
import { ACTION_NAMES, AppProviders, ServicesContext } from '../src/frame/context.js';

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

/** One flat fake of everything the page's contexts hand out, with quiet defaults (teacher mode, no classes, no files). */
export function createFakeApp(overrides = {}, services = createFakeServices()) {
  return {
    runtime: services.runtime,
    remote: true,
    api: services.api,
    activeTool: null,
    setActiveTool: vi.fn(),
    mode: 'teacher',
    setMode: vi.fn(),
    view: 'teacher',
    setView: vi.fn(),
    setupStep: null,
    setSetupStep: vi.fn(),
    classroom: null,
    setClassroom: vi.fn(),
    classes: [],
    setClasses: vi.fn(),
    activeClassId: '',
    setActiveClassId: vi.fn(),
    files: [],
    setFiles: vi.fn(),
    cacheEntries: [],
    setCacheEntries: vi.fn(),
    profile: { id: 'teacher-1', teacherNumber: 'T001', name: '王老师', subject: '数学' },
    setProfile: vi.fn(),
    online: true,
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

/**
 * The values of every context, taken from one fake app: the actions are the app's own functions (so a
 * test asserts on `app.setFiles` whichever way the screen reached it), the workspace store starts from
 * the app's workspace fields. The fake setters do not write the store; a test that wants a screen to see
 * a change writes `workspace` itself (inside act).
 */
export function fakeContexts(app, services) {
  const actions = Object.freeze(Object.fromEntries(ACTION_NAMES.map((name) => [name, app[name]])));
  const session = Object.freeze({
    mode: app.mode,
    view: app.view,
    setupStep: app.setupStep,
    activeTool: app.activeTool,
    online: app.online,
  });
  const workspace = createWorkspaceStore(app);
  const areas = Object.freeze({
    school: app.school,
    subjects: app.subjects,
    plugins: app.plugins,
    updates: app.updates,
    receiver: app.receiver ?? null,
  });
  const syncStatus = Object.freeze({
    syncing: app.syncing ?? false,
    lastSync: app.lastSync ?? '刚刚',
    connection: app.connection ?? { online: app.online !== false, realtime: 'connected', fallbackActive: false, syncHealth: 'ok' },
    doSync: app.doSync ?? vi.fn(async () => undefined),
  });
  return { services, actions, session, workspace, areas, syncStatus, app };
}

/** A wrapper component giving every context from `contexts` (fakeContexts' result). */
export function fakeProviders(contexts) {
  return function FakeAppProviders({ children }) {
    return <AppProviders {...contexts}>{children}</AppProviders>;
  };
}

/**
 * Renders `ui` (an element, or a function of the app returning one) inside all the page's contexts; a
 * `rerender` keeps them. Returns Testing Library's result plus the `app`, `services` and `workspace` used.
 */
export function renderWithServices(ui, { app: appOverrides = {}, services: serviceOverrides = {} } = {}) {
  const services = createFakeServices(serviceOverrides);
  const app = createFakeApp(appOverrides, services);
  const contexts = fakeContexts(app, services);
  const element = typeof ui === 'function' ? ui(app) : ui;
  // The services once more right around the element: a test that re-renders its own
  // <ServicesContext.Provider> tree keeps the same tree, and nothing remounts.
  const result = render(<ServicesContext.Provider value={services}>{element}</ServicesContext.Provider>, {
    wrapper: fakeProviders(contexts),
  });
  return { ...result, app, services, workspace: contexts.workspace };
}

/**
 * The control `find()` returns, once it is enabled. A busy dialog disables its buttons until its work has
 * settled, and a click on a disabled button does nothing, so a test clicks only when a person could.
 */
export function whenEnabled(find) {
  return waitFor(() => {
    const control = find();
    if (control.disabled) throw new Error(`still disabled: ${control.textContent || control.getAttribute('aria-label')}`);
    return control;
  });
}
