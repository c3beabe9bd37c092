// The classroom's download queue: which publication to download when (two at a time), making room in the
// cache without touching the files of running downloads, item states from the native progress events, and
// the throttled download receipts to the service. No React here: the root's state arrives through `read()`.
import { collectProtectedVersionIds, joinCacheEntries, publicationKey } from '../frame/helpers.js';
import { SYNC_TEXT } from './texts.js';

export const MAX_ACTIVE_DOWNLOADS = 2;
export const BYTES_PER_GB = 1024 ** 3;
export const DEFAULT_CACHE_LIMIT_GB = 20;
export const RECEIPT_STEP = 20;
export const RECEIPT_INTERVAL_MS = 5000;
export const RECEIPT_MESSAGE_LENGTH = 240;

const AUTO_START = new Set(['queued', 'update', 'offline']);
const ALWAYS_SENT = new Set(['downloaded', 'failed', 'offline', 'paused']);
const REPORTED_PROGRESS = new Set(['downloading', 'verifying', 'paused']);

const text = (value) => (value == null ? '' : String(value));
const list = (value) => (Array.isArray(value) ? value : []);
const wholeBytes = (value) => Math.max(0, Math.floor(Number(value) || 0));
const sumBytes = (entries) => entries.reduce((total, entry) => total + wholeBytes(entry?.sizeBytes), 0);

function messageOf(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string' && failure.message) return failure.message;
  return text(failure);
}

const browserOffline = () => globalThis.navigator?.onLine === false;

/** The cache limit of the bound classroom in whole bytes. */
export function cacheLimitBytes(classroom) {
  const gb = Number(classroom?.cacheLimit);
  return Math.floor((Number.isFinite(gb) && gb > 0 ? gb : DEFAULT_CACHE_LIMIT_GB) * BYTES_PER_GB);
}

/** The version of the item that is shown is the cached one. */
export function isCurrentCached(item) {
  return Boolean(item?.localPath) && Boolean(item?.versionId) && item.cachedVersionId === item.versionId;
}

export function shouldSendReceipt(last, next, { force = false, now = Date.now() } = {}) {
  if (!last) return true;
  if (last.status === 'downloaded') return false;
  if (next.status === last.status && !(next.progress > last.progress)) return false;
  if (force || next.status !== last.status || ALWAYS_SENT.has(next.status)) return true;
  if (next.status === 'downloading' && last.status === 'downloading') {
    return next.progress >= last.progress + RECEIPT_STEP || now - last.reportedAt >= RECEIPT_INTERVAL_MS;
  }
  return true;
}

function roundProgress(value) {
  const number = Number(value);
  return Number.isFinite(number) ? Math.min(100, Math.max(0, Math.round(number))) : 0;
}

function sameFields(a, b) {
  for (const key of Object.keys(b)) if (!Object.is(a[key], b[key])) return false;
  return true;
}

/**
 * deps: runtime, native (the native wrappers), read () → {mode, online, files, classroom, setFiles,
 * setCacheEntries, notify}, now.
 */
