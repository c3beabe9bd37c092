// Whether the service answers, as the client notes it from each request's outcome: any HTTP answer is
// "answered", no answer at all "unreachable", a cancellation or a refusal of the native side neither.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApiClient, createReachability } from '../../src/client/api.js';
import { jsonResponse, stubFetch } from '../support.js';

afterEach(() => vi.restoreAllMocks());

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
    const reachability = createReachability();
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

    expect({ reachable: reachability.reachable(), told: answeredAgain.mock.calls.length, failures: reachability.outcomes() }).toEqual(
      {
        answered: { reachable: true, told: 1, failures: 1 },
        unreachable: { reachable: false, told: 0, failures: 2 },
        neither: { reachable: false, told: 0, failures: 1 },
      }[expected],
    );
  });

  it('tells of an answer only when it follows an unreachable outcome', () => {
    const reachability = createReachability();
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
