// One idempotency key per form: made when the form first shows, replaced only when its content changes,
// so submitting the same form again repeats the key.
import { useCallback, useRef } from 'react';
import { newUuid } from '../client/uuid.js';

/** Returns [current key getter, renew]. */
export function useFormKey() {
  const key = useRef('');
  if (key.current === '') key.current = newUuid();
  const current = useCallback(() => key.current, []);
  const renew = useCallback(() => {
    key.current = newUuid();
  }, []);
  return [current, renew];
}
