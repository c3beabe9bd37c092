// Web-storage values that several windows change, each change made under an exclusive Web Lock.
// Reading the key inside the lock is not enough: a window's copy of web storage can lag behind another
// window's write (Chromium hands it over asynchronously), so a change would start from a stale value and
// overwrite the other window's. The lock holder therefore notes the text it leaves under the key in
// IndexedDB, whose transactions every window sees in commit order, and the next holder waits until its
// own copy of the key shows that text before the change reads it.

const JOURNAL_DB = 'vellora-locked-stores';
const JOURNAL_STORE = 'latest';
/** How long a holder waits for its copy to catch up; past it, the key was changed outside the locks. */
export const CATCH_UP_LIMIT_MS = 3000;
// Bounds a journal operation that never settles; the store then works without the journal.
const JOURNAL_LIMIT_MS = 5000;
const POLL_MS = 20;

function bounded(promise, fallback) {
  let timer;
  const limit = new Promise((resolve) => {
    timer = setTimeout(() => resolve(fallback), JOURNAL_LIMIT_MS);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

let journalDb = null;

function openJournal() {
  if (journalDb) return journalDb;
  const opening = new Promise((resolve) => {
    let request;
    try {
      request = globalThis.indexedDB?.open(JOURNAL_DB, 1);
    } catch {
      request = undefined;
    }
    if (!request) {
      resolve(null);
      return;
    }
    request.onupgradeneeded = () => request.result.createObjectStore(JOURNAL_STORE);
    request.onsuccess = () => {
      const db = request.result;
      db.onversionchange = () => db.close();
      resolve(db);
    };
    request.onerror = () => resolve(null);
  });
  journalDb = bounded(opening, null);
  return journalDb;
}

function journalRequest(mode, act) {
  return bounded(
    openJournal().then(
      (db) =>
        new Promise((resolve) => {
          if (!db) {
            resolve(undefined);
            return;
          }
          let result;
          try {
            const transaction = db.transaction(JOURNAL_STORE, mode);
            const request = act(transaction.objectStore(JOURNAL_STORE));
            request.onsuccess = () => {
              result = request.result;
            };
            transaction.oncomplete = () => resolve(result);
            transaction.onerror = () => resolve(undefined);
            transaction.onabort = () => resolve(undefined);
          } catch {
            resolve(undefined);
          }
        }),
    ),
    undefined,
  );
}

/** The journal kept in IndexedDB: the last text a lock holder left under each key. */
export const indexedDbJournal = Object.freeze({
  async read(key) {
    const entry = await journalRequest('readonly', (store) => store.get(key));
    return entry !== null && typeof entry === 'object' && 'text' in entry ? entry : undefined;
  },
  async write(key, text) {
    await journalRequest('readwrite', (store) => store.put({ text }, key));
  },
});

const defaults = () => ({
  locks: globalThis.navigator?.locks,
  storage: globalThis.localStorage,
  journal: indexedDbJournal,
  target: globalThis.window,
  catchUpMs: CATCH_UP_LIMIT_MS,
});

function readText(storage, key) {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// Resolves once this window's copy of `key` reads `expected`, or when the limit has passed.
function catchUp(key, expected, { storage, target, catchUpMs }) {
  if (readText(storage, key) === expected) return Promise.resolve();
  return new Promise((resolve) => {
    const check = () => {
      if (readText(storage, key) === expected) finish();
    };
    const poll = setInterval(check, POLL_MS);
    const limit = setTimeout(() => finish(), catchUpMs);
    function finish() {
      clearInterval(poll);
      clearTimeout(limit);
      target?.removeEventListener?.('storage', check);
      resolve();
    }
    target?.addEventListener?.('storage', check);
  });
}

/** Whether the Web Locks this store needs are there. */
export function hasWebLocks(options = {}) {
  const locks = options.locks ?? defaults().locks;
  return Boolean(locks && typeof locks.request === 'function');
}

/**
 * Runs `body` under the exclusive lock `lockName`, once this window's copy of `key` shows the last text a
 * holder of the lock left there; `body` reads and writes the key itself. Resolves or fails as `body`
 * does. The caller checks `hasWebLocks` first.
 */
export function withLockedStore(lockName, key, body, options = {}) {
  const settings = { ...defaults(), ...options };
  return settings.locks.request(lockName, { mode: 'exclusive' }, async () => {
    const last = await settings.journal.read(key);
    if (last !== undefined) await catchUp(key, last.text, settings);
    try {
      return await body();
    } finally {
      await settings.journal.write(key, readText(settings.storage, key));
    }
  });
}

/**
 * Notes, under the lock, the text this window now has under `key` after changing it outside the lock
 * (a removal at sign-out), so that the next holder does not wait for the text that was there before.
 */
export function noteLockedStore(lockName, key, options = {}) {
  const settings = { ...defaults(), ...options };
  if (!hasWebLocks(settings)) return Promise.resolve();
  return settings.locks.request(lockName, { mode: 'exclusive' }, () =>
    settings.journal.write(key, readText(settings.storage, key)),
  );
}
