// The React contexts of the page, each for one concern that changes apart: the services made once at
// boot, the actions (one stable object for the page's life), the session (role, view, setup step, tool,
// online), the workspace store, the areas' hooks (school, subjects, tools, updates, call receiver) and the
// sync status. A component reads only the contexts it needs, so one that only calls setters never
// re-renders when the workspace or the session changes. `AppContext` (`useApp()`) is the older all-in-one
// object: the root no longer provides it, and it goes once no test renders with it; nothing here is a
// module singleton.
import { createContext, createElement, useContext, useSyncExternalStore } from 'react';

/**
 * Services made once at boot: the api client, the native command wrappers (client/native.js as an object,
 * so tests pass fakes) and the session runtime.
 * @typedef {object} Services
 * @property {object} api       the service client (client/api.js createApiClient)
 * @property {object} native    the native wrappers: openCourseware, listCoursewareCache, pruneCoursewareCache,
 *                              downloadCourseware, pauseCoursewareDownload, resumeCoursewareDownload,
 *                              onDownloadProgress, pickUploadDirectory, isAutostartEnabled, setAutostart, …
 * @property {object} runtime   the SessionRuntime (client/runtime.js); for React also an external store:
 *                              subscribe(listener) and getSnapshot() (a frozen copy of its data fields)
 */

/**
 * The application context handed to every screen.
 * @typedef {object} AppContext
 * @property {object} runtime
 * @property {boolean} remote
 * @property {object} api
 * @property {string|null} activeTool
 * @property {(id: string|null) => void} setActiveTool
 * @property {'teacher'|'classroom'} mode
 * @property {(mode: string) => void} setMode
 * @property {string} view
 * @property {(view: string) => void} setView
 * @property {string|null} setupStep
 * @property {(step: string|null) => void} setSetupStep
 * @property {object|null} classroom               ClassroomInfo of the bound class (secrets in memory only)
 * @property {(next: object|null|Function) => void} setClassroom
 * @property {object[]} classes                    ClassInfo list
 * @property {(next: object[]|Function) => void} setClasses
 * @property {string} activeClassId
 * @property {(id: string) => void} setActiveClassId
 * @property {object[]} files                      CoursewareItem list
 * @property {(next: object[]|Function) => void} setFiles
 * @property {object[]} cacheEntries               CacheEntry list
 * @property {(next: object[]|Function) => void} setCacheEntries
 * @property {object} profile                      TeacherProfile
 * @property {(next: object|Function) => void} setProfile
 * @property {boolean} online
 * @property {(message: string) => void} notify
 * @property {(type: string, payload?: unknown) => void} showModal
 * @property {(mode: string) => void} finishSetup
 * @property {(item: object, options?: object) => Promise<unknown>} downloadFile
 * @property {(item: object) => Promise<unknown>} pauseDownload
 * @property {false} isDemo
 * @property {object} school                       the school store (school/useSchool.js)
 * @property {(options?: object) => Promise<void>} logoutTeacher
 * @property {(options?: object) => Promise<unknown>} refreshRemote
 * @property {object} plugins                      the tool registry hook
 * @property {{custom: string[], create: (name: string) => Promise<string>}} subjects
 * @property {(editing: boolean) => void} setEditing
 * @property {object} updates                      the update hook
 */

/** The members of the actions object, every one a function of stable identity. */
export const ACTION_NAMES = Object.freeze([
  'setView',
  'setMode',
  'setActiveTool',
  'setSetupStep',
  'setClassroom',
  'setClasses',
  'setActiveClassId',
  'setFiles',
  'setCacheEntries',
  'setProfile',
  'setEditing',
  'notify',
  'showModal',
  'finishSetup',
  'logoutTeacher',
  'refreshRemote',
  'downloadFile',
  'pauseDownload',
]);

export const ServicesContext = createContext(/** @type {Services|null} */ (null));
export const ActionsContext = createContext(null);
export const SessionContext = createContext(null);
export const WorkspaceContext = createContext(null);
export const AreasContext = createContext(null);
export const SyncStatusContext = createContext(null);
export const AppStateContext = createContext(/** @type {AppContext|null} */ (null));

function useRequired(context, name) {
  const value = useContext(context);
  if (!value) throw new Error(`${name} outside its provider`);
  return value;
}

/** The services of this page; fails loudly when a component is rendered outside the root or a test helper. */
export function useServices() {
  return useRequired(ServicesContext, 'useServices');
}

/** The actions: { setView, setMode, …, downloadFile, pauseDownload } (ACTION_NAMES), the same object for the page's life. */
export function useActions() {
  return useRequired(ActionsContext, 'useActions');
}

/** { mode, view, setupStep, activeTool, online }. */
export function useSession() {
  return useRequired(SessionContext, 'useSession');
}

/** The workspace store itself (client/workspaceStore.js), for code that reads it when it runs. */
export function useWorkspaceStore() {
  return useRequired(WorkspaceContext, 'useWorkspaceStore');
}

/**
 * `select(snapshot)` of the workspace, re-read on every change; the component re-renders only when the
 * selected value changes (Object.is). Select a field or a value, never a new object or array.
 */
export function useWorkspace(select) {
  const store = useWorkspaceStore();
  const read = () => select(store.getSnapshot());
  return useSyncExternalStore(store.subscribe, read, read);
}

/** { school, subjects, plugins, updates, receiver }. */
export function useAreas() {
  return useRequired(AreasContext, 'useAreas');
}

/** { syncing, lastSync, connection, doSync }. */
export function useSyncStatus() {
  return useRequired(SyncStatusContext, 'useSyncStatus');
}

/**
 * All the page's contexts around `children`: the root and the test helper put a screen into the same
 * nesting. `app` (the older all-in-one context) is optional.
 */
export function AppProviders({ services, actions, session, workspace, areas, syncStatus, app = null, children }) {
  const layers = [
    [SyncStatusContext, syncStatus],
    [AreasContext, areas],
    [WorkspaceContext, workspace],
    [SessionContext, session],
    [ActionsContext, actions],
    [AppStateContext, app],
    [ServicesContext, services],
  ];
  return layers.reduce((inner, [context, value]) => createElement(context.Provider, { value }, inner), children);
}

/** The application context (`AppContext`). */
export function useApp() {
  const app = useContext(AppStateContext);
  if (!app) throw new Error('useApp outside AppStateContext');
  return app;
}

/** A member owned by a later area: a function that rejects with a clear sentence instead of doing nothing. */
export function notAvailable(what) {
  return () => Promise.reject(new Error(`${what}暂不可用。`));
}
