// How the setup screens read a failure: the message as given, nothing for a cancellation.

export function isCancelled(failure) {
  return Boolean(
    failure &&
      typeof failure === 'object' &&
      (failure.name === 'AbortError' || failure.code === 'REQUEST_CANCELLED' || failure.code === 'UPLOAD_CANCELLED'),
  );
}

/** The failure's message, or `fallback` when it has none. */
export function failureMessage(failure, fallback) {
  const message = typeof failure === 'string' ? failure : failure?.message;
  return typeof message === 'string' && message !== '' ? message : fallback;
}
