// JSON values in web storage. Reads never fail (absent, null, unreadable or unparsable values give the
// default) and writes never fail (quota or unavailable storage is ignored).
import { isPlainObject } from './values.js';

export { isPlainObject };

/** The page's keys in web storage. */
export const STORAGE_KEYS = Object.freeze({
  mode: 'vq-mode',
  profile: 'vq-profile',
  classes: 'vq-classes',
  files: 'vq-files',
  classroom: 'vq-classroom',
  schoolCache: 'vq-remote-school-cache',
  school: 'vq-school-v1',
  cacheLimit: 'vq-cache-limit',
  plugins: 'vq-plugins-v1',
  subjectsPrefix: 'vq-subjects-v1:',
  // The classroom's speech switch of the call receiver: "true" or "false".
  speechSwitch: 'vq-speech-enabled',
});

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
