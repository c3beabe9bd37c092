// The teacher's own subjects on this computer: a JSON list in web storage per teacher, added to under a
// cross-window Web Lock (the shared locked store) so that two windows adding at once both keep their subject.
import { codePointLength } from '../client/codePoints.js';
import { hasWebLocks, noteLockedStore, withLockedStore } from '../client/lockedStore.js';
import { SIGNED_OUT_EVENT } from '../client/runtime.js';
import { STORAGE_KEYS } from '../client/storage.js';
import { text } from '../client/values.js';
import { SUBJECT_TEXT } from './texts.js';

export const BUILT_IN_SUBJECTS = Object.freeze(['语文', '数学', '外语']);
export const SUBJECTS_KEY_PREFIX = STORAGE_KEYS.subjectsPrefix;
export const SUBJECTS_LOCK_PREFIX = 'vellora-subjects:';
export const SUBJECTS_CHANGED_EVENT = 'vellora-subjects-changed';
/** Longest subject name, in characters (code points). */
export const MAX_SUBJECT_LENGTH = 30;

/** The storage key of a teacher's list; "local" without a signed-in teacher. */
export function subjectsKey(teacherId) {
  const id = teacherId == null || teacherId === '' ? 'local' : String(teacherId);
  return SUBJECTS_KEY_PREFIX + encodeURIComponent(id);
}

export const subjectsLockName = (key) => SUBJECTS_LOCK_PREFIX + key;

/** The stored list as read: duplicates (first kept) and built-in names dropped. Fails when unreadable. */
export function parseCustomSubjects(text) {
  if (text == null || text === '') return [];
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(SUBJECT_TEXT.unreadable);
  }
  if (!Array.isArray(value) || value.some((name) => typeof name !== 'string' || name.trim() === '')) {
    throw new Error(SUBJECT_TEXT.unreadable);
  }
  const seen = new Set(BUILT_IN_SUBJECTS);
  const names = [];
  for (const name of value) {
    if (seen.has(name)) continue;
    seen.add(name);
    names.push(name);
  }
  return names;
}

/** The stored list, or [] when it cannot be read (the stored text is left as it is). */
export function readCustomSubjects(key) {
  try {
    return parseCustomSubjects(globalThis.localStorage?.getItem(key) ?? null);
  } catch {
    return [];
  }
}

/** NFKC, trimmed, every run of white space one blank. */
export function normaliseSubjectName(name) {
  return text(name).normalize('NFKC').trim().replace(/\s+/g, ' ');
}

const comparable = (name) => name.normalize('NFKC').trim().toLocaleLowerCase();

/** Adds `name` to the list under `key`; resolves to the stored name or fails with the rule's sentence. */
export async function createSubject(key, name) {
  const subject = normaliseSubjectName(name);
  if (subject === '') throw new Error(SUBJECT_TEXT.emptyName);
  if (codePointLength(subject) > MAX_SUBJECT_LENGTH) throw new Error(SUBJECT_TEXT.tooLong);
  if (subject === SUBJECT_TEXT.allSubjects) throw new Error(SUBJECT_TEXT.notSpecific);
  if (!hasWebLocks()) throw new Error(SUBJECT_TEXT.noLocks);

  return withLockedStore(subjectsLockName(key), key, async () => {
    let stored;
    try {
      stored = parseCustomSubjects(globalThis.localStorage.getItem(key));
    } catch {
      throw new Error(SUBJECT_TEXT.unreadableNotSaved);
    }
    const wanted = subject.toLocaleLowerCase();
    if ([...BUILT_IN_SUBJECTS, ...stored].some((existing) => comparable(existing) === wanted)) {
      throw new Error(SUBJECT_TEXT.exists);
    }
    try {
      globalThis.localStorage.setItem(key, JSON.stringify([...stored, subject]));
    } catch {
      throw new Error(SUBJECT_TEXT.notSaved);
    }
    window.dispatchEvent(new CustomEvent(SUBJECTS_CHANGED_EVENT, { detail: key }));
    return subject;
  });
}

let watchingSignOut = false;

/**
 * The sign-out removes the teacher's list outside the lock; the removal is noted for the lock's next
 * holder, which would otherwise wait for the list that was there before.
 */
export function watchSignOut(target = globalThis.window) {
  if (watchingSignOut || !target?.addEventListener) return;
  watchingSignOut = true;
  target.addEventListener(SIGNED_OUT_EVENT, (event) => {
    const teacherId = event?.detail?.teacherId;
    if (typeof teacherId !== 'string' || teacherId === '') return;
    const key = subjectsKey(teacherId);
    noteLockedStore(subjectsLockName(key), key).catch(() => {});
  });
}
