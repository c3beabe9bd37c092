// The two realtime channels: the teacher's server-sent event stream and the classroom's loop of long polls
// through the native event wait. Both move their position only after onEvent reports the event applied,
// and reconnect from the old position after a back-off otherwise, so no event is skipped.
import { ApiError, parseRetryAfter } from '../client/api.js';
import { http } from '../client/http.js';
import { backoffDelay, isDigits, newerCursor, sleepUntil } from './helpers.js';
import { SYNC_TEXT } from './texts.js';

const text = (value) => (value == null ? '' : String(value));
// An id holding NUL, CR or LF could never be sent back as a Last-Event-ID header.
const VALID_ID = /^[^\0\r\n]*$/;

function setting(value, fallback) {
  const number = Number(value);
  return Math.max(1, Number.isFinite(number) && number !== 0 ? number : fallback);
}

/** One event block (the text between two blank lines) → {type, data, id, payload}, or null for nothing. */
export function parseEventStream(block) {
  let type = 'message';
  let id = '';
  const data = [];
  for (const line of text(block).split(/\r\n|\r|\n/)) {
    if (line === '' || line.startsWith(':')) continue;
    const colon = line.indexOf(':');
    const name = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (name === 'event') type = value;
    else if (name === 'data') data.push(value);
    else if (name === 'id' && !value.includes('\0')) id = value;
  }
  const joined = data.join('\n');
  if (!joined && !id && type === 'message') return null;
  let payload = {};
  if (joined) {
    try {
      const parsed = JSON.parse(joined);
      payload = parsed ?? {};
    } catch {
      payload = {};
    }
  }
  return { type, data: joined, id, payload };
}

function safeCall(fn, ...args) {
  try {
    fn?.(...args);
  } catch {
    // A status listener's failure must not stop the engine.
  }
}

