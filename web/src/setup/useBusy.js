// The busy flag of a setup form whose request may outlive it.
import { useCallback, useEffect, useRef, useState } from 'react';

/**
 * Returns { busy, busyRef, setBusy, mounted }: `busyRef` answers a second submit at once, before React has
 * re-rendered; `setBusy` leaves the state alone once the form is gone; `mounted` says whether it still is.
 */
export function useBusy() {
  const [busy, setBusyState] = useState(false);
  const busyRef = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const setBusy = useCallback((value) => {
    busyRef.current = value;
    if (mounted.current) setBusyState(value);
  }, []);

  return { busy, busyRef, setBusy, mounted };
}
