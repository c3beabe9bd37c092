// The classroom's call receiver, loaded on first use. `LazyReceiverHost` draws it; once loaded it draws
// at once (the load answers synchronously), so a start with the part preloaded shows the same frame.
import { lazy } from 'react';

let loaded = null;
let loading = null;

/** Loads the receiver's module once; resolves with it. */
export function loadReceiverHost() {
  if (loaded) return Promise.resolve(loaded);
  loading ??= import('./ReceiverHost.jsx').then(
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

export const LazyReceiverHost = lazy(() => {
  const component = (module) => ({ default: module.ReceiverHost });
  // An answer already there is given at once, so drawing it does not wait for a turn.
  if (loaded) return { then: (resolve) => resolve(component(loaded)) };
  return loadReceiverHost().then(component);
});
