// What the root keeps in web storage and takes back from it: the start values, the writes after each
// change, and the values other windows write (storage events). Every value read back is shape-checked,
// and the classroom's three secrets are never written nor taken from storage.
import { isPlainObject, readStoredJson, writeStoredJson } from '../client/storage.js';
import { STORAGE_KEYS } from '../client/workspace.js';
import { LOCAL_PROFILE } from './startState.js';

/** The classroom record's fields that live in memory only. */
export const CLASSROOM_SECRETS = Object.freeze(['joinPassword', 'adminPassword', 'recoveryCode']);

const MODES = new Set(['teacher', 'classroom']);

export const isMode = (value) => MODES.has(value);

/** A list whose every element is a record; anything else is refused as a whole. */
export const isRecordList = (value) => Array.isArray(value) && value.every(isPlainObject);

/**
 * The teacher whose custom subjects are shown: empty (the list of "local") on the classroom and while
 * no teacher is signed in, which the start profile's placeholder id stands for.
 */
export function subjectsTeacherId(mode, profile) {
  const id = typeof profile?.id === 'string' ? profile.id : '';
  return mode === 'teacher' && id !== LOCAL_PROFILE.id ? id : '';
}

/** The classroom record without its secrets (null stays null). */
export function withoutSecrets(classroom) {
  if (!isPlainObject(classroom)) return null;
  const kept = { ...classroom };
  for (const key of CLASSROOM_SECRETS) delete kept[key];
  return kept;
}

/** The stored values read once when the page loads (before the runtime exists). */
export function readPageLoadValues() {
  return {
    mode: readStoredJson(STORAGE_KEYS.mode, null, isMode),
    classroom: withoutSecrets(readStoredJson(STORAGE_KEYS.classroom, null, isPlainObject)),
  };
}

/** The stored values read when the root first mounts. */
export function readMountValues() {
  return {
    classes: readStoredJson(STORAGE_KEYS.classes, null, isRecordList),
    files: readStoredJson(STORAGE_KEYS.files, null, isRecordList),
    profile: readStoredJson(STORAGE_KEYS.profile, null, isPlainObject),
  };
}

export const persist = {
  files: (files) => writeStoredJson(STORAGE_KEYS.files, files),
  classes: (classes) => writeStoredJson(STORAGE_KEYS.classes, classes),
  profile: (profile) => writeStoredJson(STORAGE_KEYS.profile, profile),
  classroom: (classroom) => {
    if (classroom) writeStoredJson(STORAGE_KEYS.classroom, withoutSecrets(classroom));
  },
  mode: (mode) => writeStoredJson(STORAGE_KEYS.mode, mode),
};

/**
 * What a storage event written by another window means for this root: {classes}, {profile} or
 * {classroom}, or null when it is none of ours, unparsable, of the wrong shape, or (for the classroom)
 * about another class than the one shown here.
 */
export function readStorageEvent(event, currentClassroomId) {
  const key = event?.key;
  const text = event?.newValue;
  if (typeof text !== 'string') return null;
  if (key !== STORAGE_KEYS.classes && key !== STORAGE_KEYS.profile && key !== STORAGE_KEYS.classroom) return null;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (key === STORAGE_KEYS.classes) return isRecordList(value) ? { classes: value } : null;
  if (key === STORAGE_KEYS.profile) return isPlainObject(value) ? { profile: value } : null;
  if (!isPlainObject(value) || !currentClassroomId || value.id !== currentClassroomId) return null;
  return { classroom: withoutSecrets(value) };
}
