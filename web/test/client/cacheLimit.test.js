import { describe, expect, it } from 'vitest';

import {
  cacheLimitBytes,
  DEFAULT_CACHE_LIMIT_GB,
  effectiveCacheLimitGB,
  isValidCacheLimit,
  readCacheLimit,
  writeCacheLimit,
} from '../../src/client/cacheLimit.js';
import { storageSummary } from '../../src/frame/Sidebar.jsx';
import { classroomLimitGB } from '../../src/screens/classroom/management/rules.js';

const GB = 1024 ** 3;

describe('the classroom cache limit', () => {
  it('is 20 GB until the classroom sets one', () => {
    expect(DEFAULT_CACHE_LIMIT_GB).toBe(20);
    expect(readCacheLimit()).toBe(20);
  });

  it.each([
    [1, true],
    [200, true],
    [1.5, true],
    [0.99, false],
    [200.01, false],
    [0, false],
    [Number.NaN, false],
    [Number.POSITIVE_INFINITY, false],
    ['5', false],
    [null, false],
  ])('may be set to %s: %s', (value, valid) => {
    expect(isValidCacheLimit(value)).toBe(valid);
  });

  it('keeps only a limit that may be set for the next start', () => {
    writeCacheLimit(35);
    expect(readCacheLimit()).toBe(35);
    writeCacheLimit(500);
    writeCacheLimit('40');
    expect(readCacheLimit()).toBe(35);
    expect(localStorage.getItem('vq-cache-limit')).toBe('35');
  });

  // The sidebar's storage bar, the management screen's limit and the download queue's room in the cache
  // read one rule: a classroom's own limit when it is a positive number, else the default.
  it.each([
    [10, 10],
    [0.5, 0.5],
    [200, 200],
    [undefined, 20],
    [null, 20],
    [0, 20],
    [-3, 20],
    [Number.NaN, 20],
    [Number.POSITIVE_INFINITY, 20],
    ['5', 20],
    [true, 20],
  ])('a classroom limit of %s holds as %s GB everywhere', (cacheLimit, gb) => {
    expect(effectiveCacheLimitGB(cacheLimit)).toBe(gb);
    expect(storageSummary([], cacheLimit).limitGb).toBe(gb);
    expect(classroomLimitGB({ cacheLimit })).toBe(gb);
    expect(cacheLimitBytes({ cacheLimit })).toBe(Math.floor(gb * GB));
  });

  it('counts whole bytes, and the default for no classroom', () => {
    expect(cacheLimitBytes({ cacheLimit: 1.3 })).toBe(Math.floor(1.3 * GB));
    expect(cacheLimitBytes(null)).toBe(20 * GB);
  });
});
