// The root's refresh machinery over the real service client while the service is out: how many requests
// each role makes in a stretch of page time, with the service answering 503 and a huge Retry-After, or not
// answering at all.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { createApiClient } from '../../src/client/api.js';
import { http } from '../../src/client/http.js';
import { preloadRoleParts } from '../../src/sync/roleParts.js';
import { plainRuntime, useRefreshProbe } from './refreshProbe.js';

// The role's realtime channel and download queue load on first use; here before the first test.
beforeAll(() => preloadRoleParts());

const useRoot = ({ runtime, mode }) =>
  useRefreshProbe({
    runtime,
    mode,
    classroom: mode === 'classroom' ? { id: 'c1', cacheLimit: 20 } : null,
    profile: { id: 't1', name: '王老师' },
  });

const RETRY_AFTER_35_DAYS = '3000000';
const unavailable = { error: { code: 'SERVICE_UNAVAILABLE', message: '服务暂不可用。' } };

/** A classroom over the real client: every bridged request gets `answer`, every long poll fails. */
function classroomRuntime(answer) {
  const paths = [];
  const api = createApiClient({
    classroomRequestTransport: vi.fn(async ({ path }) => {
      paths.push({ path: path.split('?')[0], at: Date.now() });
      return answer();
    }),
    // The native wait fails a moment after it starts, as a refused or timed-out connection does.
    classroomEventWaitTransport: vi.fn(
      () => new Promise((_, reject) => setTimeout(() => reject('EVENT_WAIT_NETWORK_ERROR'), 500)),
    ),
  });
  api.setCredentialKind('classroom');
  return { paths, runtime: plainRuntime({ remote: true, authenticated: true, mode: 'classroom', api, cursor: '50' }) };
}

async function run(runtime, mode, ms) {
  const { unmount } = renderHook(() => useRoot({ runtime, mode }));
  for (let elapsed = 0; elapsed < ms; elapsed += 1000) await act(() => vi.advanceTimersByTimeAsync(1000));
  unmount();
}

const count = (paths, path) => paths.filter((p) => p.path === path).length;

describe('the refresh machinery during an outage', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a classroom answered 503 with a 35-day Retry-After asks for the sync once in 20 s', async () => {
    const { paths, runtime } = classroomRuntime(() => ({
      status: 503,
      body: unavailable,
      retryAfter: RETRY_AFTER_35_DAYS,
    }));
    await run(runtime, 'classroom', 20_000);
    expect(count(paths, '/classroom/sync')).toBe(1);
    expect(paths).toHaveLength(1);
  });

  it('a teacher answered 503 with a 35-day Retry-After opens the event stream once in 20 s', async () => {
    const paths = [];
    vi.spyOn(http, 'fetch').mockImplementation(async (url) => {
      paths.push({ path: new URL(url).pathname, at: Date.now() });
      return new Response(JSON.stringify(unavailable), {
        status: 503,
        headers: { 'content-type': 'application/json', 'retry-after': RETRY_AFTER_35_DAYS },
      });
    });
    const api = createApiClient({ baseUrl: 'https://svc.test/v1', token: 'tok' });
    api.setCredentialKind('teacher');
    await run(
      plainRuntime({ remote: true, authenticated: true, mode: 'teacher', api, eventCursors: {} }),
      'teacher',
      20_000,
    );
    expect(count(paths, '/v1/teacher/events')).toBe(1);
    // The fallback's one workspace load; none of its requests is sent twice.
    expect(new Set(paths.map((p) => p.path)).size).toBe(paths.length);
  });

  it('a classroom that cannot reach the service for 55 s keeps the fallback poll on its ×1.8 back-off', async () => {
    const { paths, runtime } = classroomRuntime(() => {
      throw 'NATIVE_NETWORK_ERROR';
    });
    await run(runtime, 'classroom', 55_000);
    const syncs = paths.filter((p) => p.path === '/classroom/sync').map((p) => p.at);
    const gaps = syncs.slice(1).map((at, i) => at - syncs[i]);
    expect(gaps).toEqual([1500, 2700, 4860, 8748, 15746]);
  });
});
