// The page's side of the software update: a small state machine over the shell's self-update plug-in.
// It checks the feed in the background, downloads a newer signed package while the user works and
// installs it on request or when the window closes. Only a package whose download (which includes the
// plug-in's signature check) succeeded is ever offered for installation.
import { APP_VERSION } from '../client/config.js';
import { readStoredJson } from '../client/storage.js';
import { failureText, isPlainObject, text } from '../client/values.js';
import { checkForUpdate, confirmDialog } from './shell.js';
import { UPDATE_ERROR_TEXTS, UPDATE_TEXTS } from './texts.js';

export { APP_VERSION };

export const PREFERENCES_KEY = 'vq-desktop-update-preferences';
export const FIRST_CHECK_DELAY_MS = 10_000;
export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const ERROR_RETRY_MS = 15 * 60 * 1000;
export const NETWORK_RETRY_MS = 3_000;
export const PROGRESS_INTERVAL_MS = 500;
export const NOTES_LIMIT = 12_000;

const PREFERENCE_KEYS = Object.freeze(['autoCheck', 'autoDownload', 'autoInstall']);
// Not shown: the hook turns every refused action into its own text.
const BUSY_REFUSAL = 'the application is busy; install later';

/** Each preference is on unless stored as exactly false. */
export function preferencesOf(value) {
  const stored = isPlainObject(value) ? value : {};
  return {
    autoCheck: !(Object.hasOwn(stored, 'autoCheck') && stored.autoCheck === false),
    autoDownload: !(Object.hasOwn(stored, 'autoDownload') && stored.autoDownload === false),
    autoInstall: !(Object.hasOwn(stored, 'autoInstall') && stored.autoInstall === false),
  };
}

// The one writer of the preference key. A failed write fails the call (unlike the page's other stores).
const browserPreferenceStore = Object.freeze({
  read: () => readStoredJson(PREFERENCES_KEY, null),
  write(preferences) {
    globalThis.localStorage.setItem(PREFERENCES_KEY, JSON.stringify(preferences));
  },
});

function isByteCount(value) {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0;
}

/** Release notes as plain text: every "<…>" removed, then cut to 12,000 characters. */
export function releaseNotesText(notes) {
  const plain = text(notes).replace(/<[^>]*>/g, '');
  if (plain.length <= NOTES_LIMIT) return plain;
  // By code points, so a character outside the basic plane is never split in half.
  return Array.from(plain).slice(0, NOTES_LIMIT).join('');
}

/** The manifest's "size", else the first platform entry with a numeric size, else 0. */
export function manifestSize(manifest) {
  if (!isPlainObject(manifest)) return 0;
  if (isByteCount(manifest.size)) return manifest.size;
  if (isPlainObject(manifest.platforms)) {
    for (const entry of Object.values(manifest.platforms)) {
      if (isPlainObject(entry) && isByteCount(entry.size)) return entry.size;
    }
  }
  return 0;
}

/** The `ReleaseInfo` of an update handle. */
export function releaseInfoOf(handle) {
  return {
    version: text(handle?.version),
    notes: releaseNotesText(handle?.notes),
    date: typeof handle?.date === 'string' && handle.date !== '' ? handle.date : null,
    size: manifestSize(handle?.rawJson),
  };
}

const ERROR_RULES = [
  [['signature', 'verify', 'public key', 'format'], UPDATE_ERROR_TEXTS.signature],
  [['space', 'disk', 'os error 112'], UPDATE_ERROR_TEXTS.disk],
  [['404', 'not found', 'status code 404'], UPDATE_ERROR_TEXTS.notFound],
  [['network', 'connect', 'timeout', 'timed out', 'dns', 'offline', 'request'], UPDATE_ERROR_TEXTS.network],
];

/** One of the five failure texts for a failure (or its message); the first matching rule wins. */
export function classifyUpdateError(failure) {
  const lowered = failureText(failure).toLowerCase();
  for (const [words, message] of ERROR_RULES) {
    if (words.some((word) => lowered.includes(word))) return message;
  }
  return UPDATE_ERROR_TEXTS.other;
}

function copyOf(value) {
  if (Array.isArray(value)) return value.map(copyOf);
  if (value && typeof value === 'object') {
    const copy = {};
    for (const [key, entry] of Object.entries(value)) copy[key] = copyOf(entry);
    return copy;
  }
  return value;
}

