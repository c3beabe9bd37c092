// One idempotency key per form: made when the form first shows, replaced only when its content changes,
// so submitting the same form again repeats the key.
import { useCallback, useRef, useState } from 'react';

/** A version 4 UUID from the web view's random source. */
function randomKey() {
  return globalThis.crypto.randomUUID();
}

/** Returns [current key getter, renew]; `makeKey` makes each key (a random UUID by default). */
export function useFormKey(makeKey = randomKey) {
  const [first] = useState(makeKey);
  const key = useRef(first);
  const current = useCallback(() => key.current, []);
  const renew = useCallback(() => {
    key.current = makeKey();
  }, [makeKey]);
  return [current, renew];
}
