import { describe, expect, it } from 'vitest';

import { createGenerationCounter, createRequestGuard } from '../../src/sync/guards.js';

describe('createRequestGuard', () => {
  it('a ticket goes stale on a newer begin, on invalidating its key or everything, and on an epoch change', () => {
    let epoch = 0;
    const guard = createRequestGuard(() => epoch);
    const cases = [
      ['a newer begin for the key', () => guard.begin('roster:A')],
      ['invalidate(key)', () => guard.invalidate('roster:A')],
      ['invalidate()', () => guard.invalidate()],
      [
        'an epoch change',
        () => {
          epoch += 1;
        },
      ],
    ];
    for (const [name, stale] of cases) {
      const ticket = guard.begin('roster:A');
      const other = guard.begin('roster:B');
      expect(ticket.isCurrent(), name).toBe(true);
      stale();
      expect(ticket.isCurrent(), name).toBe(false);
      const otherKept = name === 'a newer begin for the key' || name === 'invalidate(key)';
      expect(other.isCurrent(), name).toBe(otherKept);
    }
  });

  it('finish removes the key only for its own ticket', () => {
    const guard = createRequestGuard();
    const old = guard.begin('k');
    const fresh = guard.begin('k');
    old.finish();
    expect(fresh.isCurrent()).toBe(true);
    fresh.finish();
    expect(fresh.isCurrent()).toBe(false);
  });
});

describe('createGenerationCounter', () => {
  it('a captured value is current until something advances', () => {
    const counter = createGenerationCounter();
    const captured = counter.capture();
    expect(captured).toBe(0);
    expect(counter.isCurrent(captured)).toBe(true);
    expect(counter.advance()).toBe(1);
    expect(counter.isCurrent(captured)).toBe(false);
    expect(counter.isCurrent(counter.capture())).toBe(true);
  });
});
