// The page's workspace as an external store: the bound classroom, the classes, the active class, the
// courseware items, the cache entries and the teacher profile. Made once at boot; React reads it through
// `useSyncExternalStore` (frame/context.js `useWorkspace`), code without React through `getSnapshot`.
//
// createWorkspaceStore(initial) → { getSnapshot, subscribe, setClassroom, setClasses, setActiveClassId,
//   setFiles, setCacheEntries, setProfile, reset(partial) }
// - The snapshot is a frozen { classroom, classes, activeClassId, files, cacheEntries, profile }; it stays
//   the same object until a field changes, so a reader compares snapshots (or fields) by identity.
// - Each setter takes a value or an updater `(current) => next`; a result equal to the current value
//   (Object.is) changes nothing and tells no subscriber.
// - reset(partial) replaces the fields named in `partial` at once (one change for the subscribers);
//   the fields it does not name keep their values.

export const WORKSPACE_FIELDS = Object.freeze([
  'classroom',
  'classes',
  'activeClassId',
  'files',
  'cacheEntries',
  'profile',
]);

const DEFAULTS = Object.freeze({
  classroom: null,
  classes: [],
  activeClassId: '',
  files: [],
  cacheEntries: [],
  profile: {},
});

function pickFields(source, base) {
  const picked = { ...base };
  for (const field of WORKSPACE_FIELDS) {
    if (source && Object.hasOwn(source, field) && source[field] !== undefined) picked[field] = source[field];
  }
  return picked;
}

export function createWorkspaceStore(initial = {}) {
  let snapshot = Object.freeze(pickFields(initial, DEFAULTS));
  const listeners = new Set();

  function publish(next) {
    snapshot = Object.freeze(next);
    for (const listener of [...listeners]) listener();
  }

  function writer(field) {
    return (next) => {
      const current = snapshot[field];
      const value = typeof next === 'function' ? next(current) : next;
      if (Object.is(value, current)) return;
      publish({ ...snapshot, [field]: value });
    };
  }

  function reset(partial = {}) {
    const next = pickFields(partial, snapshot);
    if (WORKSPACE_FIELDS.every((field) => Object.is(next[field], snapshot[field]))) return;
    publish(next);
  }

  function subscribe(listener) {
    if (typeof listener !== 'function') return () => {};
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  return Object.freeze({
    getSnapshot: () => snapshot,
    subscribe,
    setClassroom: writer('classroom'),
    setClasses: writer('classes'),
    setActiveClassId: writer('activeClassId'),
    setFiles: writer('files'),
    setCacheEntries: writer('cacheEntries'),
    setProfile: writer('profile'),
    reset,
  });
}
