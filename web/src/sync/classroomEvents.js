// The classroom's realtime channel: a loop of long polls through the native event wait. It moves its
// position only after onEvent reports the event applied, and waits again from the old position after a
// back-off otherwise, so no event is skipped. Loaded only by the classroom's page.
import { ApiError } from '../client/api.js';
import { text } from '../client/values.js';
import { engineSetting as setting, safeCall } from './engineParts.js';
import { backoffDelay, createPacer, isDigits, newerCursor, sleepUntil } from './helpers.js';
import { SYNC_TEXT } from './texts.js';

function cancelledWait() {
  return new ApiError(SYNC_TEXT.eventWaitCancelled, { code: 'REQUEST_CANCELLED' });
}

export function runClassroomEventLoop({
  api,
  onEvent,
  onStatus,
  initialCursor = '',
  getCursor = () => '',
  waitSeconds = 50,
  retryBaseMs = 1500,
  retryMaximumMs = 30000,
  random = Math.random,
  now = () => Date.now(),
} = {}) {
  if (typeof api?.classroomEventWait !== 'function') throw new TypeError(SYNC_TEXT.noEventWait);
  const pacer = createPacer({ random });
  const engine = new AbortController();
  const base = setting(retryBaseMs, 1500);
  const maximum = setting(retryMaximumMs, 30000);
  const seconds = Number(waitSeconds) || 50;
  let position = text(initialCursor) || '0';
  let delay = base;
  let connected = false;
  // The first wait counts as connected when it starts; after a failure only an answer does, so an outage
  // never looks connected and the fallback poll keeps its back-off.
  let failedBefore = false;
  const report = (...args) => {
    if (!engine.signal.aborted) safeCall(onStatus, ...args);
  };
  const connect = () => {
    if (connected) return;
    connected = true;
    report('connected', undefined, { transport: 'completed-response-wait' });
  };
  const draw = () => {
    const r = Number(random());
    return Number.isFinite(r) ? Math.min(1, Math.max(0, r)) : 0;
  };

  async function cycle() {
    const controller = new AbortController();
    let timer = null;
    let onStop = null;
    try {
      const wait = Math.min(55, Math.max(5, Math.round(seconds * (0.9 + draw() * 0.2))));
      const startedAt = now();
      let from = newerCursor(position, getCursor()) || '0';
      if (!isDigits(from)) from = '0';
      if (!failedBefore) connect();
      const stopped = new Promise((_, reject) => {
        onStop = () => {
          const error = cancelledWait();
          error.name = 'AbortError';
          reject(error);
          controller.abort();
        };
        engine.signal.addEventListener('abort', onStop);
      });
      const timedOut = new Promise((_, reject) => {
        timer = setTimeout(
          () => {
            reject(new ApiError(SYNC_TEXT.eventWaitTimeout, { code: 'EVENT_WAIT_TIMEOUT' }));
            controller.abort();
          },
          Math.max(20000, wait * 1000 + 15000),
        );
      });
      const result = await Promise.race([
        api.classroomEventWait(from, { waitSeconds: wait, signal: controller.signal }),
        stopped,
        timedOut,
      ]);
      connect();
      const cursor = text(result?.cursor);
      if (result?.status === 'changed' && isDigits(cursor) && BigInt(cursor) > BigInt(from)) {
        const event = {
          type: 'class-event',
          id: cursor,
          payload:
            result.event !== null && typeof result.event === 'object' && !Array.isArray(result.event)
              ? result.event
              : { classId: '', eventId: cursor, type: 'sync.wakeup', payload: { recovery: Boolean(result.recovery) } },
        };
        const applied = text(await onEvent(event));
        if (engine.signal.aborted) return null;
        if (!isDigits(applied) || BigInt(applied) <= BigInt(from)) {
          throw new ApiError(SYNC_TEXT.eventNotApplied, { code: 'EVENT_NOT_APPLIED' });
        }
        position = applied;
        pacer.reset();
        delay = base;
        return { ok: true, pause: 0 };
      }
      position = newerCursor(position, getCursor()) || position;
      delay = base;
      // Nothing came: a wait that ended long before its time is followed by a pause, not the next wait.
      return { ok: true, pause: pacer.after(now() - startedAt, wait * 1000) };
    } catch (failure) {
      if (engine.signal.aborted) return null;
      connected = false;
      failedBefore = true;
      report('reconnecting', failure);
      return { ok: false, retryAfterMs: Number(failure?.retryAfterMs) || 0 };
    } finally {
      clearTimeout(timer);
      if (onStop) engine.signal.removeEventListener('abort', onStop);
      controller.abort();
    }
  }

  report('connecting');
  (async () => {
    while (!engine.signal.aborted) {
      const outcome = await cycle();
      if (!outcome || engine.signal.aborted) break;
      if (outcome.ok) {
        if (outcome.pause > 0) await sleepUntil(outcome.pause, engine.signal);
        continue;
      }
      await sleepUntil(backoffDelay(delay, outcome.retryAfterMs, random), engine.signal);
      delay = Math.min(maximum, Math.round(delay * 1.7));
    }
  })();

  return () => engine.abort();
}
