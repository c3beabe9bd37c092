// The small pieces the keeping-in-step machinery shares: the time-out wrapper of every sync request,
// jittered back-off, decimal cursors compared as big integers, event routing, list patches and the
// connection indicator. No React here.
import { MAX_RETRY_AFTER_MS } from '../client/errors.js';
import { mapDownloadStatus } from '../client/records.js';
import { isPlainObject, text } from '../client/values.js';
import { publicationKey } from './cacheJoin.js';
import { SYNC_TEXT } from './texts.js';

export class SyncRequestError extends Error {
  constructor(message, code, name = 'SyncRequestError') {
    super(message);
    this.name = name;
    this.code = code;
  }
}

export function cancelledSyncError() {
  return new SyncRequestError(SYNC_TEXT.cancelled, 'REQUEST_CANCELLED', 'AbortError');
}

function unit(random) {
  const r = Number(typeof random === 'function' ? random() : Math.random());
  return Number.isFinite(r) ? Math.min(1, Math.max(0, r)) : 0;
}

/** Runs task(signal) and settles with its result, a cancellation of `signal` or the time-out, whichever is first. */
export function withSyncTimeout(task, { signal, timeoutMs = 15000 } = {}) {
  if (typeof task !== 'function') return Promise.reject(new TypeError(SYNC_TEXT.missingTask));
  if (signal?.aborted) return Promise.reject(cancelledSyncError());
  return new Promise((resolve, reject) => {
    const inner = new AbortController();
    let settled = false;
    let timer = null;
    const finish = (settle, value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      settle(value);
    };
    const onAbort = () => {
      finish(reject, cancelledSyncError());
      inner.abort();
    };
    signal?.addEventListener('abort', onAbort);
    if (Number(timeoutMs) > 0) {
      timer = setTimeout(() => {
        finish(reject, new SyncRequestError(SYNC_TEXT.syncTimeout, 'SYNC_TIMEOUT'));
        inner.abort();
      }, Number(timeoutMs));
    }
    let running;
    try {
      running = Promise.resolve(task(inner.signal));
    } catch (failure) {
      running = Promise.reject(failure);
    }
    // A task that ignores the signal runs on; its late result is dropped by `finish`.
    running.then(
      (value) => finish(resolve, value),
      (failure) => finish(reject, failure),
    );
  });
}

export function jitter(ms, { spread = 0.2, random = Math.random } = {}) {
  const u = Math.max(0, Number(ms) || 0);
  const s = Math.min(1, Math.max(0, Number(spread) || 0));
  return Math.round(u * (1 - s + 2 * unit(random) * s));
}

export function backoffDelay(base, floor, random = Math.random) {
  return Math.max(Number(floor) || 0, Math.round((Number(base) || 0) * (0.7 + 0.6 * unit(random))));
}

/**
 * A delay the page may schedule, in [0, 1 h]: a timer fires at once for anything above 2^31 − 1 ms, so an
 * unbounded wait (a service's Retry-After among them) would become a loop without pause.
 */
export function timerDelay(ms) {
  const value = Number(ms);
  if (Number.isNaN(value) || value <= 0) return 0;
  return Math.min(MAX_RETRY_AFTER_MS, value);
}

// A wait the service should have held, answered within this share of the time asked, ended "at once".
export const EARLY_END_SHARE = 0.2;
export const PACE_BASE_MS = 1000;
export const PACE_MAXIMUM_MS = 15_000;

/**
 * The pause after a wait that the service answered with nothing long before the time asked for (it sheds
 * long requests, or a proxy cuts them): about a second, growing ×1.7 up to 15 s while it repeats, back to a
 * second after a wait the service held. after(elapsedMs, askedMs) → the pause in ms (0 after a held wait).
 */
export function createPacer({ random = Math.random } = {}) {
  let next = PACE_BASE_MS;
  return {
    after(elapsedMs, askedMs) {
      if (!(elapsedMs < askedMs * EARLY_END_SHARE)) {
        next = PACE_BASE_MS;
        return 0;
      }
      const pause = jitter(next, { random });
      next = Math.min(PACE_MAXIMUM_MS, Math.round(next * 1.7));
      return pause;
    },
    reset() {
      next = PACE_BASE_MS;
    },
  };
}

