// The one notice of the page: raised by notify, hidden 4,800 ms after it was raised; a newer notice
// replaces it and starts its own time.
import { useCallback, useEffect, useRef, useState } from 'react';

export const TOAST_MS = 4800;

export function useToast() {
  const [toast, setToast] = useState(null);
  const sequence = useRef(0);
  const notify = useCallback((message) => {
    // Time plus a counter: two notices in the same millisecond still differ, so each one is drawn anew.
    sequence.current += 1;
    setToast({ message: message == null ? '' : String(message), key: `${Date.now()}-${sequence.current}` });
  }, []);
  useEffect(() => {
    if (!toast) return undefined;
    const timer = setTimeout(() => setToast((current) => (current === toast ? null : current)), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);
  return { toast, setToast, notify };
}
