// Small value checks and readings of outside values, shared by the page's modules.

/** The value when it is an array, else an empty one. */
export function list(value) {
  return Array.isArray(value) ? value : [];
}

/**
 * The value as text, not trimmed: a string as it is, a finite number or a boolean as its text, anything
 * else (null, objects, lists) ''. It never calls String() on an object, whose own toString may
 * throw or make "[object Object]", so an answer holding an object where a text belongs shows nothing.
 */
export function text(value) {
  if (typeof value === 'string') return value;
  if ((typeof value === 'number' && Number.isFinite(value)) || typeof value === 'boolean') return String(value);
  return '';
}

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
