// The custom subjects of one teacher as the application root's hook (the areas' `subjects`).
import { useCallback, useMemo, useSyncExternalStore } from 'react';

import { createSubject, parseCustomSubjects, SUBJECTS_CHANGED_EVENT, subjectsKey, watchSignOut } from './subjects.js';

function readRaw(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/**
 * `teacherId` is the signed-in teacher's id (empty for none: the list of "local").
 * Returns {custom, create(name)}; custom is [] while the stored list cannot be read.
 */
export function useSubjects(teacherId) {
  watchSignOut();
  const key = subjectsKey(teacherId);
  const subscribe = useCallback(
    (changed) => {
      // Other windows report through the storage event (a null key: storage cleared); this one through
      // the window event of a successful add.
      const onStorage = (event) => {
        if (event.key === key || event.key === null) changed();
      };
      const onChanged = (event) => {
        if (event.detail === key) changed();
      };
      window.addEventListener('storage', onStorage);
      window.addEventListener(SUBJECTS_CHANGED_EVENT, onChanged);
      return () => {
        window.removeEventListener('storage', onStorage);
        window.removeEventListener(SUBJECTS_CHANGED_EVENT, onChanged);
      };
    },
    [key],
  );
  const read = useCallback(() => readRaw(key), [key]);
  const raw = useSyncExternalStore(subscribe, read, read);
  const custom = useMemo(() => {
    try {
      return parseCustomSubjects(raw);
    } catch {
      return [];
    }
  }, [raw]);
  const create = useCallback((name) => createSubject(key, name), [key]);
  return useMemo(() => ({ custom, create }), [custom, create]);
}
