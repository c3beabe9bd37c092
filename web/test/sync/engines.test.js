import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ApiError } from '../../src/client/api.js';
import { http } from '../../src/client/http.js';
import {
  connectTeacherEvents,
  createEventStreamSplitter,
  lastEventIdHeader,
  parseEventStream,
  runClassroomEventLoop,
} from '../../src/sync/engines.js';

describe('parseEventStream', () => {
  it.each([
    ['two data lines', 'data: one\ndata: two', { type: 'message', data: 'one\ntwo', id: '', payload: {} }],
    [
      'a named JSON event with id',
      'event: ready\nid: 7\ndata: {"cursor":"7"}',
      { type: 'ready', data: '{"cursor":"7"}', id: '7', payload: { cursor: '7' } },
    ],
    ['a comment only', ': keep-alive', null],
    ['empty data and an id', 'data\nid: 12', { type: 'message', data: '', id: '12', payload: {} }],
    [
      'CRLF lines, retry ignored',
      'event: class-event\r\nretry: 10\r\ndata: {"a":1}',
      { type: 'class-event', data: '{"a":1}', id: '', payload: { a: 1 } },
    ],
    [
      'a lone CR as a line end',
      'event: sync-required\rid: 4',
      { type: 'sync-required', data: '', id: '4', payload: {} },
    ],
    ['an id with NUL', 'id: 5\0x\ndata: x', { type: 'message', data: 'x', id: '', payload: {} }],
    ['one leading blank removed only', 'data:  two', { type: 'message', data: ' two', id: '', payload: {} }],
    ['an empty id', 'event: class-event\nid:', { type: 'class-event', data: '', id: '', payload: {} }],
  ])('%s', (_, block, expected) => {
    expect(parseEventStream(block)).toEqual(expected);
  });
});

describe('createEventStreamSplitter', () => {
  it.each([
    ['LF blocks in one chunk', ['data: 1\n\ndata: 2\n\n'], [['data: 1', 'data: 2']]],
    // A CR that ends a block is a line end at once: nothing waits for the next bytes.
    ['lone-CR lines ending the chunk', ['event: ready\rdata: {}\r\r'], [['event: ready\ndata: {}']]],
    [
      'a CRLF pair split across chunks is one line end',
      ['data: x\r', '\ndata: y\r\n\r', '\n'],
      [[], ['data: x\ndata: y'], []],
    ],
    ['a CR at a chunk end then another CR is a blank line', ['data: x\r', '\r'], [[], ['data: x']]],
    ['an empty chunk between a CR and its LF', ['data: x\r', '', '\n\n'], [[], [], ['data: x']]],
    ['mixed line ends and comments left out', [': hi\r\nid: 1\rdata: a\n\r\n'], [['id: 1\ndata: a']]],
    ['a line cut anywhere', ['da', 'ta: ab', 'c\n', '\n'], [[], [], [], ['data: abc']]],
  ])('%s', (_, chunks, expected) => {
    const split = createEventStreamSplitter();
    expect(chunks.map((chunk) => split(chunk))).toEqual(expected);
  });

  it.each([
    ['a line', (split) => split(`data: ${'x'.repeat(20)}`)],
    ['a line cut over chunks', (split) => ['data: ', 'x'.repeat(10), 'x'.repeat(10)].forEach(split)],
    ['a block of short lines', (split) => split('data: xx\n'.repeat(4))],
  ])('fails %s longer than the bound', (_, feed) => {
    const split = createEventStreamSplitter({ maxLength: 16 });
    expect(() => feed(split)).toThrow('事件数据过长，软件将自动重新连接。');
  });

  it('accepts a line and a block exactly at the bound', () => {
    const split = createEventStreamSplitter({ maxLength: 16 });
    expect(split(`data: ${'x'.repeat(9)}\n\n`)).toEqual([`data: ${'x'.repeat(9)}`]);
  });
});

