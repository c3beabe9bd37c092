// The classroom's download queue: which publication to download when (two at a time), making room in the
// cache without touching the files of running downloads, item states from the native progress events,
// the automatic retry of downloads the network broke off, and the download receipts (sync/receipts.js).
// No React here: it reads and writes the workspace store.
import { cacheLimitBytes } from '../client/cacheLimit.js';
import { NATIVE_TEXTS } from '../client/nativeTexts.js';
import { list, text } from '../client/values.js';
import { collectProtectedVersionIds, joinCacheEntries, publicationKey } from './cacheJoin.js';
import { createOutageRetry, reachabilityOf } from './outageRetry.js';
import { createReceiptSender, RETRY_BASE_MS, retryDelay } from './receipts.js';
import { requireFunction, requireMembers } from './required.js';
import { SYNC_TEXT } from './texts.js';

export {
  RECEIPT_INTERVAL_MS,
  RECEIPT_MESSAGE_LENGTH,
  RECEIPT_STEP,
  RETRY_BASE_MS,
  RETRY_MAXIMUM_MS,
  shouldSendReceipt,
} from './receipts.js';

export const MAX_ACTIVE_DOWNLOADS = 2;

const AUTO_START = new Set(['queued', 'update', 'offline']);
// Shown as under way: without a download of this page behind it (a restart, an older answer) it is resumed
// from its partial file like a queued one.
const UNDER_WAY = new Set(['downloading', 'verifying']);
const REPORTED_PROGRESS = new Set(['downloading', 'verifying', 'paused']);
// The states a receipt reports that a sync answer made before the service had it must not undo.
const LOCAL_STATES = new Set(['downloading', 'verifying', 'paused', 'failed', 'offline']);

const wholeBytes = (value) => Math.max(0, Math.floor(Number(value) || 0));
const sumBytes = (entries) => entries.reduce((total, entry) => total + wholeBytes(entry?.sizeBytes), 0);

function messageOf(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string' && failure.message) return failure.message;
  return text(failure);
}

const browserOffline = () => globalThis.navigator?.onLine === false;

// Native failures that the network or the service's state caused, not the file: tried again by themselves.
const TRANSIENT_FAILURES = new Set([
  NATIVE_TEXTS.connectFailed,
  NATIVE_TEXTS.streamBroken,
  NATIVE_TEXTS.alreadyDownloading,
]);
const literally = (value) => value.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const SERVER_STATUS = new RegExp(
  `^${literally(NATIVE_TEXTS.serverStatusBefore)}(\\d{3})${literally(NATIVE_TEXTS.serverStatusAfter)}$`,
);

/** Whether a failed download is retried without the user: connection, broken stream, busy or overloaded service. */
export function isTransientDownloadFailure(message) {
  if (TRANSIENT_FAILURES.has(message)) return true;
  const status = SERVER_STATUS.exec(text(message))?.[1];
  return Boolean(status) && (status === '408' || status === '429' || status.startsWith('5'));
}

/** The version of the item that is shown is the cached one. */
export function isCurrentCached(item) {
  return Boolean(item?.localPath) && Boolean(item?.versionId) && item.cachedVersionId === item.versionId;
}

// What the queue calls on the native wrappers and the workspace store.
const QUEUE_NEEDS = Object.freeze({
  native: [
    'downloadCourseware',
    'pauseCoursewareDownload',
    'resumeCoursewareDownload',
    'listCoursewareCache',
    'pruneCoursewareCache',
  ],
  workspace: ['getSnapshot', 'setFiles', 'setCacheEntries'],
});

function sameFields(a, b) {
  for (const key of Object.keys(b)) if (!Object.is(a[key], b[key])) return false;
  return true;
}

/**
 * deps: runtime (remote; its api for the receipts), native (the native wrappers), workspace (the workspace
 * store: files, classroom, cacheEntries), mode () → the role shown, isOnline () → whether the page is
 * online, notify(message), now, random. A missing member of those it calls fails here, named.
 */
