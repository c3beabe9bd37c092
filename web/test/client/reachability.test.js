// Whether the service answers, as the client notes it from each request's outcome: any HTTP answer is
// "answered", no answer at all "unreachable", a cancellation or a refusal of the native side neither.
import { afterEach, describe, expect, it, vi } from 'vitest';

import { createApiClient, createReachability, RELEASE_SPREAD_MS } from '../../src/client/api.js';
import { jsonResponse, stubFetch } from '../support.js';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const reject = (failure) => () => {
  throw failure;
};

describe('the reachability record', () => {
  it.each([
    ['direct', 'a page of any status', () => jsonResponse({ error: { code: 'X' } }, 503), 'answered'],
    ['direct', 'a failed fetch', reject(new TypeError('Failed to fetch')), 'unreachable'],
    ['direct', 'an aborted fetch', reject(Object.assign(new Error('aborted'), { name: 'AbortError' })), 'neither'],
    ['bridge', 'an envelope of any status', () => ({ status: 429, body: {}, retryAfter: '5' }), 'answered'],
    ['bridge', 'a refused connection', reject('NATIVE_API_NETWORK_ERROR'), 'unreachable'],
    ['bridge', 'a time-out', reject('NATIVE_API_TIMEOUT'), 'unreachable'],
    ['bridge', 'a native refusal of the request itself', reject('NATIVE_API_PATH_INVALID'), 'neither'],
    ['wait', 'an answer', () => ({ status: 'idle', cursor: '1', event: null }), 'answered'],
    ['wait', 'an HTTP status', reject('EVENT_WAIT_HTTP_503'), 'answered'],
    ['wait', 'a refused connection', reject('EVENT_WAIT_NETWORK_ERROR'), 'unreachable'],
    ['wait', 'a time-out', reject('EVENT_WAIT_NETWORK_TIMEOUT'), 'unreachable'],
    ['wait', 'a cancellation', reject('EVENT_WAIT_CANCELLED'), 'neither'],
  ])('%s, %s: %s', async (kind, _, outcome, expected) => {
    // Told at once, so the outcome alone is read here (the spread of the telling is tested below).
    const reachability = createReachability({ spreadMs: 0 });
    const native = async () => outcome();
    const api = createApiClient({
      baseUrl: 'https://api.test/v1',
      token: 'tok',
      reachability,
      classroomRequestTransport: native,
      classroomEventWaitTransport: native,
    });
    if (kind === 'direct') stubFetch(outcome);
    api.setCredentialKind(kind === 'direct' ? 'teacher' : 'classroom');
    // An earlier request got no answer.
    reachability.unreachable();
    const answeredAgain = vi.fn();
    reachability.onAnswered(answeredAgain);

    await (kind === 'wait' ? api.classroomEventWait('1') : api.classroomCalls()).catch(() => {});

    expect({
      reachable: reachability.reachable(),
      told: answeredAgain.mock.calls.length,
      failures: reachability.outcomes(),
    }).toEqual(
      {
        answered: { reachable: true, told: 1, failures: 1 },
        unreachable: { reachable: false, told: 0, failures: 2 },
        neither: { reachable: false, told: 0, failures: 1 },
      }[expected],
    );
  });

  it('tells of an answer only when it follows an unreachable outcome', () => {
    const reachability = createReachability({ spreadMs: 0 });
    const answeredAgain = vi.fn();
    const stop = reachability.onAnswered(answeredAgain);
    reachability.answered();
    reachability.unreachable();
    reachability.answered();
    reachability.answered();
    stop();
    reachability.unreachable();
    reachability.answered();
    expect(answeredAgain).toHaveBeenCalledTimes(1);
  });
});

describe('releasing the senders that waited', () => {
  // Five senders wait for the service; `random` gives each its point within its slot.
  function waiting(random) {
    vi.useFakeTimers();
    const reachability = createReachability({ random });
    const told = [];
    const stops = [0, 1, 2, 3, 4].map((index) => reachability.onAnswered(() => told.push([index, Date.now() - start])));
    const start = Date.now();
    reachability.unreachable();
    return { reachability, told, stops, start };
  }

  it.each([
    ['at the start of each slot', () => 0],
    ['in the middle of each slot', () => 0.5],
    ['at the end of each slot', () => 0.999],
  ])('one answer tells them one by one over the spread, %s', async (_, random) => {
    const { reachability, told } = waiting(random);
    reachability.answered();
    expect(told).toEqual([]);
    await vi.advanceTimersByTimeAsync(RELEASE_SPREAD_MS);
    expect(told.map(([index]) => index)).toEqual([0, 1, 2, 3, 4]);
    const slot = RELEASE_SPREAD_MS / 5;
    for (const [index, at] of told) {
      expect(at).toBeGreaterThanOrEqual(Math.floor(index * slot));
      expect(at).toBeLessThan((index + 1) * slot);
    }
    // No two go out together.
    expect(new Set(told.map(([, at]) => at)).size).toBe(5);
  });

  it('calls off the rest when the service is away again, and tells no sender that stopped waiting', async () => {
    const { reachability, told, stops } = waiting(() => 0.5);
    reachability.answered();
    stops[1]();
    await vi.advanceTimersByTimeAsync(RELEASE_SPREAD_MS / 2);
    reachability.unreachable();
    await vi.advanceTimersByTimeAsync(RELEASE_SPREAD_MS * 2);
    expect(told.map(([index]) => index)).toEqual([0, 2]);
    // The next answer tells the ones still waiting.
    told.length = 0;
    reachability.answered();
    await vi.advanceTimersByTimeAsync(RELEASE_SPREAD_MS);
    expect(told.map(([index]) => index)).toEqual([0, 2, 3, 4]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