describe('lastEventIdHeader', () => {
  it.each([
    ['e-1', 'e-1'],
    ['é', '\xc3\xa9'],
    ['…𝄞', '\xe2\x80\xa6\xf0\x9d\x84\x9e'],
    ['', ''],
    ['a\0b', ''],
    ['a\nb', ''],
  ])('%j goes out as %j', (id, header) => {
    expect(lastEventIdHeader(id)).toBe(header);
  });

  it('gives a value fetch accepts as a header for any id beyond Latin-1', () => {
    expect(() => new Headers({ 'Last-Event-ID': '…' })).toThrow();
    expect(new Headers({ 'Last-Event-ID': lastEventIdHeader('…') }).get('Last-Event-ID')).toBe('\xe2\x80\xa6');
  });
});

/** A fake streaming answer whose chunks the test pushes; an abort of the request errors the stream. */
function streamAnswer({ status = 200, headers = {} } = {}) {
  let controller;
  const body = new ReadableStream({ start: (c) => (controller = c) });
  return {
    response: { ok: status >= 200 && status < 300, status, headers: new Headers(headers), body },
    push: (chunk) => controller.enqueue(typeof chunk === 'string' ? new TextEncoder().encode(chunk) : chunk),
    end: () => controller.close(),
  };
}

function fakeStreamApi() {
  return { baseUrl: 'https://svc.test/v1', getToken: () => 'tok', ensureAuth: vi.fn(async () => undefined) };
}

/** Answers each fetch with the next prepared answer; records the requests. */
function scriptedFetch() {
  const requests = [];
  const answers = [];
  vi.spyOn(http, 'fetch').mockImplementation(async (url, init) => {
    requests.push({ url, init });
    const answer = answers.shift() ?? streamAnswer();
    init.signal.addEventListener('abort', () => answer.response.body.cancel?.().catch(() => {}));
    return answer.response;
  });
  return {
    requests,
    next(options) {
      const answer = streamAnswer(options);
      answers.push(answer);
      return answer;
    },
  };
}

const tick = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

