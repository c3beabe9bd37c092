// The school store as the application root's hook: created once, handed to every screen as the
// AppContext member `school`.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { STORAGE_KEYS } from '../client/workspace.js';
import { createSchoolStore } from './store.js';

/**
 * `app` is the AppContext under construction; the store reads its latest members (runtime, mode, api,
 * classes, classroom, setFiles, online) when an operation runs. Returns the state and the operations.
 */
export function useSchool(app) {
  const appRef = useRef(app);
  appRef.current = app;
  const [store] = useState(() =>
    createSchoolStore({ getApp: () => appRef.current, initial: app?.runtime?.school }),
  );
  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);

  useEffect(() => {
    store.open();
    const onStorage = (event) => {
      if (event.key === STORAGE_KEYS.school) store.reopen();
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, [store]);

  return useMemo(() => ({ ...store.operations, state }), [store, state]);
}

export { rosterForClass, isSchoolState, mapCallDelivery, readGuardedStore } from './state.js';
export { createEmptyRoster, createEmptySchool } from './state.js';
