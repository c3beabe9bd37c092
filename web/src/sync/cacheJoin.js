// Joining courseware items with the local cache list, and the versions a prune must spare.

const KEPT_WHILE_ANY_VERSION_CACHED = new Set(['downloading', 'verifying', 'paused', 'failed', 'offline']);
const PROGRESS_KEPT = new Set(['downloading', 'verifying', 'paused']);

/** The key of a courseware item: its publicationId, else its id. */
export function publicationKey(item) {
  return item?.publicationId || item?.id || '';
}

/** The versions a prune must spare: the new and the cached version of every active download. */
export function collectProtectedVersionIds(items, activeKeys) {
  const active = activeKeys instanceof Set ? activeKeys : new Set(activeKeys ?? []);
  const ids = new Set();
  for (const item of Array.isArray(items) ? items : []) {
    if (!active.has(publicationKey(item))) continue;
    if (item.versionId) ids.add(item.versionId);
    if (item.cachedVersionId) ids.add(item.cachedVersionId);
  }
  return [...ids];
}

/** Re-joins courseware items with the local cache list after the cache changed (a prune, a download). */
export function joinCacheEntries(items, entries) {
  const byVersion = new Map();
  const newest = new Map();
  for (const entry of Array.isArray(entries) ? entries : []) {
    if (!entry || typeof entry !== 'object') continue;
    if (!byVersion.has(entry.versionId)) byVersion.set(entry.versionId, entry);
    const best = newest.get(entry.publicationId);
    // downloadedAt is decimal text; the earlier entry wins ties.
    if (!best || String(entry.downloadedAt ?? '') > String(best.downloadedAt ?? '')) {
      newest.set(entry.publicationId, entry);
    }
  }
  return (Array.isArray(items) ? items : []).map((item) => {
    const current = item.versionId ? byVersion.get(item.versionId) : undefined;
    if (current) {
      return {
        ...item,
        status: 'ready',
        progress: 100,
        localPath: current.localPath ?? '',
        cachedVersionId: current.versionId ?? '',
        previousLocalPath: '',
        openingPreviousVersion: false,
      };
    }
    const older = newest.get(publicationKey(item));
    if (older) {
      return {
        ...item,
        status: KEPT_WHILE_ANY_VERSION_CACHED.has(item.status) ? item.status : 'update',
        localPath: older.localPath ?? '',
        cachedVersionId: older.versionId ?? '',
        previousLocalPath: older.localPath ?? '',
        openingPreviousVersion: true,
      };
    }
    const status = item.status === 'queued' || KEPT_WHILE_ANY_VERSION_CACHED.has(item.status) ? item.status : 'evicted';
    return {
      ...item,
      status,
      progress: PROGRESS_KEPT.has(status) ? item.progress : 0,
      localPath: '',
      cachedVersionId: '',
      previousLocalPath: '',
      openingPreviousVersion: false,
    };
  });
}