export function connectTeacherEvents({
  api,
  kind = 'teacher',
  onEvent,
  onStatus,
  initialCursor = '',
  getCursor = () => '',
  heartbeatTimeoutMs = 55000,
  connectTimeoutMs = 12000,
  retryBaseMs = 3000,
  retryMaximumMs = 30000,
  random = Math.random,
} = {}) {
  const engine = new AbortController();
  const base = setting(retryBaseMs, 3000);
  const maximum = setting(retryMaximumMs, 30000);
  let position = text(initialCursor);
  let delay = base;
  const report = (...args) => {
    if (!engine.signal.aborted) safeCall(onStatus, ...args);
  };

  async function attempt() {
    report('connecting');
    const controller = new AbortController();
    const onStop = () => controller.abort();
    engine.signal.addEventListener('abort', onStop);
    let connectTimer = null;
    let heartbeatTimer = null;
    let connectTimedOut = false;
    let ready = false;
    const disarmConnect = () => {
      clearTimeout(connectTimer);
      connectTimer = null;
    };
    const armHeartbeat = () => {
      clearTimeout(heartbeatTimer);
      heartbeatTimer = setTimeout(() => {
        report('stale');
        controller.abort();
      }, heartbeatTimeoutMs);
    };
    try {
      await api.ensureAuth({ force: false });
      if (controller.signal.aborted) return { retryAfterMs: 0 };
      connectTimer = setTimeout(() => {
        connectTimedOut = true;
        controller.abort();
      }, connectTimeoutMs);
      const headers = { Accept: 'text/event-stream', Authorization: `Bearer ${text(api.getToken?.())}` };
      const lastId = kind === 'classroom' ? newerCursor(position, getCursor()) : position;
      if (lastId && VALID_ID.test(lastId)) headers['Last-Event-ID'] = lastId;
      const response = await http.fetch(`${api.baseUrl}/${kind}/events`, {
        method: 'GET',
        headers,
        cache: 'no-store',
        signal: controller.signal,
      });
      if (!response.ok || !response.body) {
        disarmConnect();
        const status = response.status;
        const retryAfterMs = parseRetryAfter(response.headers?.get?.('retry-after'));
        const message =
          status === 401 ? SYNC_TEXT.streamUnauthorized : `${SYNC_TEXT.streamFailedPrefix}${status}${SYNC_TEXT.streamFailedSuffix}`;
        throw new ApiError(message, { status, retryAfterMs, code: status === 401 ? 'UNAUTHORIZED' : 'REQUEST_FAILED' });
      }
      armHeartbeat();
      const reader = response.body.getReader();
      // Ends a read that is waiting when the attempt is aborted (heartbeat, connect timer, stop).
      controller.signal.addEventListener('abort', () => reader.cancel().catch(() => {}));
      const decoder = new TextDecoder('utf-8');
      let buffer = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        armHeartbeat();
        // Normalise on the whole buffer: a CR/LF pair may be split across chunks, so a trailing CR waits.
        buffer = (buffer + decoder.decode(value, { stream: true })).replace(/\r\n/g, '\n').replace(/\r(?!$)/g, '\n');
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const event = parseEventStream(block);
          if (!event) continue;
          if (event.type === 'ready') {
            if (ready) continue;
            ready = true;
            disarmConnect();
            delay = base;
            report('connected', undefined, event.payload);
          } else if (event.type === 'class-event' || event.type === 'sync-required') {
            const applied = await onEvent(event);
            if (engine.signal.aborted) return null;
            if (applied != null && text(applied) !== '') position = text(applied);
            else if (event.id) position = event.id;
          }
        }
      }
      throw new Error(SYNC_TEXT.streamClosed);
    } catch (failure) {
      if (engine.signal.aborted) return null;
      const error = connectTimedOut
        ? new ApiError(SYNC_TEXT.streamTimeout, { code: 'EVENT_CONNECT_TIMEOUT' })
        : failure;
      report('reconnecting', error);
      return { retryAfterMs: Number(failure?.retryAfterMs) || 0 };
    } finally {
      clearTimeout(connectTimer);
      clearTimeout(heartbeatTimer);
      controller.abort();
      engine.signal.removeEventListener('abort', onStop);
    }
  }

  (async () => {
    while (!engine.signal.aborted) {
      const outcome = await attempt();
      if (!outcome || engine.signal.aborted) break;
      await sleepUntil(backoffDelay(delay, outcome.retryAfterMs, random), engine.signal);
      delay = Math.min(maximum, Math.round(delay * 1.7));
    }
  })();

  return () => engine.abort();
}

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
} = {}) {
  if (typeof api?.classroomEventWait !== 'function') throw new TypeError(SYNC_TEXT.noEventWait);
  const engine = new AbortController();
  const base = setting(retryBaseMs, 1500);
  const maximum = setting(retryMaximumMs, 30000);
  const seconds = Number(waitSeconds) || 50;
  let position = text(initialCursor) || '0';
  let delay = base;
  let connected = false;
  const report = (...args) => {
    if (!engine.signal.aborted) safeCall(onStatus, ...args);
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
      let from = newerCursor(position, getCursor()) || '0';
      if (!isDigits(from)) from = '0';
      if (!connected) {
        connected = true;
        report('connected', undefined, { transport: 'completed-response-wait' });
      }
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
        timer = setTimeout(() => {
          reject(new ApiError(SYNC_TEXT.eventWaitTimeout, { code: 'EVENT_WAIT_TIMEOUT' }));
          controller.abort();
        }, Math.max(20000, wait * 1000 + 15000));
      });
      const result = await Promise.race([
        api.classroomEventWait(from, { waitSeconds: wait, signal: controller.signal }),
        stopped,
        timedOut,
      ]);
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
      } else {
        position = newerCursor(position, getCursor()) || position;
      }
      delay = base;
      return { ok: true };
    } catch (failure) {
      if (engine.signal.aborted) return null;
      connected = false;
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
      if (outcome.ok) continue;
      await sleepUntil(backoffDelay(delay, outcome.retryAfterMs, random), engine.signal);
      delay = Math.min(maximum, Math.round(delay * 1.7));
    }
  })();

  return () => engine.abort();
}
