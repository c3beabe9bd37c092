// The classroom's local cache limit: in GB (fractions allowed), from 1 to 200, the default until the
// classroom sets one; kept for the next start under its web-storage key.
import { BYTES_PER_GB } from './byteUnits.js';
import { readStoredJson, STORAGE_KEYS, writeStoredJson } from './storage.js';

export const DEFAULT_CACHE_LIMIT_GB = 20;
export const MIN_CACHE_LIMIT_GB = 1;
export const MAX_CACHE_LIMIT_GB = 200;

/** A limit the classroom may set: a number from 1 to 200 GB. */
export function isValidCacheLimit(value) {
  return (
    typeof value === 'number' && Number.isFinite(value) && value >= MIN_CACHE_LIMIT_GB && value <= MAX_CACHE_LIMIT_GB
  );
}

/** The limit in GB that holds for a classroom's `cacheLimit`: its own when a positive number, else the default. */
export function effectiveCacheLimitGB(cacheLimit) {
  return typeof cacheLimit === 'number' && Number.isFinite(cacheLimit) && cacheLimit > 0
    ? cacheLimit
    : DEFAULT_CACHE_LIMIT_GB;
}

/** The cache limit of the bound classroom in whole bytes. */
export function cacheLimitBytes(classroom) {
  return Math.floor(effectiveCacheLimitGB(classroom?.cacheLimit) * BYTES_PER_GB);
}

/** The stored limit, or the default when none that may be set is stored. */
export function readCacheLimit() {
  return readStoredJson(STORAGE_KEYS.cacheLimit, DEFAULT_CACHE_LIMIT_GB, isValidCacheLimit);
}

/** Keeps the classroom's cache limit for the next start; other values are not stored. */
export function writeCacheLimit(value) {
  if (isValidCacheLimit(value)) writeStoredJson(STORAGE_KEYS.cacheLimit, value);
}
