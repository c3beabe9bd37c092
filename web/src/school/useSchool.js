// The school store as the application root's hook: the store is made once at boot (school/store.js
// createSchoolStore); this hook follows its state and hands screens the operations with it (the areas'
// member `school`).
import { useEffect, useMemo, useSyncExternalStore } from 'react';

import { STORAGE_KEYS } from '../client/workspace.js';

/** `store`: the school store. Returns the operations and the state, a new object after each change. */
export function useSchool(store) {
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
