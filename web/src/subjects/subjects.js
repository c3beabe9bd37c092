// The teacher's own subjects on this computer: a JSON list in web storage per teacher, added to under a
// cross-window Web Lock so that two windows adding at once both keep their subject.
import { SUBJECT_TEXT } from './texts.js';

export const BUILT_IN_SUBJECTS = Object.freeze(['语文', '数学', '外语']);
export const SUBJECTS_KEY_PREFIX = 'vq-subjects-v1:';
export const SUBJECTS_LOCK_PREFIX = 'vellora-subjects:';
export const SUBJECTS_CHANGED_EVENT = 'vellora-subjects-changed';
/** Longest subject name, counted in UTF-16 code units like the input's maxLength. */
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
  return String(name ?? '')
    .normalize('NFKC')
    .trim()
    .replace(/\s+/g, ' ');
}

const comparable = (name) => name.normalize('NFKC').trim().toLocaleLowerCase();

/** Adds `name` to the list under `key`; resolves to the stored name or fails with the rule's sentence. */
export async function createSubject(key, name) {
  const subject = normaliseSubjectName(name);
  if (subject === '') throw new Error(SUBJECT_TEXT.emptyName);
  if (subject.length > MAX_SUBJECT_LENGTH) throw new Error(SUBJECT_TEXT.tooLong);
  if (subject === SUBJECT_TEXT.allSubjects) throw new Error(SUBJECT_TEXT.notSpecific);
  const locks = typeof navigator === 'undefined' ? undefined : navigator.locks;
  if (!locks || typeof locks.request !== 'function') throw new Error(SUBJECT_TEXT.noLocks);

  return locks.request(subjectsLockName(key), { mode: 'exclusive' }, async () => {
    // Read afresh under the lock: another window may have added a subject meanwhile.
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
    addedHere(key).add(subject);
    window.dispatchEvent(new CustomEvent(SUBJECTS_CHANGED_EVENT, { detail: key }));
    return subject;
  });
}

// The names this window added, per key. A window's copy of web storage can lag behind another window's
// write even inside the lock, so a concurrent add elsewhere may overwrite ours; when another window's
// list arrives without one of them, it is put back (see reconcileSubjects).
const ADDED_HERE = new Map();

let listening = false;

function addedHere(key) {
  if (!listening && typeof window !== 'undefined') {
    listening = true;
    window.addEventListener('storage', (event) => {
      if (event.key === null) forgetAddedSubjects();
      else if (!ADDED_HERE.has(event.key)) return;
      else if (event.newValue === null) forgetAddedSubjects(event.key);
      else reconcileSubjects(event.key).catch(() => {});
    });
    // This window's own sign-out removes the list without a storage event.
    window.addEventListener('vellora-signed-out', () => forgetAddedSubjects());
  }
  if (!ADDED_HERE.has(key)) ADDED_HERE.set(key, new Set());
  return ADDED_HERE.get(key);
}

/** Forgets this window's additions: the list was removed (sign-out) or storage was cleared. */
export function forgetAddedSubjects(key) {
  if (key === undefined) ADDED_HERE.clear();
  else ADDED_HERE.delete(key);
}

/** Puts back, under the lock, the names this window added that another window's write left out. */
export async function reconcileSubjects(key) {
  const mine = ADDED_HERE.get(key);
  const locks = typeof navigator === 'undefined' ? undefined : navigator.locks;
  if (!mine || mine.size === 0 || !locks || typeof locks.request !== 'function') return;
  await locks.request(subjectsLockName(key), { mode: 'exclusive' }, async () => {
    let stored;
    try {
      stored = parseCustomSubjects(globalThis.localStorage.getItem(key));
    } catch {
      return; // an unreadable value is left untouched
    }
    const present = new Set([...BUILT_IN_SUBJECTS, ...stored].map(comparable));
    const missing = [...mine].filter((name) => !present.has(comparable(name)));
    if (missing.length === 0) return;
    try {
      globalThis.localStorage.setItem(key, JSON.stringify([...stored, ...missing]));
    } catch {
      return;
    }
    window.dispatchEvent(new CustomEvent(SUBJECTS_CHANGED_EVENT, { detail: key }));
  });
}
