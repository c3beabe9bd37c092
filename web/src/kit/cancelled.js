// How the kit's confirmations tell a cancellation when their caller gives no `describeFailure`. The kit may
// import nothing of the client, so it reads the same marks as the client's `isCancelled` (client/errors.js),
// which is the rule: an error named "AbortError", the code "REQUEST_CANCELLED" or "UPLOAD_CANCELLED", or
// "EVENT_WAIT_CANCELLED" as the failure's text (a string, or an error's message). A test holds the two to
// the same answers.

const CANCELLED_CODES = new Set(['REQUEST_CANCELLED', 'UPLOAD_CANCELLED']);
const CANCELLED_TEXT = 'EVENT_WAIT_CANCELLED';

/** True for a failure that marks a stopped request (nothing to show). */
export function looksCancelled(failure) {
  if (typeof failure === 'string') return failure === CANCELLED_TEXT;
  if (!failure || typeof failure !== 'object') return false;
  if (failure.name === 'AbortError' || CANCELLED_CODES.has(failure.code)) return true;
  return failure.message === CANCELLED_TEXT;
}
