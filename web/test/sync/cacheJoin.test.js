import { describe, expect, it } from 'vitest';

import { collectProtectedVersionIds, joinCacheEntries, publicationKey } from '../../src/sync/cacheJoin.js';

const item = (overrides) => ({
  id: 'p1',
  publicationId: 'p1',
  versionId: 'v2',
  status: 'queued',
  progress: 0,
  localPath: '',
  cachedVersionId: '',
  previousLocalPath: '',
  openingPreviousVersion: false,
  ...overrides,
});

const entry = (versionId, downloadedAt, publicationId = 'p1') => ({
  publicationId,
  versionId,
  localPath: `/c/${publicationId}/${versionId}.pptx`,
  downloadedAt,
});

describe('publicationKey', () => {
  it.each([
    [{ publicationId: 'p1', id: 'x' }, 'p1'],
    [{ id: 'x' }, 'x'],
    [{ publicationId: '', id: 'x' }, 'x'],
    [undefined, ''],
  ])('%j -> %j', (value, key) => {
    expect(publicationKey(value)).toBe(key);
  });
});

describe('collectProtectedVersionIds', () => {
  const items = [
    item({ publicationId: 'p1', versionId: 'v2', cachedVersionId: 'v1' }),
    item({ publicationId: 'p2', versionId: 'v5', cachedVersionId: '' }),
    item({ publicationId: '', id: 'p3', versionId: 'v7', cachedVersionId: 'v7' }),
    item({ publicationId: 'p4', versionId: 'v9', cachedVersionId: 'v8' }),
  ];

  it.each([
    ['a set', new Set(['p1', 'p2', 'p3'])],
    ['a list', ['p1', 'p2', 'p3']],
  ])('keeps the new and the cached version of the active items given as %s', (_name, active) => {
    expect(collectProtectedVersionIds(items, active)).toEqual(['v2', 'v1', 'v5', 'v7']);
  });

  it('yields nothing for inactive items', () => {
    expect(collectProtectedVersionIds(items, [])).toEqual([]);
    expect(collectProtectedVersionIds(items, undefined)).toEqual([]);
  });
});

describe('joinCacheEntries', () => {
  it.each([
    {
      name: 'downloading at 40 % without any cache entry stays downloading at 40 %',
      item: item({ status: 'downloading', progress: 40 }),
      entries: [],
      expected: { status: 'downloading', progress: 40, localPath: '', openingPreviousVersion: false },
    },
    {
      name: 'queued without any cache entry stays queued',
      item: item({ status: 'queued', progress: 0 }),
      entries: [],
      expected: { status: 'queued', progress: 0 },
    },
    {
      name: 'ready whose file was pruned becomes evicted with progress 0',
      item: item({ status: 'ready', progress: 100, localPath: '/c/p1/v2.pptx', cachedVersionId: 'v2' }),
      entries: [entry('v9', '1', 'p9')],
      expected: { status: 'evicted', progress: 0, localPath: '', cachedVersionId: '', previousLocalPath: '' },
    },
    {
      name: 'update whose old file was pruned becomes evicted',
      item: item({ status: 'update', progress: 0, localPath: '/c/p1/v1.pptx', openingPreviousVersion: true }),
      entries: [],
      expected: { status: 'evicted', openingPreviousVersion: false },
    },
    {
      name: 'failed with an older version cached stays failed and opens the old file',
      item: item({ status: 'failed', progress: 30 }),
      entries: [entry('v1', '1700000000')],
      expected: {
        status: 'failed',
        progress: 30,
        localPath: '/c/p1/v1.pptx',
        cachedVersionId: 'v1',
        previousLocalPath: '/c/p1/v1.pptx',
        openingPreviousVersion: true,
      },
    },
    {
      name: 'ready with only an older version left becomes update',
      item: item({ status: 'ready', progress: 100 }),
      entries: [entry('v0', '1700000001'), entry('v1', '1700000002'), entry('vx', '1700000002')],
      expected: { status: 'update', cachedVersionId: 'v1' },
    },
    {
      name: 'the current version cached is ready at 100',
      item: item({
        status: 'verifying',
        progress: 99,
        previousLocalPath: '/c/p1/v1.pptx',
        openingPreviousVersion: true,
      }),
      entries: [entry('v1', '1'), entry('v2', '2')],
      expected: {
        status: 'ready',
        progress: 100,
        localPath: '/c/p1/v2.pptx',
        cachedVersionId: 'v2',
        previousLocalPath: '',
        openingPreviousVersion: false,
      },
    },
    {
      name: 'paused without cache keeps its progress',
      item: item({ status: 'paused', progress: 55 }),
      entries: [],
      expected: { status: 'paused', progress: 55 },
    },
    {
      name: 'failed without cache loses its progress',
      item: item({ status: 'failed', progress: 55 }),
      entries: [],
      expected: { status: 'failed', progress: 0 },
    },
  ])('$name', ({ item: before, entries, expected }) => {
    const [after] = joinCacheEntries([before], entries);
    expect(after).toMatchObject(expected);
    expect(after).not.toBe(before);
  });
});
