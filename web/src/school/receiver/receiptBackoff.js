// The back-off of the call receiver's receipts: a receipt that failed, or that the service ignored, waits
// 1 s, 2 s, 4 s … up to a minute (at least the service's Retry-After) before it goes again. One that got
// no answer at all does not probe by itself: it waits for the next answer to any request (`release`).
import { boundedRetryAfter, isCancelled } from '../../client/errors.js';

export const RECEIPT_RETRY_BASE_MS = 1000;
export const RECEIPT_RETRY_MAX_MS = 60_000;

/** How long a receipt waits after its `failures`-th failure in a row: doubling from 1 s, at least Retry-After. */
export function receiptRetryDelay(failures, retryAfterMs = 0) {
  const doubled = RECEIPT_RETRY_BASE_MS * 2 ** Math.min(16, Math.max(0, failures - 1));
  return Math.max(boundedRetryAfter(Number(retryAfterMs) || 0), Math.min(RECEIPT_RETRY_MAX_MS, doubled));
}

/**
 * now () → this computer's time; reachability: the service client's (reachable, outcomes).
 * Returns { due(key), holdBack(key, failure?), forget(key), send(key, run, took?), release() }; keys are
 * "stage:callId".
 */
export function createReceiptBackoff({ now, reachability }) {
  // key → {failures, notBefore, outage, mark}
  const retries = new Map();

  /**
   * Whether a receipt may go now. One that failed because the service was unreachable waits another
   * back-off when its back-off ends while other requests found the service still away.
   */
  function due(key) {
    const waiting = retries.get(key);
    if (!waiting) return true;
    const time = now();
    if (time < waiting.notBefore) return false;
    if (waiting.outage && !reachability.reachable() && reachability.outcomes() > waiting.mark) {
      waiting.failures += 1;
      waiting.notBefore = time + receiptRetryDelay(waiting.failures);
      waiting.mark = reachability.outcomes();
      return false;
    }
    return true;
  }

  /** Starts or lengthens the wait of `key`: after `failure`, or (none) after an answer that changed nothing. */
  function holdBack(key, failure = null) {
    const failures = (retries.get(key)?.failures ?? 0) + 1;
    retries.set(key, {
      failures,
      notBefore: now() + receiptRetryDelay(failures, failure?.retryAfterMs),
      // No answer at all: the next answer to any request releases it.
      outage: failure !== null && !(failure?.status > 0) && !reachability.reachable(),
      mark: reachability.outcomes(),
    });
  }

  /**
   * Runs `run` (the receipt's request) unless `key` still waits; resolves with its result, or undefined
   * when it was not its time. `took(result)` tells whether the service recorded it: one it ignored backs
   * off like a failure, without failing, so it is not repeated every second.
   */
  async function send(key, run, took = () => true) {
    if (!due(key)) return undefined;
    let result;
    try {
      result = await run();
    } catch (failure) {
      if (!isCancelled(failure)) holdBack(key, failure);
      throw failure;
    }
    if (took(result)) retries.delete(key);
    else holdBack(key);
    return result;
  }

  /** The service answers again: receipts that waited for it may go now. Resolves whether any did wait. */
  function release() {
    let released = false;
    for (const waiting of retries.values()) {
      if (!waiting.outage) continue;
      waiting.outage = false;
      waiting.notBefore = 0;
      released = true;
    }
    return released;
  }

  return { due, holdBack, forget: (key) => retries.delete(key), send, release };
}
