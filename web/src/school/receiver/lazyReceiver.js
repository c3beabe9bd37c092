// The classroom's call receiver, loaded on first use, so the teacher's page never loads it. Once loaded,
// `loadedReceiver` gives its module at once, so a start with the part preloaded makes the receiver at
// its first render.

let loaded = null;
let loading = null;

/** Loads the receiver's module once; resolves with it. */
export function loadReceiver() {
  if (loaded) return Promise.resolve(loaded);
  loading ??= import('./callReceiver.js').then(
    (module) => {
      loaded = module;
      return module;
    },
    (failure) => {
      loading = null;
      throw failure;
    },
  );
  return loading;
}

/** The receiver's module when it has loaded, else null. */
export const loadedReceiver = () => loaded;