describe('connectTeacherEvents', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends the stream request, reports ready, applies events and keeps split CRLF and UTF-8 intact', async () => {
    const fetches = scriptedFetch();
    const stream = fetches.next();
    const statuses = [];
    const events = [];
    const stop = connectTeacherEvents({
      api: fakeStreamApi(),
      initialCursor: 'e-1',
      onStatus: (status, _error, detail) => statuses.push([status, detail]),
      onEvent: (event) => {
        events.push(event);
        return '';
      },
    });
    await tick();
    const [{ url, init }] = fetches.requests;
    expect(url).toBe('https://svc.test/v1/teacher/events');
    expect(init.headers).toEqual({ Accept: 'text/event-stream', Authorization: 'Bearer tok', 'Last-Event-ID': 'e-1' });
    expect(init.cache).toBe('no-store');

    stream.push('event: ready\r\ndata: {"cursor":"3"}\r\n\r');
    stream.push('\n');
    const title = new TextEncoder().encode(
      'event: class-event\nid: 88\ndata: {"type":"courseware.published","title":"分数"}\n\n',
    );
    const cut = title.indexOf(0xe5) + 1; // inside the first Chinese character
    stream.push(title.slice(0, cut));
    stream.push(title.slice(cut));
    await tick();
    expect(statuses).toEqual([
      ['connecting', undefined],
      ['connected', { cursor: '3' }],
    ]);
    expect(events).toHaveLength(1);
    expect(events[0]).toMatchObject({ type: 'class-event', id: '88', payload: { title: '分数' } });
    stop();
  });

  it('moves the position by what onEvent reports and reconnects from the old one after a failure', async () => {
    const fetches = scriptedFetch();
    const first = fetches.next();
    const second = fetches.next();
    fetches.next();
    const answers = ['', '90', new Error('not applied')];
    const stop = connectTeacherEvents({
      api: fakeStreamApi(),
      onStatus: () => {},
      random: () => 0.5,
      onEvent: async () => {
        const next = answers.shift();
        if (next instanceof Error) throw next;
        return next;
      },
    });
    await tick();
    expect(fetches.requests[0].init.headers['Last-Event-ID']).toBeUndefined();
    first.push('event: ready\ndata: {}\n\nevent: class-event\nid: 88\ndata: {}\n\n');
    await tick();
    first.end();
    await tick(3000);
    expect(fetches.requests[1].init.headers['Last-Event-ID']).toBe('88');
    second.push(
      'event: ready\ndata: {}\n\nevent: class-event\nid: 89\ndata: {}\n\nevent: class-event\nid: 91\ndata: {}\n\n',
    );
    await tick(3000);
    expect(fetches.requests[2].init.headers['Last-Event-ID']).toBe('90');
    stop();
  });

  it('reports EVENT_CONNECT_TIMEOUT when no ready arrives, and a stale heartbeat', async () => {
    const fetches = scriptedFetch();
    fetches.next();
    const live = fetches.next();
    const statuses = [];
    const stop = connectTeacherEvents({
      api: fakeStreamApi(),
      random: () => 0.5,
      onEvent: () => '',
      onStatus: (status, error) => statuses.push([status, error?.code]),
    });
    await tick(11_999);
    expect(statuses).toEqual([['connecting', undefined]]);
    await tick(1);
    expect(statuses.at(-1)).toEqual(['reconnecting', 'EVENT_CONNECT_TIMEOUT']);
    await tick(3000);
    live.push('event: ready\ndata: {}\n\n');
    await tick(50_000);
    live.push(': ping\n\n');
    await tick(54_999);
    expect(statuses.at(-1)[0]).toBe('connected');
    await tick(1);
    expect(statuses.slice(-2).map(([status]) => status)).toEqual(['stale', 'reconnecting']);
    stop();
  });

  it('connects on a lone-CR "ready" followed by quiet, and reconnects after a line beyond the bound', async () => {
    const fetches = scriptedFetch();
    const first = fetches.next();
    fetches.next();
    const statuses = [];
    const stop = connectTeacherEvents({
      api: fakeStreamApi(),
      random: () => 0.5,
      onEvent: () => '',
      onStatus: (status, error) => statuses.push([status, error?.message]),
    });
    await tick();
    first.push('event: ready\rdata: {}\r\r');
    await tick();
    expect(statuses).toEqual([
      ['connecting', undefined],
      ['connected', undefined],
    ]);
    const chunk = `data: ${'x'.repeat(64 * 1024)}`;
    for (let i = 0; i < 17; i += 1) first.push(chunk);
    await tick();
    expect(statuses.at(-1)).toEqual(['reconnecting', '事件数据过长，软件将自动重新连接。']);
    await tick(3000);
    expect(fetches.requests).toHaveLength(2);
    stop();
  });

  it('reads HTTP failures with their status and Retry-After, and backs off 3000, 5100, 8670 … 30000', async () => {
    const fetches = scriptedFetch();
    fetches.next({ status: 401 });
    fetches.next({ status: 503, headers: { 'retry-after': '9' } });
    for (let i = 0; i < 8; i += 1) fetches.next({ status: 500 });
    const errors = [];
    const starts = [];
    const stop = connectTeacherEvents({
      api: fakeStreamApi(),
      random: () => 0.5,
      onEvent: () => '',
      onStatus: (status, error) => {
        if (status === 'connecting') starts.push(Date.now());
        if (error) errors.push(error);
      },
    });
    await tick(200_000);
    stop();
    expect(errors[0]).toMatchObject({ message: '身份已失效。', status: 401 });
    expect(errors[1]).toMatchObject({ message: '事件连接失败（HTTP 503）。', status: 503, retryAfterMs: 9000 });
    const gaps = starts.slice(1).map((at, i) => at - starts[i]);
    expect(gaps.slice(0, 7)).toEqual([3000, 9000, 8670, 14739, 25056, 30000, 30000]);
  });

  it.each([
    ['its token', 'getToken'],
    ['its sign-in check', 'ensureAuth'],
  ])('needs %s of the client, and says so when it is made', (_, member) => {
    const api = fakeStreamApi();
    delete api[member];
    expect(() => connectTeacherEvents({ api, onEvent: () => '' })).toThrow(
      new TypeError(`connectTeacherEvents: api.${member} is not a function`),
    );
  });

  it('reports nothing and requests nothing after stop', async () => {
    const fetches = scriptedFetch();
    fetches.next({ status: 500 });
    const statuses = [];
    const stop = connectTeacherEvents({ api: fakeStreamApi(), onEvent: () => '', onStatus: (s) => statuses.push(s) });
    await tick();
    stop();
    const seen = statuses.length;
    await tick(120_000);
    expect(statuses).toHaveLength(seen);
    expect(fetches.requests).toHaveLength(1);
  });
});