/**
 * platform: {check() -> Promise of an update handle or null, confirm({title, message, okLabel,
 * cancelLabel}) -> Promise of boolean}. An update handle: {version, date, notes, rawJson,
 * download(onEvent) -> Promise, install() -> Promise}. store: the preference store {read, write}.
 */
export class DesktopUpdateClient {
  #state;
  #platform;
  #store;
  #now;
  #handle = null;
  #operation = null;
  #busy = false;
  #stopped = false;
  #timer = null;
  #listeners = new Set();

  constructor({ version = APP_VERSION, platform, store = browserPreferenceStore, now = () => Date.now() } = {}) {
    this.#platform = platform;
    this.#store = store;
    this.#now = now;
    let stored = null;
    try {
      stored = store.read();
    } catch {
      stored = null;
    }
    this.#state = {
      kind: 'desktop',
      currentVersion: version,
      status: 'idle',
      message: '',
      preferences: preferencesOf(stored),
      release: null,
      progress: null,
      checkedAt: null,
    };
  }

  snapshot() {
    return copyOf(this.#state);
  }

  async getState() {
    return this.snapshot();
  }

  subscribe(listener) {
    const entry = (state) => listener(state);
    this.#listeners.add(entry);
    return () => {
      this.#listeners.delete(entry);
    };
  }

  start() {
    this.#stopped = false;
    this.#schedule(FIRST_CHECK_DELAY_MS);
  }

  stop() {
    this.#stopped = true;
    this.#clearTimer();
  }

  async check() {
    const { status } = this.#state;
    if (this.#operation || status === 'downloaded' || status === 'installing') return this.snapshot();
    this.#operation = 'check';
    this.#set({ status: 'checking', message: '', progress: null, release: null });
    let downloadNext = false;
    try {
      const handle = await this.#platform.check();
      if (!handle) {
        this.#handle = null;
        this.#set({ status: 'latest', checkedAt: this.#now(), release: null });
      } else {
        const release = releaseInfoOf(handle);
        this.#handle = handle;
        this.#set({ status: 'available', checkedAt: this.#now(), release });
        downloadNext = this.#state.preferences.autoDownload;
      }
    } catch (failure) {
      this.#handle = null;
      this.#set({ status: 'error', message: classifyUpdateError(failure) });
    }
    this.#operation = null;
    this.#rescheduleAfterOperation();
    if (downloadNext && !this.#stopped) return this.download();
    return this.snapshot();
  }

  async download() {
    const { status, release } = this.#state;
    const handle = this.#handle;
    if (!handle || this.#operation || (status !== 'available' && status !== 'error')) return this.snapshot();
    const releaseSize = release?.size ?? 0;
    this.#operation = 'download';
    this.#set({
      status: 'downloading',
      message: '',
      progress: { percent: 0, transferred: 0, total: releaseSize, bytesPerSecond: 0 },
    });

    let count = 0;
    let total = releaseSize;
    let speed = 0;
    let sampleAt = this.#now();
    let sampleCount = 0;
    const report = (percent = total > 0 ? Math.min(100, (count * 100) / total) : 0) => {
      this.#set({ progress: { percent, transferred: count, total, bytesPerSecond: speed } });
    };
    const onEvent = (message) => {
      // Messages that arrive after this download ended change nothing.
      if (this.#operation !== 'download' || this.#handle !== handle || !isPlainObject(message)) return;
      const data = isPlainObject(message.data) ? message.data : {};
      if (message.event === 'Started') {
        total = isByteCount(data.contentLength) && data.contentLength > 0 ? data.contentLength : releaseSize;
        count = 0;
        sampleAt = this.#now();
        sampleCount = 0;
        report();
      } else if (message.event === 'Progress') {
        if (isByteCount(data.chunkLength)) count += data.chunkLength;
        const at = this.#now();
        const elapsed = at - sampleAt;
        if (elapsed < PROGRESS_INTERVAL_MS) return;
        speed = Math.round(((count - sampleCount) * 1000) / elapsed);
        sampleAt = at;
        sampleCount = count;
        report();
      } else if (message.event === 'Finished') {
        report(100);
      }
    };

    try {
      await handle.download(onEvent);
      this.#set({ status: 'downloaded', progress: null, message: '' });
    } catch (failure) {
      this.#set({ status: 'error', progress: null, message: classifyUpdateError(failure) });
    }
    this.#operation = null;
    this.#rescheduleAfterOperation();
    return this.snapshot();
  }

  async install() {
    const handle = this.#handle;
    if (this.#state.status !== 'downloaded' || !handle || this.#operation) return this.snapshot();
    if (this.#busy) throw new Error(BUSY_REFUSAL);
    this.#operation = 'install';
    try {
      const confirmed = await this.#platform.confirm({
        title: UPDATE_TEXTS.confirmTitle,
        message: UPDATE_TEXTS.confirmMessage,
        okLabel: UPDATE_TEXTS.confirmButton,
        cancelLabel: UPDATE_TEXTS.laterButton,
      });
      if (!confirmed) return this.snapshot();
      if (this.#busy) {
        this.#set({ message: UPDATE_TEXTS.becameBusy });
        return this.snapshot();
      }
      this.#set({ status: 'installing', message: '' });
      try {
        await handle.install();
      } catch (failure) {
        this.#set({ status: 'downloaded', message: failureText(failure) || UPDATE_TEXTS.installFailed });
      }
      return this.snapshot();
    } finally {
      this.#operation = null;
    }
  }

  setPreferences(patch) {
    const valid =
      isPlainObject(patch) &&
      Object.keys(patch).every((key) => PREFERENCE_KEYS.includes(key) && typeof patch[key] === 'boolean');
    if (!valid) throw new Error(UPDATE_TEXTS.invalidPreferences);
    const current = this.#state.preferences;
    const next = {
      autoCheck: Object.hasOwn(patch, 'autoCheck') ? patch.autoCheck : current.autoCheck,
      autoDownload: Object.hasOwn(patch, 'autoDownload') ? patch.autoDownload : current.autoDownload,
      autoInstall: Object.hasOwn(patch, 'autoInstall') ? patch.autoInstall : current.autoInstall,
    };
    this.#store.write(next);
    this.#set({ preferences: next });
    this.#schedule();
    if (next.autoDownload && !this.#operation && this.#state.status === 'available') void this.download();
    return this.snapshot();
  }

  setBusy(flag) {
    this.#busy = Boolean(flag);
    return this.snapshot();
  }

  networkRestored() {
    const { status, preferences } = this.#state;
    if (preferences.autoCheck && (status === 'error' || status === 'idle')) this.#schedule(NETWORK_RETRY_MS);
  }

  shouldInstallOnExit() {
    return (
      this.#state.preferences.autoInstall &&
      !this.#busy &&
      !this.#operation &&
      this.#state.status === 'downloaded' &&
      Boolean(this.#handle)
    );
  }

  /** True when the installer was started (the program then ends). */
  async installOnExit() {
    if (!this.shouldInstallOnExit()) return false;
    const handle = this.#handle;
    this.#operation = 'install';
    this.#set({ status: 'installing', message: '' });
    try {
      await handle.install();
      return true;
    } catch (failure) {
      this.#set({ status: 'downloaded', message: failureText(failure) || UPDATE_TEXTS.installOnExitFailed });
      return false;
    } finally {
      this.#operation = null;
    }
  }

  #set(patch) {
    this.#state = { ...this.#state, ...patch };
    for (const listener of Array.from(this.#listeners)) {
      try {
        listener(copyOf(this.#state));
      } catch {
        // One listener's fault does not keep the others from the state.
      }
    }
  }

  #clearTimer() {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #schedule(delay = CHECK_INTERVAL_MS) {
    this.#clearTimer();
    const { status, preferences } = this.#state;
    if (this.#stopped || !preferences.autoCheck || status === 'downloaded' || status === 'installing') return;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.check().catch(() => {});
    }, delay);
  }

  #rescheduleAfterOperation() {
    this.#schedule(this.#state.status === 'error' ? ERROR_RETRY_MS : CHECK_INTERVAL_MS);
  }
}

/**
 * The close-request handler: installs a downloaded update when that may happen now, else lets the window
 * close. Answers true when it took the close over; it then closes the window itself unless the installer
 * started (which ends the program).
 */
export async function handleCloseRequest(client, event, close) {
  let install = false;
  try {
    install = client.shouldInstallOnExit();
  } catch {
    install = false;
  }
  if (!install) return false;
  event?.preventDefault?.();
  let started = false;
  try {
    started = (await client.installOnExit()) === true;
  } catch {
    started = false;
  }
  if (!started) {
    try {
      await close();
    } catch {
      // The window is closing anyway; nothing is left to report to.
    }
  }
  return true;
}

/** The page's one update client, over the shell's self-update plug-in and its confirmation dialog. */
export function createUpdateClient(options = {}) {
  return new DesktopUpdateClient({
    version: APP_VERSION,
    platform: { check: checkForUpdate, confirm: confirmDialog },
    ...options,
  });
}
