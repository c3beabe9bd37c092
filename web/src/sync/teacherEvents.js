// The teacher's realtime channel: the server-sent event stream. It moves its position only after onEvent
// reports the event applied, and reconnects from the old position after a back-off otherwise, so no
// event is skipped. Loaded only by the teacher's page.
import { ApiError, parseRetryAfter } from '../client/api.js';
import { http } from '../client/http.js';
import { text } from '../client/values.js';
import { engineSetting as setting, safeCall } from './engineParts.js';
import { backoffDelay, newerCursor, sleepUntil } from './helpers.js';
import { requireMembers } from './required.js';
import { SYNC_TEXT } from './texts.js';

// An id holding NUL, CR or LF could never be sent back as a Last-Event-ID header.
const VALID_ID = /^[^\0\r\n]*$/;
const LINE_END = /\r\n|\r|\n/g;

/** The longest stream line or event block (UTF-16 units) the teacher stream accepts; no honest service nears it. */
export const MAX_STREAM_LINE = 1 << 20;

/**
 * The Last-Event-ID header value for an id, or '' for none. Header values are byte strings, so an id
 * goes out as its UTF-8 bytes, one character per byte (ASCII stays as it is): the service reads back the id
 * it sent.
 */
export function lastEventIdHeader(id) {
  const value = text(id);
  if (!value || !VALID_ID.test(value)) return '';
  let bytes = '';
  for (const byte of new TextEncoder().encode(value)) bytes += String.fromCharCode(byte);
  return bytes;
}

/**
 * Cuts a decoded event stream into event blocks as its chunks arrive, looking at each character once. CR,
 * LF and CRLF each end a line at once; a CR that ends a chunk takes an LF that opens the next as its pair.
 * A blank line ends a block; comment lines are left out. Returns push (chunk) → the blocks it completed,
 * and throws when a line or a block grows beyond maxLength.
 */
export function createEventStreamSplitter({ maxLength = MAX_STREAM_LINE } = {}) {
  let line = '';
  let block = [];
  let blockLength = 0;
  let afterCR = false;
  const tooLong = () => new ApiError(SYNC_TEXT.streamLineTooLong);
  const endLine = (blocks) => {
    if (line.length > maxLength) throw tooLong();
    if (line === '') {
      if (block.length > 0) blocks.push(block.join('\n'));
      block = [];
      blockLength = 0;
    } else if (!line.startsWith(':')) {
      blockLength += line.length + 1;
      if (blockLength > maxLength) throw tooLong();
      block.push(line);
    }
    line = '';
  };
  return (chunk) => {
    const blocks = [];
    const part = text(chunk);
    let start = 0;
    if (afterCR && part !== '') {
      if (part[0] === '\n') start = 1;
      afterCR = false;
    }
    const ends = new RegExp(LINE_END);
    ends.lastIndex = start;
    for (let match = ends.exec(part); match; match = ends.exec(part)) {
      line += part.slice(start, match.index);
      start = match.index + match[0].length;
      endLine(blocks);
      if (match[0] === '\r' && start === part.length) afterCR = true;
    }
    line += part.slice(start);
    if (line.length > maxLength) throw tooLong();
    return blocks;
  };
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
  requireMembers('connectTeacherEvents', 'api', api, ['ensureAuth', 'getToken']);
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
      const headers = { Accept: 'text/event-stream', Authorization: `Bearer ${text(api.getToken())}` };
      const lastId = lastEventIdHeader(kind === 'classroom' ? newerCursor(position, getCursor()) : position);
      if (lastId) headers['Last-Event-ID'] = lastId;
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
          status === 401
            ? SYNC_TEXT.streamUnauthorized
            : `${SYNC_TEXT.streamFailedPrefix}${status}${SYNC_TEXT.streamFailedSuffix}`;
        throw new ApiError(message, { status, retryAfterMs, code: status === 401 ? 'UNAUTHORIZED' : 'REQUEST_FAILED' });
      }
      armHeartbeat();
      const reader = response.body.getReader();
      // Ends a read that is waiting when the attempt is aborted (heartbeat, connect timer, stop).
      controller.signal.addEventListener('abort', () => reader.cancel().catch(() => {}));
      const decoder = new TextDecoder('utf-8');
      const split = createEventStreamSplitter();
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        armHeartbeat();
        for (const block of split(decoder.decode(value, { stream: true }))) {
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
