// The two React contexts every screen reads: the services made once at boot, and the application context
// (`AppContext`) the root builds from slices that change apart. Screens receive the application context as
// their prop `app` (the frame passes it on) or read it with `useApp()`; nothing here is a module singleton.
import { createContext, useContext } from 'react';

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

export const ServicesContext = createContext(/** @type {Services|null} */ (null));
export const AppStateContext = createContext(/** @type {AppContext|null} */ (null));

/** The services of this page; fails loudly when a component is rendered outside the root or a test helper. */
export function useServices() {
  const services = useContext(ServicesContext);
  if (!services) throw new Error('useServices outside ServicesContext');
  return services;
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