/** A fake classroomEventWait whose waits the test answers one by one. */
function fakeWaitApi() {
  const waits = [];
  const api = {
    classroomEventWait: vi.fn((cursor, { waitSeconds, signal }) => {
      let resolve;
      let reject;
      const promise = new Promise((res, rej) => {
        resolve = res;
        reject = rej;
      });
      signal.addEventListener('abort', () => reject(Object.assign(new Error('cancelled'), { name: 'AbortError' })));
      waits.push({ cursor, waitSeconds, signal, resolve, reject, at: Date.now() });
      return promise;
    }),
  };
  return { api, waits };
}

describe('runClassroomEventLoop', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('needs the event wait of the client', () => {
    expect(() => runClassroomEventLoop({ api: {} })).toThrow(new TypeError('客户端不支持可靠事件等待。'));
  });

  it('waits 45–55 s from the newer cursor, applies a change and waits again from the applied cursor', async () => {
    const { api, waits } = fakeWaitApi();
    const statuses = [];
    const events = [];
    const draws = [0, 1, 0.5];
    const stop = runClassroomEventLoop({
      api,
      initialCursor: '100',
      getCursor: () => '105',
      random: () => draws.shift() ?? 0.5,
      onStatus: (status, _e, detail) => statuses.push([status, detail]),
      onEvent: async (event) => {
        events.push(event);
        return event.id;
      },
    });
    await tick();
    expect(statuses).toEqual([
      ['connecting', undefined],
      ['connected', { transport: 'completed-response-wait' }],
    ]);
    expect(waits[0]).toMatchObject({ cursor: '105', waitSeconds: 45 });
    waits[0].resolve({ status: 'changed', cursor: '120', recovery: true, event: null });
    await tick();
    expect(events[0]).toEqual({
      type: 'class-event',
      id: '120',
      payload: { classId: '', eventId: '120', type: 'sync.wakeup', payload: { recovery: true } },
    });
    expect(waits[1]).toMatchObject({ cursor: '120', waitSeconds: 55 });
    waits[1].resolve({ status: 'changed', cursor: '121', event: { classId: 'c', type: 'roster.updated' } });
    await tick();
    expect(events[1].payload).toEqual({ classId: 'c', type: 'roster.updated' });
    expect(api.classroomEventWait).toHaveBeenCalledTimes(3);
    stop();
    await tick();
    expect(waits[2].signal.aborted).toBe(true);
  });

  it('fails an unapplied change with EVENT_NOT_APPLIED and waits again from the old cursor; a stale change is idle', async () => {
    const { api, waits } = fakeWaitApi();
    const errors = [];
    const stop = runClassroomEventLoop({
      api,
      initialCursor: '100',
      random: () => 0.5,
      onStatus: (_s, error) => error && errors.push(error),
      onEvent: async () => '100',
    });
    await tick();
    waits[0].resolve({ status: 'changed', cursor: '120' });
    await tick(1500);
    expect(errors[0]).toMatchObject({
      code: 'EVENT_NOT_APPLIED',
      message: '事件通知尚未成功应用，稍后将从原游标重试。',
    });
    expect(waits[1].cursor).toBe('100');
    waits[1].resolve({ status: 'changed', cursor: '99' });
    // Idle at once: the next wait follows the pause of an early end.
    await tick(1000);
    expect(errors).toHaveLength(1);
    expect(waits[2].cursor).toBe('100');
    stop();
  });

  it('waits at least 6 s when rate limited, and times out a silent wait after 65 s', async () => {
    const { api, waits } = fakeWaitApi();
    const errors = [];
    const stop = runClassroomEventLoop({
      api,
      random: () => 0.5,
      onStatus: (_s, e) => e && errors.push(e),
      onEvent: () => '',
    });
    const failNext = async (error) => {
      await tick();
      waits.at(-1).reject(error);
      await tick();
    };
    await failNext(new ApiError('实时连接请求过于频繁，软件将稍后自动重试。', { status: 429, retryAfterMs: 6000 }));
    await tick(5999);
    expect(waits).toHaveLength(1);
    await tick(1);
    expect(waits).toHaveLength(2);
    stop();

    const timed = fakeWaitApi();
    const timeouts = [];
    const stopTimed = runClassroomEventLoop({
      api: timed.api,
      random: () => 0.5,
      onStatus: (_s, e) => e && timeouts.push(e),
      onEvent: () => '',
    });
    await tick(64_999);
    expect(timeouts).toHaveLength(0);
    await tick(1);
    expect(timeouts[0]).toMatchObject({ code: 'EVENT_WAIT_TIMEOUT', message: '事件等待超时，软件将自动重新连接。' });
    expect(timed.waits[0].signal.aborted).toBe(true);
    stopTimed();
  });

  it('after a failure reports connected only once a wait is answered, not when it starts', async () => {
    const { api, waits } = fakeWaitApi();
    const statuses = [];
    const stop = runClassroomEventLoop({
      api,
      random: () => 0.5,
      onStatus: (status) => statuses.push(status),
      onEvent: () => '',
    });
    await tick();
    expect(statuses).toEqual(['connecting', 'connected']);
    for (const wait of [1500, 2550]) {
      waits.at(-1).reject(new ApiError('x', { code: 'EVENT_WAIT_NETWORK_ERROR' }));
      await tick(wait);
    }
    expect(waits).toHaveLength(3);
    expect(statuses).toEqual(['connecting', 'connected', 'reconnecting', 'reconnecting']);
    waits[2].resolve({ status: 'idle', cursor: '0' });
    await tick();
    expect(statuses).toEqual(['connecting', 'connected', 'reconnecting', 'reconnecting', 'connected']);
    stop();
  });

  it.each([
    ['idle', (cursor) => ({ status: 'idle', cursor, recovery: false, event: null })],
    ['a change not past the cursor', (cursor) => ({ status: 'changed', cursor, recovery: false, event: null })],
  ])(
    'a service that ends every wait at once with %s is asked at a trickle, and at once again after a held wait',
    async (_, answer) => {
      const { api, waits } = fakeWaitApi();
      const stop = runClassroomEventLoop({
        api,
        initialCursor: '100',
        random: () => 0.5,
        onStatus: () => {},
        onEvent: () => '',
      });
      await tick();
      // A minute of waits answered a few ms after they were asked.
      for (let elapsed = 0; elapsed < 60_000; elapsed += 5) {
        if (waits.at(-1).signal.aborted === false && !waits.at(-1).answered) {
          waits.at(-1).answered = true;
          waits.at(-1).resolve(answer('100'));
        }
        await tick(5);
      }
      // From one wait to the next: the answer (within 5 ms) and the pause.
      const gaps = waits.slice(1).map((wait, index) => wait.at - waits[index].at);
      // About a second, growing while it lasts, up to 15 s; a trickle instead of hundreds a second.
      [1000, 1700, 2890, 4913, 8352].forEach((pause, index) => {
        expect(gaps[index]).toBeGreaterThanOrEqual(pause);
        expect(gaps[index]).toBeLessThan(pause + 10);
      });
      expect(waits.length).toBeLessThanOrEqual(10);
      // A wait the service holds ends the pauses: the one after it goes out at once.
      await tick(15_000);
      const held = waits.at(-1);
      expect(held.answered).toBeUndefined();
      await tick(45_000);
      held.answered = true;
      held.resolve(answer('100'));
      await tick();
      expect(waits.at(-1).at).toBe(Date.now());
      expect(waits.at(-1)).not.toBe(held);
      stop();
    },
  );

  it('keeps exactly the back-off sequence with random fixed at 0.5', async () => {
    const { api, waits } = fakeWaitApi();
    const failures = [];
    const stop = runClassroomEventLoop({
      api,
      random: () => 0.5,
      onStatus: (status) => status === 'reconnecting' && failures.push(Date.now()),
      onEvent: () => '',
    });
    for (let i = 0; i < 9; i += 1) {
      await tick();
      waits.at(-1).reject(new ApiError('x', { code: 'EVENT_WAIT_NETWORK_ERROR' }));
      await tick();
      await tick(30_000);
    }
    stop();
    const gaps = waits.slice(1).map((w, i) => w.at - failures[i]);
    expect(gaps).toEqual([1500, 2550, 4335, 7370, 12529, 21299, 30000, 30000, 30000]);
  });
});
