import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  backoffDelay,
  cursorChanged,
  isOlderCursor,
  jitter,
  newerCursor,
  patchDownloadState,
  refreshModeFor,
  replaceClassFiles,
  routeClassEvent,
  sleepUntil,
  withSyncTimeout,
} from '../../src/sync/helpers.js';
import { connectionChip } from '../../src/sync/status.js';

const classEvent = (type, payload = {}, classId = 'c1') => ({
  type: 'class-event',
  id: '9',
  payload: { classId, type, payload },
});

describe('withSyncTimeout', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('refuses a missing task', async () => {
    await expect(withSyncTimeout(null)).rejects.toThrow(new TypeError('同步请求缺少执行函数。'));
  });

  it('fails at once with an already aborted signal, and on a later abort, aborting the task', async () => {
    const aborted = new AbortController();
    aborted.abort();
    await expect(withSyncTimeout(async () => 1, { signal: aborted.signal })).rejects.toMatchObject({
      name: 'AbortError',
      code: 'REQUEST_CANCELLED',
      message: '操作已取消。',
    });

    const outer = new AbortController();
    let inner;
    const pending = withSyncTimeout(
      (signal) => {
        inner = signal;
        return new Promise(() => {});
      },
      { signal: outer.signal },
    );
    outer.abort();
    await expect(pending).rejects.toMatchObject({ code: 'REQUEST_CANCELLED' });
    expect(inner.aborted).toBe(true);
  });

  it('times out after timeoutMs and drops the late result; 0 never times out', async () => {
    let finish;
    const pending = withSyncTimeout(() => new Promise((resolve) => (finish = resolve)), { timeoutMs: 1000 });
    const caught = pending.catch((error) => error);
    await vi.advanceTimersByTimeAsync(1000);
    finish('late');
    expect(await caught).toMatchObject({
      name: 'SyncRequestError',
      code: 'SYNC_TIMEOUT',
      message: '同步请求超时，软件将自动重新连接。',
    });

    let settle;
    const untimed = withSyncTimeout(() => new Promise((resolve) => (settle = resolve)), { timeoutMs: 0 });
    await vi.advanceTimersByTimeAsync(10 * 60 * 1000);
    settle('done');
    await expect(untimed).resolves.toBe('done');
  });

  it('passes the task failure on', async () => {
    await expect(
      withSyncTimeout(async () => {
        throw new Error('boom');
      }),
    ).rejects.toThrow('boom');
  });
});

describe('timing helpers', () => {
  it.each([
    [1000, 0, {}, 800],
    [1000, 1, {}, 1200],
    [1000, 0.5, { spread: 0.25 }, 1000],
    [1000, 0, { spread: 0.25 }, 750],
    [-5, 0.5, {}, 0],
    [1000, 7, { spread: 3 }, 2000],
  ])('jitter(%s) with random %s and %o is %s', (ms, r, options, expected) => {
    expect(jitter(ms, { ...options, random: () => r })).toBe(expected);
  });

  it.each([
    [3000, 0, 0.5, 3000],
    [3000, 0, 0, 2100],
    [3000, 0, 1, 3900],
    [1500, 6000, 0.5, 6000],
  ])('backoffDelay(%s, %s) with random %s is %s', (base, floor, r, expected) => {
    expect(backoffDelay(base, floor, () => r)).toBe(expected);
  });

  it('sleepUntil resolves on its time or at once on an abort, never rejecting', async () => {
    vi.useFakeTimers();
    const controller = new AbortController();
    let done = false;
    sleepUntil(60_000, controller.signal).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(10);
    expect(done).toBe(false);
    controller.abort();
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);
    await expect(sleepUntil(5, controller.signal)).resolves.toBeUndefined();
    vi.useRealTimers();
  });

  it.each([
    ['a wait above what a timer holds', 3_000_000_000],
    ['an endless wait', Infinity],
  ])('sleepUntil bounds %s to one hour instead of firing at once', async (_, ms) => {
    vi.useFakeTimers();
    let done = false;
    sleepUntil(ms).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(3_599_999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    vi.useRealTimers();
  });
});

describe('cursors', () => {
  it.each([
    ['18446744073709551616', '9', '18446744073709551616'],
    ['9', '18446744073709551616', '18446744073709551616'],
    ['abc', '5', '5'],
    ['7', 'x', '7'],
    ['', undefined, ''],
    ['0100', '100', '0100'],
  ])('newerCursor(%s, %s) is %s', (a, b, expected) => {
    expect(newerCursor(a, b)).toBe(expected);
  });

  it('isOlderCursor compares digit texts only', () => {
    expect(isOlderCursor('99', '100')).toBe(true);
    expect(isOlderCursor('100', '100')).toBe(false);
    expect(isOlderCursor('a', '100')).toBe(false);
  });

  it.each([
    ['classroom', '100', '0100', false],
    ['teacher', '100', '0100', true],
    ['classroom', '100', '101', true],
    ['classroom', '100', '', false],
    ['teacher', 'e-5', 'e-5', false],
  ])('cursorChanged(%s, %s, %s) is %s', (mode, known, head, expected) => {
    expect(cursorChanged(mode, known, head)).toBe(expected);
  });
});