/** Resolves after `ms` (bounded by `timerDelay`), or at once when `signal` aborts; never rejects. */
export function sleepUntil(ms, signal) {
  return new Promise((resolve) => {
    if (signal?.aborted) {
      resolve();
      return;
    }
    const done = () => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', done);
      resolve();
    };
    const timer = setTimeout(done, timerDelay(ms));
    signal?.addEventListener('abort', done);
  });
}

const DIGITS = /^\d+$/;
export const isDigits = (value) => DIGITS.test(text(value));

export function newerCursor(a, b) {
  const first = text(a);
  const second = text(b);
  if (!isDigits(first)) return second;
  if (!isDigits(second)) return first;
  return BigInt(second) > BigInt(first) ? second : first;
}

export function isOlderCursor(a, b) {
  return isDigits(a) && isDigits(b) && BigInt(text(a)) < BigInt(text(b));
}

export function cursorChanged(mode, known, head) {
  const headText = text(head);
  if (!headText) return false;
  const knownText = text(known);
  if (mode === 'classroom' && isDigits(knownText) && isDigits(headText)) return BigInt(knownText) !== BigInt(headText);
  return knownText !== headText;
}

export function routeClassEvent(mode, event) {
  if (event?.type === 'sync-required') return { kind: 'full' };
  const classEvent = isPlainObject(event?.payload) ? event.payload : {};
  const type = text(classEvent.type);
  const classId = text(classEvent.classId);
  const payload = isPlainObject(classEvent.payload) ? classEvent.payload : {};
  if (mode === 'classroom') {
    return type === 'call.updated' || type === 'courseware.download_updated'
      ? { kind: 'ignore' }
      : { kind: 'incremental' };
  }
  if (type === 'courseware.download_updated') return { kind: 'patch-download', classId, payload };
  if (type === 'call.updated') {
    return payload.delivery != null ? { kind: 'patch-call', classId, payload } : { kind: 'calls', classId };
  }
  if (type.startsWith('courseware.')) return { kind: 'courseware', classId };
  if (type === 'roster.updated') return { kind: 'roster', classId };
  if (type.startsWith('call.')) return { kind: 'calls', classId };
  if (type.startsWith('class.')) return { kind: 'classes' };
  return { kind: 'full' };
}

export function refreshModeFor(reason) {
  if (reason === 'startup' || reason === 'manual') return { full: true, force: true };
  if (reason === 'resume') return { full: false, force: true };
  return { full: false, force: false };
}

const classIdsOf = (item) => (Array.isArray(item?.classIds) ? item.classIds : []);

/** A teacher's "courseware.download_updated": the classroom's download state on the matching items. */
export function patchDownloadState(items, classId, payload) {
  const list = Array.isArray(items) ? items : [];
  const id = text(payload?.publicationId);
  if (!id) return items;
  const versionId = text(payload?.versionId);
  let changed = false;
  const next = list.map((item) => {
    if (publicationKey(item) !== id) return item;
    if (classId && !classIdsOf(item).includes(classId)) return item;
    if (versionId && item.versionId && versionId !== item.versionId) return item;
    changed = true;
    const raw = text(payload.status) || text(item.serverDownloadStatus) || 'queued';
    const reported = payload.progress;
    const progress =
      typeof reported === 'number' && Number.isFinite(reported)
        ? Math.min(100, Math.max(0, reported))
        : (item.serverDownloadProgress ?? item.progress ?? 0);
    return {
      ...item,
      status: mapDownloadStatus(raw),
      progress,
      serverDownloadStatus: raw,
      serverDownloadProgress: progress,
    };
  });
  return changed ? next : items;
}

/** The items shown under classId replaced by `incoming`; an item shown under other classes too stays for them. */
export function replaceClassFiles(items, classId, incoming) {
  const kept = [];
  for (const item of Array.isArray(items) ? items : []) {
    const ids = classIdsOf(item);
    if (!ids.includes(classId)) {
      kept.push(item);
      continue;
    }
    const rest = ids.filter((id) => id !== classId);
    if (rest.length > 0) kept.push({ ...item, classIds: rest });
  }
  return [...kept, ...(Array.isArray(incoming) ? incoming : [])];
}
