// Small value checks shared by the client modules.

/** A non-null object that is not an array (a JSON record). */
export function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/**
 * The text of a failure: a string as it is, an error's message, else the value as text ("" for nothing).
 * Native failures arrive as plain strings, page failures as Error objects.
 */
export function failureText(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return failure == null ? '' : String(failure);
}
