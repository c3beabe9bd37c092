// How a failure reaches the teacher: the error's own message, a fixed fallback when it has none, and
// nothing at all for a cancellation.
const CANCELLED = new Set(['REQUEST_CANCELLED', 'UPLOAD_CANCELLED']);

export function isCancelled(failure) {
  return Boolean(failure) && typeof failure === 'object' && (failure.name === 'AbortError' || CANCELLED.has(failure.code));
}

/** The text to show for a failure; '' for a cancellation. */
export function failureMessage(failure, fallback = '') {
  if (isCancelled(failure)) return '';
  const message = failure instanceof Error ? failure.message : failure == null ? '' : String(failure);
  return message || fallback;
}
