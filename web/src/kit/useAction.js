// One action of a form or dialog at a time, with its busy flag and its failure text.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

/**
 * `const save = useAction(async (...args) => …, describe)` → `{ run, busy, error, setError, reset, isMounted }`.
 * `run(...args)` calls the action at once unless one is still running (then it returns undefined without
 * calling it); it clears `error`, resolves to the action's result, or to undefined when it threw, and then
 * `error` is `describe(thrown)` ('' shows nothing, as for a cancellation). The action may call `setError`
 * itself for a problem found before any request. Nothing is set once the component is gone, and `run`
 * then resolves to undefined whatever the action did: a dialog closed while its request was out stopped
 * waiting for it, so what follows a success (closing, moving on) is not done for it; `isMounted()` tells
 * an action whether its component is still there. The latest action and `describe` given are the ones run.
 */
export function useAction(action, describe = () => '') {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const running = useRef(false);
  const mounted = useRef(false);
  const latest = useRef({ action, describe });
  useLayoutEffect(() => {
    latest.current = { action, describe };
  });
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const run = useCallback(async (...args) => {
    if (running.current) return undefined;
    running.current = true;
    setBusy(true);
    setError('');
    try {
      const result = await latest.current.action(...args);
      return mounted.current ? result : undefined;
    } catch (failure) {
      if (mounted.current) setError(String(latest.current.describe(failure) ?? ''));
      return undefined;
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  }, []);

  const showError = useCallback((value) => {
    if (mounted.current) setError(value);
  }, []);
  const reset = useCallback(() => showError(''), [showError]);
  const isMounted = useCallback(() => mounted.current, []);

  return { run, busy, error, setError: showError, reset, isMounted };
}
