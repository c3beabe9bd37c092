// The parts of keeping in step that only one role uses, loaded on first use so the other role's first
// load does not carry them: the teacher's event stream, the classroom's long-poll loop and the
// classroom's download queue. `preloadRoleParts(mode)` starts loading a role's parts early (the root at
// start; tests before their first render, with no role for both).
const LOADERS = Object.freeze({
  teacherEvents: () => import('./teacherEvents.js'),
  classroomEvents: () => import('./classroomEvents.js'),
  downloadQueue: () => import('./queue.js'),
});

const ROLE_PARTS = Object.freeze({ teacher: ['teacherEvents'], classroom: ['classroomEvents', 'downloadQueue'] });

const loaded = new Map();
const loading = new Map();

/** The part's module once it has loaded, else null. */
export function loadedPart(name) {
  return loaded.get(name) ?? null;
}

/** Resolves with the part's module, loading it once; a failed load is tried again at the next call. */
export function loadPart(name) {
  if (loaded.has(name)) return Promise.resolve(loaded.get(name));
  if (!loading.has(name)) {
    const promise = LOADERS[name]().then(
      (module) => {
        loaded.set(name, module);
        loading.delete(name);
        return module;
      },
      (failure) => {
        loading.delete(name);
        throw failure;
      },
    );
    loading.set(name, promise);
  }
  return loading.get(name);
}

/** Loads the parts of `mode` ('teacher' or 'classroom'), or of both roles without one. */
export function preloadRoleParts(mode) {
  const names = Object.hasOwn(ROLE_PARTS, mode) ? ROLE_PARTS[mode] : Object.keys(LOADERS);
  return Promise.all(names.map(loadPart));
}
