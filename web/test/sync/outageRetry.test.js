// The secondary senders' retry timer: it leaves probing to others while they find the service away, runs
// when the service answers again, and runs on its own back-off when nobody probes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createReachability, RELEASE_SPREAD_MS } from '../../src/client/api.js';
import { createOutageRetry } from '../../src/sync/outageRetry.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function armed({ minimumMs = 0, record = createReachability() } = {}) {
  const run = vi.fn();
  const retry = createOutageRetry({ reachability: () => record, delay: (attempt) => 1000 * 2 ** attempt, run });
  record.unreachable();
  retry.arm(minimumMs);
  return { run, record, retry };
}

describe('the outage retry', () => {
  it('runs on its back-off when nobody else tried meanwhile', async () => {
    const { run } = armed();
    await vi.advanceTimersByTimeAsync(999);
    expect(run).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('waits a longer back-off instead when another request found the service away, and runs on its answer', async () => {
    const { run, record } = armed();
    record.unreachable();
    // 1 s passes with that news, then 2 s more with more of it.
    await vi.advanceTimersByTimeAsync(1000);
    record.unreachable();
    await vi.advanceTimersByTimeAsync(2000);
    expect(run).not.toHaveBeenCalled();
    record.answered();
    // Within the spread of the senders one answer releases.
    await vi.advanceTimersByTimeAsync(RELEASE_SPREAD_MS);
    expect(run).toHaveBeenCalledTimes(1);
    // Once: the timer is gone with it.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('is not cut short by an answer while the service asked for a pause', async () => {
    const { run, record } = armed({ minimumMs: 5000 });
    record.answered();
    expect(run).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(5000);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('leaves the record alone once cancelled', async () => {
    const { run, record, retry } = armed();
    retry.cancel();
    record.answered();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(run).not.toHaveBeenCalled();
    expect(retry.pending).toBe(false);
  });
});