export function createDownloadQueue({ runtime, native, read, now = () => Date.now() }) {
  const active = new Set();
  const ledger = new Map();
  const state = () => read();
  const notify = (message) => state().notify?.(message);
  const setFiles = (update) => state().setFiles?.(update);
  const setCacheEntries = (update) => state().setCacheEntries?.(update);
  const isClassroom = () => Boolean(runtime.remote) && state().mode === 'classroom';

  /** Changes every item of `key`; an update that changes nothing keeps the same objects and list. */
  function updateItems(key, change) {
    setFiles((current) => {
      const items = list(current);
      let changed = false;
      const next = items.map((item) => {
        if (publicationKey(item) !== key) return item;
        const fields = typeof change === 'function' ? change(item) : change;
        if (sameFields(item, fields)) return item;
        changed = true;
        return { ...item, ...fields };
      });
      return changed ? next : current;
    });
  }

  // Republishes the list so the auto-start looks again once a download slot is free.
  const publish = () => setFiles((current) => [...list(current)]);

  const currentItem = (key, fallback) => list(state().files).find((item) => publicationKey(item) === key) ?? fallback;

  function sendDownloadReceipt(item, status, progress, errorMessage = '', force = false) {
    if (!isClassroom() || !item?.publicationId || !item?.versionId) return Promise.resolve();
    const p = roundProgress(progress);
    const key = `${item.publicationId}:${item.versionId}`;
    const last = ledger.get(key);
    if (!shouldSendReceipt(last, { status, progress: p }, { force, now: now() })) return last.chain;
    const body = { versionId: item.versionId, status, progress: p };
    if (errorMessage) {
      body.errorCode = 'DOWNLOAD_FAILED';
      // Cut by code points: half a surrogate pair is not valid text for the native side.
      body.errorMessage = Array.from(text(errorMessage)).slice(0, RECEIPT_MESSAGE_LENGTH).join('');
    }
    const previous = last?.chain ?? Promise.resolve();
    const chain = previous
      .then(() => runtime.api.downloadReceipt(item.publicationId, body))
      .then(
        () => undefined,
        () => {
          if (ledger.get(key)?.chain === chain) ledger.delete(key);
        },
      );
    ledger.set(key, { status, progress: p, reportedAt: now(), chain });
    return chain;
  }

  async function makeRoom(item) {
    let entries = list(await native.listCoursewareCache());
    const cached = entries.find((entry) => entry?.versionId === item.versionId) ?? null;
    const limit = cacheLimitBytes(state().classroom);
    const size = wholeBytes(item.sizeBytes);
    if (!cached) {
      const protectedIds = collectProtectedVersionIds([...list(state().files), item], active);
      const kept = entries.filter((entry) => protectedIds.includes(entry?.versionId));
      // A file that cannot fit beside the protected ones must not empty the cache first.
      if (size + sumBytes(kept) > limit) throw new Error(SYNC_TEXT.cacheFull);
      await native.pruneCoursewareCache(Math.max(0, limit - size), protectedIds);
      entries = list(await native.listCoursewareCache());
      const listed = entries;
      setFiles((current) => joinCacheEntries(list(current), listed));
    }
    setCacheEntries(entries);
    if (!cached && sumBytes(entries) + size > limit) throw new Error(SYNC_TEXT.cacheFull);
    return cached;
  }

  async function downloadFile(item) {
    const key = publicationKey(item);
    if (!isClassroom() || !key || active.has(key)) return;
    if (!state().online || browserOffline()) {
      updateItems(key, { status: 'offline' });
      return;
    }
    if (active.size >= MAX_ACTIVE_DOWNLOADS) {
      updateItems(key, { status: 'queued' });
      return;
    }
    active.add(key);

    let cached;
    try {
      cached = await makeRoom(item);
    } catch (failure) {
      active.delete(key);
      const message = messageOf(failure);
      updateItems(key, { status: 'failed', downloadErrorCode: 'CACHE_LIMIT', downloadErrorMessage: message });
      notify(message);
      return;
    }

    if (cached) {
      active.delete(key);
      updateItems(key, {
        status: 'ready',
        progress: 100,
        localPath: text(cached.localPath),
        cachedVersionId: text(cached.versionId),
        previousLocalPath: '',
        openingPreviousVersion: false,
      });
      if (item.serverDownloadStatus !== 'downloaded') await sendDownloadReceipt(item, 'downloaded', 100);
      publish();
      return;
    }

    try {
      await native.resumeCoursewareDownload(key);
    } catch (failure) {
      // Kept waiting for the user instead of being retried (and announced) on every list change.
      active.delete(key);
      const message = messageOf(failure);
      updateItems(key, { status: 'failed', downloadErrorCode: 'DOWNLOAD_FAILED', downloadErrorMessage: message });
      notify(message);
      return;
    }

    try {
      const startProgress = Number.isFinite(Number(item.progress)) ? Number(item.progress) : 0;
      updateItems(key, (current) => ({
        status: 'downloading',
        serverDownloadStatus: 'downloading',
        progress: Number.isFinite(Number(current.progress)) ? Number(current.progress) : 0,
      }));
      await sendDownloadReceipt(item, 'downloading', startProgress, '', true);
      const outcome = await native.downloadCourseware({
        publicationId: key,
        versionId: item.versionId,
        originalName: item.originalName,
        sha256: item.sha256,
        sizeBytes: item.sizeBytes,
      });
      if (outcome?.paused) {
        updateItems(key, { status: 'paused' });
        await sendDownloadReceipt(item, 'paused', currentItem(key, item).progress, '', true);
      } else if (!outcome?.entry) {
        throw new Error(SYNC_TEXT.noCacheEntry);
      } else {
        const entry = outcome.entry;
        setCacheEntries((current) => [...list(current).filter((e) => e?.versionId !== entry.versionId), entry]);
        updateItems(key, {
          status: 'ready',
          serverDownloadStatus: 'downloaded',
          serverDownloadProgress: 100,
          progress: 100,
          localPath: text(entry.localPath),
          cachedVersionId: text(entry.versionId),
          previousLocalPath: '',
          openingPreviousVersion: false,
          downloadErrorCode: '',
          downloadErrorMessage: '',
        });
        await sendDownloadReceipt(item, 'downloaded', 100, '', true);
      }
    } catch (failure) {
      const message = messageOf(failure);
      const status = browserOffline() ? 'offline' : 'failed';
      updateItems(key, { status, downloadErrorCode: 'DOWNLOAD_FAILED', downloadErrorMessage: message });
      await sendDownloadReceipt(item, status, currentItem(key, item).progress, message, true);
    } finally {
      active.delete(key);
      publish();
    }
  }

  async function pauseDownload(item) {
    const key = publicationKey(item);
    if (!runtime.remote || !key || !active.has(key)) return;
    await native.pauseCoursewareDownload(key);
    updateItems(key, { status: 'paused' });
  }

  /** Starts the first free candidates, without waiting for them. */
  function autoStart(items) {
    if (!isClassroom() || !state().online || browserOffline()) return;
    let free = Math.max(0, MAX_ACTIVE_DOWNLOADS - active.size);
    for (const item of list(items)) {
      if (free <= 0) break;
      if (!AUTO_START.has(item?.status) || isCurrentCached(item) || active.has(publicationKey(item))) continue;
      free -= 1;
      downloadFile(item);
    }
  }

  function onProgress(event) {
    if (!runtime.remote || !event || typeof event !== 'object') return;
    const key = text(event.publicationId);
    if (!key) return;
    const versionId = text(event.versionId);
    const item = list(state().files).find(
      (entry) => publicationKey(entry) === key && (!versionId || entry.versionId === versionId),
    );
    const progress = Number.isFinite(Number(event.progress)) ? Number(event.progress) : 0;
    updateItems(key, { status: event.status === 'downloaded' ? 'verifying' : text(event.status), progress });
    if (item && REPORTED_PROGRESS.has(event.status)) {
      sendDownloadReceipt({ ...item, versionId: versionId || item.versionId }, event.status, progress);
    }
  }

  /** After an applied classroom sync: tell the service about current versions it does not know are cached. */
  function afterSync(answer, mode) {
    if (mode !== 'classroom') return;
    for (const item of list(answer?.files)) {
      if (isCurrentCached(item) && item.serverDownloadStatus !== 'downloaded') sendDownloadReceipt(item, 'downloaded', 100);
    }
  }

  return {
    downloadFile,
    pauseDownload,
    autoStart,
    onProgress,
    afterSync,
    sendDownloadReceipt,
    isActive: (item) => active.has(publicationKey(item)),
    get activeCount() {
      return active.size;
    },
  };
}