describe('routing', () => {
  it.each([
    ['classroom', { type: 'sync-required' }, { kind: 'full' }],
    ['classroom', classEvent('call.updated'), { kind: 'ignore' }],
    ['classroom', classEvent('courseware.download_updated'), { kind: 'ignore' }],
    ['classroom', classEvent('roster.updated'), { kind: 'incremental' }],
    ['classroom', classEvent('sync.wakeup'), { kind: 'incremental' }],
    [
      'teacher',
      classEvent('courseware.download_updated', { publicationId: 'p' }),
      { kind: 'patch-download', classId: 'c1', payload: { publicationId: 'p' } },
    ],
    [
      'teacher',
      classEvent('call.updated', { callId: 'k', delivery: { status: 'shown' } }),
      { kind: 'patch-call', classId: 'c1', payload: { callId: 'k', delivery: { status: 'shown' } } },
    ],
    ['teacher', classEvent('call.updated', { callId: 'k' }), { kind: 'calls', classId: 'c1' }],
    ['teacher', classEvent('courseware.published'), { kind: 'courseware', classId: 'c1' }],
    ['teacher', classEvent('roster.updated'), { kind: 'roster', classId: 'c1' }],
    ['teacher', classEvent('call.created'), { kind: 'calls', classId: 'c1' }],
    ['teacher', classEvent('class.renamed'), { kind: 'classes' }],
    ['teacher', classEvent('something.else'), { kind: 'full' }],
    ['teacher', { type: 'class-event', payload: 'not an object' }, { kind: 'full' }],
  ])('%s %j routes to %j', (mode, event, expected) => {
    expect(routeClassEvent(mode, event)).toEqual(expected);
  });

  it.each([
    ['startup', { full: true, force: true }],
    ['manual', { full: true, force: true }],
    ['resume', { full: false, force: true }],
    ['periodic', { full: false, force: false }],
    ['event', { full: false, force: false }],
  ])('refreshModeFor(%s)', (reason, expected) => {
    expect(refreshModeFor(reason)).toEqual(expected);
  });
});

describe('list patches', () => {
  const item = (over) => ({
    id: 'p1',
    publicationId: 'p1',
    versionId: 'v2',
    classIds: ['c1'],
    status: 'queued',
    progress: 0,
    serverDownloadStatus: 'queued',
    serverDownloadProgress: 0,
    ...over,
  });

  it('patchDownloadState sets the classroom state on matching items only', () => {
    const items = [item(), item({ id: 'p2', publicationId: 'p2' })];
    const next = patchDownloadState(items, 'c1', {
      publicationId: 'p1',
      versionId: 'v2',
      status: 'downloaded',
      progress: 100,
    });
    expect(next[0]).toMatchObject({
      status: 'ready',
      progress: 100,
      serverDownloadStatus: 'downloaded',
      serverDownloadProgress: 100,
    });
    expect(next[1]).toBe(items[1]);
    const clamped = patchDownloadState(items, '', { publicationId: 'p1', status: 'downloading', progress: 140 });
    expect(clamped[0]).toMatchObject({ status: 'downloading', progress: 100 });
    const kept = patchDownloadState([item({ serverDownloadProgress: 30 })], 'c1', {
      publicationId: 'p1',
      status: 'paused',
    });
    expect(kept[0]).toMatchObject({ status: 'paused', progress: 30 });
  });

  it.each([
    ['another version', 'c1', { publicationId: 'p1', versionId: 'v1', status: 'downloaded' }],
    ['another class', 'c9', { publicationId: 'p1', status: 'downloaded' }],
    ['no publication id', 'c1', { status: 'downloaded' }],
  ])('patchDownloadState leaves the list unchanged for %s', (_, classId, payload) => {
    const items = [item()];
    expect(patchDownloadState(items, classId, payload)).toBe(items);
  });

  it('replaceClassFiles drops the class from its items and appends the new ones', () => {
    const shared = item({ id: 's', publicationId: 's', classIds: ['c1', 'c2'] });
    const other = item({ id: 'o', publicationId: 'o', classIds: ['c2'] });
    const fresh = item({ id: 'n', publicationId: 'n' });
    const next = replaceClassFiles([item(), shared, other], 'c1', [fresh]);
    expect(next.map((entry) => [entry.id, entry.classIds])).toEqual([
      ['s', ['c2']],
      ['o', ['c2']],
      ['n', ['c1']],
    ]);
  });
});

describe('connectionChip', () => {
  it.each([
    [{ online: false, realtime: 'connected', fallbackActive: true }, 'is-offline', '当前离线'],
    [{ online: true, realtime: 'reconnecting', fallbackActive: true }, 'is-fallback', '备用同步正常'],
    [{ online: true, realtime: 'connected', syncHealth: 'delayed' }, 'is-delayed', '已连接，同步稍有延迟'],
    [{ online: true, realtime: 'connected', syncHealth: 'ok' }, '', '已连接，同步正常'],
    [{ online: true, realtime: 'connecting' }, 'is-connecting', '正在连接'],
    [{ online: true, realtime: 'reconnecting' }, 'is-reconnecting', '正在重新连接'],
  ])('%j → %s %s', (state, className, text) => {
    expect(connectionChip(state)).toEqual({ className, text });
  });
});
