// The classroom's download receipts to the service: throttled per version, sent in order, and kept until
// the service has them. A receipt the service did not get (it is down) waits, the newest per version,
// and goes again after a back-off or as soon as the service answers. No React here.
import { ApiError } from '../client/errors.js';
import { text } from '../client/values.js';
import { jitter } from './helpers.js';
import { createOutageRetry, reachabilityOf } from './outageRetry.js';

// An answer of the service that the same request will always get: a client error other than a lapsed
// session, a time-out or a request to slow down.
const isRefusedForGood = (failure) =>
  failure instanceof ApiError &&
  failure.status >= 400 &&
  failure.status < 500 &&
  ![401, 408, 429].includes(failure.status);

export const RECEIPT_STEP = 20;
export const RECEIPT_INTERVAL_MS = 5000;
export const RECEIPT_MESSAGE_LENGTH = 240;
// Back-off of the automatic retries: downloads broken by the network, and receipts the service did not get.
export const RETRY_BASE_MS = 5000;
export const RETRY_MAXIMUM_MS = 60_000;

const ALWAYS_SENT = new Set(['downloaded', 'failed', 'offline', 'paused']);

/** The wait before the automatic retry after `attempt` failed ones: doubling from 5 s up to 60 s, jittered. */
export const retryDelay = (attempt, random) =>
  jitter(Math.min(RETRY_MAXIMUM_MS, RETRY_BASE_MS * 2 ** Math.min(attempt, 16)), { random });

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

/**
 * deps: runtime (its api: downloadReceipt), isClassroom () → whether receipts are sent at all, now, random.
 * Returns { send(item, status, progress, errorMessage?, force?), flush(), hasUnsent(), undelivered(publicationId,
 * versionId), heldUntil(), start(), stop() }.
 */
export function createReceiptSender({ runtime, isClassroom, now, random }) {
  const ledger = new Map();
  // Receipts the service did not get, the newest per version, sent again once it answers.
  const unsent = new Map();
  // The newest receipt per version that is out and not answered yet.
  const outgoing = new Map();
  const reachability = () => reachabilityOf(runtime.api);
  // The service is known to be away: a receipt then waits with the kept ones instead of probing.
  const unreachable = () => reachability()?.reachable() === false;
  const retry = createOutageRetry({
    reachability,
    delay: (attempt) => retryDelay(attempt, random),
    run: () => flushUnsent(),
    now,
  });
  let flushing = false;
  let stopped = false;
  // Until when the service asked to be left alone (Retry-After): receipts made meanwhile wait with the kept ones.
  let holdUntil = 0;

  // Sends one receipt after the earlier ones of its version; resolves true when the service has answered it
  // (it took the receipt, or refused it for good). A failed
  // receipt that is still the newest of its version is kept for the next attempt.
  function dispatch(key, publicationId, body) {
    const previous = ledger.get(key)?.chain ?? Promise.resolve();
    outgoing.set(key, body);
    const settled = () => {
      if (outgoing.get(key) === body) outgoing.delete(key);
    };
    const chain = previous
      .then(() => runtime.api.downloadReceipt(publicationId, body))
      .then(
        () => {
          settled();
          if (unsent.get(key)?.body === body) unsent.delete(key);
          if (unsent.size > 0) flushUnsent();
          return true;
        },
        (failure) => {
          settled();
          if (ledger.get(key)?.chain === chain) {
            ledger.delete(key);
            // A receipt the service refused for good (the publication withdrawn, the version gone) is
            // dropped; sent again it would only be refused again.
            if (isRefusedForGood(failure)) return true;
            // A receipt of the version kept while this one was out is newer.
            if (!unsent.has(key)) unsent.set(key, { publicationId, body });
            const retryAfterMs = Number(failure?.retryAfterMs) || 0;
            if (retryAfterMs > 0) holdUntil = Math.max(holdUntil, now() + retryAfterMs);
            scheduleReceiptRetry(retryAfterMs);
          }
          return false;
        },
      );
    ledger.set(key, { status: body.status, progress: body.progress, reportedAt: now(), chain });
    return chain;
  }

  function scheduleReceiptRetry(retryAfterMs = 0) {
    if (stopped) return;
    retry.arm(Number(retryAfterMs) || 0);
  }

  /** Sends the kept receipts one by one; the first that fails again ends the round (the service is still away). */
  async function flushUnsent() {
    if (flushing || stopped) return;
    retry.cancel();
    flushing = true;
    try {
      // Receipts kept while the round is under way go out in it too.
      while (unsent.size > 0) {
        for (const [key, pending] of [...unsent]) {
          if (!isClassroom()) {
            unsent.clear();
            return;
          }
          if (unsent.get(key) !== pending) continue;
          unsent.delete(key);
          if (!(await dispatch(key, pending.publicationId, pending.body))) return;
        }
      }
      retry.reset();
    } finally {
      flushing = false;
    }
  }

  function send(item, status, progress, errorMessage = '', force = false) {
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
    // While receipts wait for the service (one failed and waits for its back-off), a progress step is kept
    // with them, the newest per version, instead of a request for every progress event of a download that
    // is still running; a receipt of a change the queue made itself (forced) still goes at once.
    // While the service is known to be away, or asked for a pause, every receipt waits with them.
    if ((!force && unsent.size > 0) || unreachable() || now() < holdUntil) {
      unsent.set(key, { publicationId: item.publicationId, body });
      scheduleReceiptRetry();
      return Promise.resolve(false);
    }
    // A newer state of the version replaces one still waiting to be sent.
    unsent.delete(key);
    return dispatch(key, item.publicationId, body);
  }

  /**
   * The newest receipt of a version that has not reached the service (kept for a retry, or out without an
   * answer yet), or null: a sync answer the service made before it had that receipt is older than it.
   */
  function undelivered(publicationId, versionId) {
    const key = `${publicationId}:${versionId}`;
    return unsent.get(key)?.body ?? outgoing.get(key) ?? null;
  }

  /** Until when the service asked to be left alone (a Retry-After of a receipt), in ms; 0 when it did not. */
  const heldUntil = () => holdUntil;

  return {
    send,
    flush: flushUnsent,
    hasUnsent: () => unsent.size > 0,
    undelivered,
    heldUntil,
    start() {
      stopped = false;
      if (unsent.size > 0) scheduleReceiptRetry();
    },
    stop() {
      stopped = true;
      retry.cancel();
    },
  };
}
