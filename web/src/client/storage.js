// JSON values in web storage. Reads never fail (absent, null, unreadable or unparsable values give the
// default) and writes never fail (quota or unavailable storage is ignored).
import { isPlainObject } from './values.js';

export { isPlainObject };

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/**
 * Reads `key` as JSON. When `accept` is given, a value it refuses also gives the default, so a stored
 * value of the wrong shape never reaches a screen.
 */
export function readStoredJson(key, fallback, accept) {
  try {
    const raw = storage()?.getItem(key);
    if (raw == null) return fallback;
    const value = JSON.parse(raw);
    if (value === null) return fallback;
    if (typeof accept === 'function' && !accept(value)) return fallback;
    return value;
  } catch {
    return fallback;
  }
}

export function writeStoredJson(key, value) {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // Storage full or unavailable: the value is simply not kept.
  }
}

export function removeStored(key) {
  try {
    storage()?.removeItem(key);
  } catch {
    // Nothing to undo.
  }
}


/** Lists of records: entries that are not objects are dropped instead of reaching a screen. */
export function recordList(value) {
  return Array.isArray(value) ? value.filter(isPlainObject) : null;
}