export function createDownloadQueue({
  runtime,
  native,
  workspace,
  mode,
  isOnline,
  notify,
  now = () => Date.now(),
  random = Math.random,
}) {
  requireMembers('createDownloadQueue', 'native', native, QUEUE_NEEDS.native);
  requireMembers('createDownloadQueue', 'workspace', workspace, QUEUE_NEEDS.workspace);
  for (const [what, value] of Object.entries({ mode, isOnline, notify }))
    requireFunction('createDownloadQueue', what, value);
  const active = new Set();
  // The version each active download of a publication fetches.
  const running = new Map();
  // Publications whose download the network broke off, waiting for their automatic retry.
  const awaitingNetwork = new Set();
  // Failed items of an earlier start this page has judged (retried by itself or left for the user), by
  // publication and version: each once.
  const judged = new Set();
  const downloadRetry = createOutageRetry({
    reachability: () => reachabilityOf(runtime.api),
    delay: (attempt) => retryDelay(attempt, random),
    run: () => retryDownloads(),
    now,
  });
  let lastRetry = 0;
  let disposed = false;
  const files = () => list(workspace.getSnapshot().files);
  const setFiles = workspace.setFiles;
  const setCacheEntries = workspace.setCacheEntries;
  const isClassroom = () => Boolean(runtime.remote) && mode() === 'classroom';
  const receipts = createReceiptSender({ runtime, isClassroom, now, random });
  const sendDownloadReceipt = receipts.send;

  /**
   * Changes the items of `key` that show `versionId` (every item of `key` when it is empty); an update that
   * changes nothing keeps the same objects and list. With `rejoin`, the items of `key` that show another
   * version (the service listed a newer one while this one downloaded) are joined with the cache again.
   */
  function updateItems(key, versionId, change, { rejoin = false } = {}) {
    setFiles((current) => {
      const items = list(current);
      const entries = rejoin ? list(workspace.getSnapshot().cacheEntries) : [];
      let changed = false;
      const next = items.map((item) => {
        if (publicationKey(item) !== key) return item;
        let updated;
        if (!versionId || item.versionId === versionId) {
          const fields = typeof change === 'function' ? change(item) : change;
          updated = sameFields(item, fields) ? item : { ...item, ...fields };
        } else {
          if (!rejoin) return item;
          const [joined] = joinCacheEntries([item], entries);
          updated = sameFields(item, joined) ? item : joined;
        }
        if (updated !== item) changed = true;
        return updated;
      });
      return changed ? next : current;
    });
  }

  // Republishes the list so the auto-start looks again once a download slot is free.
  const publish = () => setFiles((current) => [...list(current)]);

  const currentItem = (key, fallback) =>
    files().find((item) => publicationKey(item) === key && item.versionId === fallback.versionId) ?? fallback;

  // How much longer the service asked to be left alone (a Retry-After it sent): the native download failure
  // carries none, so the one the receipts got stands for the service.
  const heldFor = () => Math.max(0, receipts.heldUntil() - now());

  function scheduleDownloadRetry() {
    if (disposed || awaitingNetwork.size === 0) return;
    downloadRetry.arm(heldFor());
  }

  /** Starts the downloads the network broke off, as many as there are free slots. */
  function retryDownloads() {
    downloadRetry.cancel();
    if (disposed) return;
    if (awaitingNetwork.size > 0 && heldFor() > 0) {
      scheduleDownloadRetry();
      return;
    }
    lastRetry = now();
    if (!isClassroom()) {
      awaitingNetwork.clear();
      return;
    }
    const items = files();
    for (const key of [...awaitingNetwork]) {
      if (!items.some((item) => publicationKey(item) === key)) awaitingNetwork.delete(key);
    }
    let free = Math.max(0, MAX_ACTIVE_DOWNLOADS - active.size);
    for (const item of items) {
      if (free <= 0) break;
      const key = publicationKey(item);
      if (!awaitingNetwork.has(key)) continue;
      awaitingNetwork.delete(key);
      if (item.status === 'ready') continue;
      free -= 1;
      downloadFile(item);
    }
  }

  // A finished download shows that the service answers again: the broken-off ones follow at once. Otherwise
  // they wait for their back-off (the slots of those still waiting free up here as well).
  function afterDownload(succeeded) {
    if (succeeded) {
      downloadRetry.reset();
      if (awaitingNetwork.size > 0) retryDownloads();
      return;
    }
    scheduleDownloadRetry();
  }

  async function makeRoom(item) {
    let entries = list(await native.listCoursewareCache());
    const cached = entries.find((entry) => entry?.versionId === item.versionId) ?? null;
    const limit = cacheLimitBytes(workspace.getSnapshot().classroom);
    const size = wholeBytes(item.sizeBytes);
    if (!cached) {
      const protectedIds = collectProtectedVersionIds([...files(), item], active);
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
    const version = text(item.versionId);
    if (!isOnline() || browserOffline()) {
      updateItems(key, version, { status: 'offline' });
      return;
    }
    if (active.size >= MAX_ACTIVE_DOWNLOADS) {
      updateItems(key, version, { status: 'queued' });
      return;
    }
    active.add(key);
    running.set(key, version);
    awaitingNetwork.delete(key);

    let cached;
    try {
      cached = await makeRoom(item);
    } catch (failure) {
      active.delete(key);
      const message = messageOf(failure);
      updateItems(key, version, { status: 'failed', downloadErrorCode: 'CACHE_LIMIT', downloadErrorMessage: message });
      notify(message);
      afterDownload(false);
      return;
    }

    if (cached) {
      active.delete(key);
      updateItems(
        key,
        version,
        {
          status: 'ready',
          progress: 100,
          localPath: text(cached.localPath),
          cachedVersionId: text(cached.versionId),
          previousLocalPath: '',
          openingPreviousVersion: false,
        },
        { rejoin: true },
      );
      if (item.serverDownloadStatus !== 'downloaded') await sendDownloadReceipt(item, 'downloaded', 100);
      publish();
      afterDownload(true);
      return;
    }

    try {
      await native.resumeCoursewareDownload(key);
    } catch (failure) {
      // Kept waiting for the user instead of being retried (and announced) on every list change.
      active.delete(key);
      const message = messageOf(failure);
      updateItems(key, version, {
        status: 'failed',
        downloadErrorCode: 'DOWNLOAD_FAILED',
        downloadErrorMessage: message,
      });
      notify(message);
      afterDownload(false);
      return;
    }

    let succeeded = false;
    try {
      const startProgress = Number.isFinite(Number(item.progress)) ? Number(item.progress) : 0;
      updateItems(key, version, (current) => ({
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
        updateItems(key, version, { status: 'paused' });
        await sendDownloadReceipt(item, 'paused', currentItem(key, item).progress, '', true);
      } else if (!outcome?.entry) {
        throw new Error(SYNC_TEXT.noCacheEntry);
      } else {
        const entry = outcome.entry;
        setCacheEntries((current) => [...list(current).filter((e) => e?.versionId !== entry.versionId), entry]);
        // Only the item of the version that finished is ready; one of a newer version the service listed
        // meanwhile is joined with the cache again (an update) and downloads once the slot is free.
        updateItems(
          key,
          version,
          {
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
          },
          { rejoin: true },
        );
        succeeded = true;
        await sendDownloadReceipt(item, 'downloaded', 100, '', true);
      }
    } catch (failure) {
      const message = messageOf(failure);
      const status = browserOffline() ? 'offline' : 'failed';
      updateItems(key, version, { status, downloadErrorCode: 'DOWNLOAD_FAILED', downloadErrorMessage: message });
      // Offline items restart when the page is online again; a verification failure waits for the user.
      if (status === 'failed' && isTransientDownloadFailure(message)) {
        awaitingNetwork.add(key);
        lastRetry = now();
      }
      await sendDownloadReceipt(item, status, currentItem(key, item).progress, message, true);
    } finally {
      active.delete(key);
      publish();
      afterDownload(succeeded);
    }
  }

  async function pauseDownload(item) {
    const key = publicationKey(item);
    if (!runtime.remote || !key || !active.has(key)) return;
    await native.pauseCoursewareDownload(key);
    updateItems(key, running.get(key) ?? '', { status: 'paused' });
  }

  // An item that failed before this page started (a restart): the stored reason tells a failure of the
  // network, retried by itself after the back-off, from one of the file, which waits for the user.
  function judgeEarlierFailure(item, key) {
    const mark = `${key}:${text(item.versionId)}`;
    if (judged.has(mark)) return;
    judged.add(mark);
    if (!isTransientDownloadFailure(item.downloadErrorMessage)) return;
    awaitingNetwork.add(key);
    lastRetry = now();
    scheduleDownloadRetry();
  }

  /**
   * Starts the first free candidates, without waiting for them. An item shown as under way that no download
   * of this page stands behind is a candidate too; when no slot is free it is shown as queued.
   */
  function autoStart(items) {
    if (!isClassroom() || !isOnline() || browserOffline()) return;
    let free = Math.max(0, MAX_ACTIVE_DOWNLOADS - active.size);
    for (const item of list(items)) {
      const key = publicationKey(item);
      if (!key || active.has(key) || awaitingNetwork.has(key)) continue;
      if (item?.status === 'failed') {
        judgeEarlierFailure(item, key);
        continue;
      }
      const stranded = UNDER_WAY.has(item?.status);
      if (!stranded && (!AUTO_START.has(item?.status) || isCurrentCached(item))) continue;
      if (free > 0) {
        free -= 1;
        downloadFile(item);
      } else if (stranded) {
        updateItems(key, text(item.versionId), { status: 'queued' });
      }
    }
  }

  function onProgress(event) {
    if (!runtime.remote || !event || typeof event !== 'object') return;
    const key = text(event.publicationId);
    if (!key) return;
    const versionId = text(event.versionId);
    const item = files().find(
      (entry) => publicationKey(entry) === key && (!versionId || entry.versionId === versionId),
    );
    const progress = Number.isFinite(Number(event.progress)) ? Number(event.progress) : 0;
    // A version's progress draws only on the items of that version.
    updateItems(key, versionId, { status: event.status === 'downloaded' ? 'verifying' : text(event.status), progress });
    if (item && REPORTED_PROGRESS.has(event.status)) {
      sendDownloadReceipt({ ...item, versionId: versionId || item.versionId }, event.status, progress);
    }
  }

  /**
   * The items of a sync answer with the state this page gave an item kept while its receipt has not
   * reached the service: the answer carries the service's older receipt, which would otherwise undo a
   * pause or a failure made meanwhile (and restart the download). The kept receipt goes out after the sync.
   */
  function keepUndelivered(next) {
    const shown = files();
    let changed = false;
    const kept = list(next).map((item) => {
      if (!item?.publicationId || !item.versionId || isCurrentCached(item)) return item;
      if (!receipts.undelivered(item.publicationId, item.versionId)) return item;
      const mine = shown.find(
        (entry) => publicationKey(entry) === publicationKey(item) && entry.versionId === item.versionId,
      );
      if (!mine || !LOCAL_STATES.has(mine.status)) return item;
      const fields = {
        status: mine.status,
        progress: mine.progress,
        downloadErrorCode: mine.downloadErrorCode ?? '',
        downloadErrorMessage: mine.downloadErrorMessage ?? '',
      };
      if (sameFields(item, fields)) return item;
      changed = true;
      return { ...item, ...fields };
    });
    return changed ? kept : next;
  }

  /** After an applied classroom sync: tell the service about current versions it does not know are cached. */
  function afterSync(answer, mode) {
    if (mode !== 'classroom') return;
    for (const item of list(answer?.files)) {
      if (isCurrentCached(item) && item.serverDownloadStatus !== 'downloaded')
        sendDownloadReceipt(item, 'downloaded', 100);
    }
    // The service answered: what it did not get is sent now, and the broken-off downloads resume (not more
    // often than the shortest back-off).
    if (receipts.hasUnsent()) receipts.flush();
    if (awaitingNetwork.size > 0 && now() - lastRetry >= RETRY_BASE_MS) retryDownloads();
  }

  /** Stops the retry timers while the page is away; start() takes them up again. */
  function stop() {
    disposed = true;
    receipts.stop();
    downloadRetry.cancel();
  }

  function start() {
    disposed = false;
    receipts.start();
    scheduleDownloadRetry();
  }

  return {
    downloadFile,
    pauseDownload,
    autoStart,
    onProgress,
    afterSync,
    keepUndelivered,
    sendDownloadReceipt,
    start,
    stop,
    isActive: (item) => active.has(publicationKey(item)),
    get activeCount() {
      return active.size;
    },
  };
}
