// How the kit's confirmations tell a cancellation when their caller gives no `describeFailure`. The kit
// cannot ask the client, so it reads the marks every cancellation of the page carries: an AbortError, an
// error code ending in "_CANCELLED", or the long poll's "EVENT_WAIT_CANCELLED" text. The client's
// `isCancelled` is the rule itself; a test keeps the two in step.

const CANCELLED_TEXT = 'EVENT_WAIT_CANCELLED';

/** True for a failure that marks a stopped request (nothing to show). */
export function looksCancelled(failure) {
  if (typeof failure === 'string') return failure === CANCELLED_TEXT;
  if (!failure || typeof failure !== 'object') return false;
  if (failure.name === 'AbortError') return true;
  if (typeof failure.code === 'string' && failure.code.endsWith('_CANCELLED')) return true;
  return failure.message === CANCELLED_TEXT;
}
