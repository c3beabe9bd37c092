// The React contexts of the page, each for one concern that changes apart: the services made once at
// boot, the actions (one stable object for the page's life), the session (role, view, setup step, tool,
// online), the workspace store, the areas' hooks (school, subjects, tools, updates, call receiver) and the
// sync status. A component reads only the contexts it needs, so one that only calls setters never
// re-renders when the workspace or the session changes. Nothing here is a module singleton.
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

/** { school, subjects, plugins, updates, receiver } (receiver: the classroom's call receiver store, else null). */
export function useAreas() {
  return useRequired(AreasContext, 'useAreas');
}

/** { syncing, lastSync, connection, doSync }. */
export function useSyncStatus() {
  return useRequired(SyncStatusContext, 'useSyncStatus');
}

/** All the page's contexts around `children`: the root and the test helper put a screen into the same nesting. */
export function AppProviders({ services, actions, session, workspace, areas, syncStatus, children }) {
  const layers = [
    [SyncStatusContext, syncStatus],
    [AreasContext, areas],
    [WorkspaceContext, workspace],
    [SessionContext, session],
    [ActionsContext, actions],
    [ServicesContext, services],
  ];
  return layers.reduce((inner, [context, value]) => createElement(context.Provider, { value }, inner), children);
}

/** A member owned by a later area: a function that rejects with a clear sentence instead of doing nothing. */
export function notAvailable(what) {
  return () => Promise.reject(new Error(`${what}暂不可用。`));
}
