import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { readNativeTexts } from '../../scripts/native-texts.mjs';
import { ApiError } from '../../src/client/errors.js';
import { createWorkspaceStore } from '../../src/client/workspaceStore.js';
import {
  createDownloadQueue,
  isTransientDownloadFailure,
  RETRY_BASE_MS,
  RETRY_MAXIMUM_MS,
  shouldSendReceipt,
} from '../../src/sync/queue.js';
import { createFakeApi, createFakeNative } from '../render.jsx';
import { deferred, flush } from '../support.js';

const GB = 1024 ** 3;

const item = (id, over = {}) => ({
  id,
  publicationId: id,
  versionId: `${id}-v2`,
  originalName: `${id}.pptx`,
  sha256: 'b'.repeat(64),
  sizeBytes: 1000,
  classIds: ['c1'],
  status: 'queued',
  progress: 0,
  serverDownloadStatus: 'queued',
  localPath: '',
  cachedVersionId: '',
  ...over,
});

const entry = (publicationId, versionId, sizeBytes, localPath = `/cache/${versionId}.pptx`) => ({
  publicationId,
  versionId,
  sizeBytes,
  localPath,
  downloadedAt: '1700000000',
});

/** A queue over a real workspace store; list changes run the auto-start as the hook's effect does. */
function setup({ files = [], cacheLimit = 20, native: nativeOverrides = {}, api: apiOverrides = {} } = {}) {
  const downloads = new Map();
  const native = {
    listCoursewareCache: vi.fn(async () => []),
    pruneCoursewareCache: vi.fn(async () => ({ removedEntries: [], freedBytes: 0, usedBytes: 0 })),
    resumeCoursewareDownload: vi.fn(async () => null),
    pauseCoursewareDownload: vi.fn(async () => null),
    downloadCourseware: vi.fn((request) => {
      const pending = deferred();
      downloads.set(request.publicationId, pending);
      return pending.promise;
    }),
    ...nativeOverrides,
  };
  const api = createFakeApi({ downloadReceipt: vi.fn(async () => ({})), ...apiOverrides });
  const runtime = { remote: true, authenticated: true, mode: 'classroom', api };
  const store = createWorkspaceStore({ files, classroom: { id: 'c1', cacheLimit } });
  const workspace = { ...store, setFiles: vi.fn(store.setFiles), setCacheEntries: vi.fn(store.setCacheEntries) };
  // `state` reads the store by field and holds what the queue reads besides.
  const state = {
    mode: 'classroom',
    online: true,
    notify: vi.fn(),
    setFiles: workspace.setFiles,
    setCacheEntries: workspace.setCacheEntries,
  };
  for (const name of ['files', 'classroom', 'cacheEntries']) {
    Object.defineProperty(state, name, {
      enumerable: true,
      get: () => store.getSnapshot()[name],
      set: (value) => {
        store.reset({ [name]: value });
      },
    });
  }
  let clock = 1_000_000;
  const queue = createDownloadQueue({
    runtime,
    native,
    workspace,
    mode: () => state.mode,
    isOnline: () => state.online,
    notify: state.notify,
    now: () => clock,
    random: () => 0.5,
  });
  store.subscribe(() => queue.autoStart(store.getSnapshot().files));
  return {
    state,
    native,
    api,
    queue,
    downloads,
    advance: (ms) => (clock += ms),
    receipts: () => api.downloadReceipt.mock.calls.map(([id, body]) => ({ id, ...body })),
  };
}

const byId = (state, id) => state.files.find((f) => f.id === id);
const settle = async () => {
  for (let i = 0; i < 6; i += 1) await flush();
};

describe('the members it calls', () => {
  const valid = () => ({
    runtime: { remote: true, api: createFakeApi() },
    native: createFakeNative(),
    workspace: createWorkspaceStore({}),
    mode: () => 'classroom',
    isOnline: () => true,
    notify: () => {},
  });
  const without = (value, member) => Object.fromEntries(Object.entries(value).filter(([name]) => name !== member));
  it.each([
    ['native.pruneCoursewareCache', 'native', (native) => without(native, 'pruneCoursewareCache')],
    [
      'native.resumeCoursewareDownload',
      'native',
      (native) => ({
        ...without(native, 'resumeCoursewareDownload'),
        resumeCourseWareDownload: native.resumeCoursewareDownload,
      }),
    ],
    ['workspace.setCacheEntries', 'workspace', (workspace) => without(workspace, 'setCacheEntries')],
    ['notify', 'notify', () => undefined],
    ['isOnline', 'isOnline', () => true],
  ])('fails when it is made without a working %s, naming it', (named, what, broken) => {
    const deps = valid();
    expect(() => createDownloadQueue({ ...deps, [what]: broken(deps[what]) })).toThrow(
      new TypeError(`createDownloadQueue: ${named} is not a function`),
    );
  });
});

describe('auto-start and downloadFile', () => {
  it('starts two of three new publications; the third waits queued and starts when one finishes', async () => {
    const cache = [];
    const { state, queue, native, downloads, receipts } = setup({
      files: [item('a'), item('b'), item('c')],
      native: { listCoursewareCache: vi.fn(async () => [...cache]) },
    });
    queue.autoStart(state.files);
    await flush();
    expect(native.downloadCourseware.mock.calls.map(([r]) => r.publicationId)).toEqual(['a', 'b']);
    expect(native.downloadCourseware.mock.calls[0][0]).toEqual({
      publicationId: 'a',
      versionId: 'a-v2',
      originalName: 'a.pptx',
      sha256: 'b'.repeat(64),
      sizeBytes: 1000,
    });
    expect(native.resumeCoursewareDownload).toHaveBeenCalledWith('a');
    expect(byId(state, 'c').status).toBe('queued');
    expect(receipts().map((r) => [r.id, r.status, r.progress])).toEqual([
      ['a', 'downloading', 0],
      ['b', 'downloading', 0],
    ]);

    cache.push(entry('a', 'a-v2', 1000));
    downloads.get('a').resolve({ entry: entry('a', 'a-v2', 1000), resumed: false, paused: false });
    await settle();
    expect(byId(state, 'a')).toMatchObject({
      status: 'ready',
      progress: 100,
      localPath: '/cache/a-v2.pptx',
      cachedVersionId: 'a-v2',
      serverDownloadStatus: 'downloaded',
    });
    expect(state.cacheEntries.map((e) => e.versionId)).toEqual(['a-v2']);
    expect(native.downloadCourseware.mock.calls.map(([r]) => r.publicationId)).toEqual(['a', 'b', 'c']);
    expect(
      receipts()
        .filter((r) => r.id === 'a')
        .map((r) => r.status),
    ).toEqual(['downloading', 'downloaded']);
  });

  it.each([
    ['not yet recorded by the service', 'downloading', 1],
    ['already recorded by the service', 'downloaded', 0],
  ])(
    'a current version already cached becomes ready without a download, receipt when %s',
    async (_, serverStatus, receiptCount) => {
      const cached = entry('a', 'a-v2', 1000);
      const { state, queue, native, receipts } = setup({
        files: [item('a', { serverDownloadStatus: serverStatus })],
        native: { listCoursewareCache: vi.fn(async () => [cached]) },
      });
      await queue.downloadFile(state.files[0]);
      expect(byId(state, 'a')).toMatchObject({
        status: 'ready',
        progress: 100,
        localPath: cached.localPath,
        cachedVersionId: 'a-v2',
      });
      expect(native.downloadCourseware).not.toHaveBeenCalled();
      expect(native.pruneCoursewareCache).not.toHaveBeenCalled();
      expect(receipts()).toHaveLength(receiptCount);
      if (receiptCount) expect(receipts()[0]).toMatchObject({ status: 'downloaded', progress: 100 });
    },
  );

  it('prunes to the limit less the new size, sparing both versions of the other running download', async () => {
    const other = item('other', {
      versionId: 'o-v2',
      cachedVersionId: 'o-v1',
      localPath: '/cache/o-v1.pptx',
      status: 'downloading',
      sizeBytes: 0.5 * GB,
    });
    // "failed" so that only the user's retry below starts it.
    const fresh = item('new', { sizeBytes: 1 * GB, status: 'failed' });
    const cache = [entry('other', 'o-v1', 0.5 * GB), entry('x', 'x-v1', 9 * GB), entry('y', 'y-v1', 10 * GB)];
    let listed = 0;
    const { state, queue, native } = setup({
      files: [other, fresh],
      native: { listCoursewareCache: vi.fn(async () => (listed++ === 0 ? cache : cache.slice(0, 2))) },
    });
    queue.downloadFile(other);
    await flush();
    queue.downloadFile(fresh);
    await settle();
    expect(native.pruneCoursewareCache).toHaveBeenCalledTimes(2);
    const [maxBytes, protectedIds] = native.pruneCoursewareCache.mock.calls[1];
    expect(maxBytes).toBe(19 * GB);
    expect(new Set(protectedIds)).toEqual(new Set(['o-v2', 'o-v1', 'new-v2']));
    expect(byId(state, 'new').status).toBe('downloading');
  });

  it('uses whole bytes for a fractional cache limit', async () => {
    const { state, queue, native } = setup({ files: [item('a', { sizeBytes: 1001 })], cacheLimit: 1.3 });
    queue.downloadFile(state.files[0]);
    await settle();
    const [maxBytes] = native.pruneCoursewareCache.mock.calls[0];
    expect(Number.isInteger(maxBytes)).toBe(true);
    expect(maxBytes).toBe(Math.floor(1.3 * GB) - 1001);
  });

  it.each([
    [
      'larger than the limit beside the protected files: nothing is deleted',
      [entry('a', 'a-v1', 19.5 * GB)],
      1 * GB,
      0,
    ],
    ['still over the limit after pruning', [entry('z', 'z-v1', 19.5 * GB)], 1 * GB, 1],
  ])('fails with the cache-limit text when %s', async (_, cache, size, prunes) => {
    const { state, queue, native } = setup({
      files: [
        item('a', {
          sizeBytes: size,
          cachedVersionId: cache[0].versionId,
          localPath: cache[0].localPath,
          status: 'update',
        }),
      ],
      native: { listCoursewareCache: vi.fn(async () => cache) },
    });
    if (cache[0].publicationId !== 'a')
      Object.assign(state.files[0], { cachedVersionId: '', localPath: '', status: 'queued' });
    await queue.downloadFile(state.files[0]);
    expect(native.pruneCoursewareCache).toHaveBeenCalledTimes(prunes);
    expect(native.downloadCourseware).not.toHaveBeenCalled();
    expect(byId(state, 'a')).toMatchObject({
      status: 'failed',
      downloadErrorCode: 'CACHE_LIMIT',
      downloadErrorMessage: '本地课件缓存已达到上限，请在教室管理中调整缓存空间。',
    });
    expect(state.notify).toHaveBeenCalledWith('本地课件缓存已达到上限，请在教室管理中调整缓存空间。');
  });

  it('marks an offline failure "offline" and restarts it when the page is online again', async () => {
    const { state, queue, native, downloads, receipts } = setup({ files: [item('a')] });
    queue.autoStart(state.files);
    await flush();
    const onLine = vi.spyOn(Navigator.prototype, 'onLine', 'get').mockReturnValue(false);
    downloads.get('a').reject('网络连接中断：Connection reset by peer (os error 104)');
    await flush();
    await flush();
    expect(byId(state, 'a')).toMatchObject({ status: 'offline', downloadErrorCode: 'DOWNLOAD_FAILED' });
    expect(receipts().at(-1)).toMatchObject({
      status: 'offline',
      errorCode: 'DOWNLOAD_FAILED',
      errorMessage: '网络连接中断：Connection reset by peer (os error 104)',
    });
    expect(native.downloadCourseware).toHaveBeenCalledTimes(1);
    onLine.mockReturnValue(true);
    queue.autoStart(state.files);
    await flush();
    expect(native.downloadCourseware).toHaveBeenCalledTimes(2);
  });

  it('marks items offline without starting while the page is offline, with no list change when already so', async () => {
    const { state, queue, native } = setup({ files: [item('a', { status: 'offline' })] });
    state.online = false;
    const before = state.files;
    await queue.downloadFile(state.files[0]);
    expect(state.files).toBe(before);
    expect(native.listCoursewareCache).not.toHaveBeenCalled();
  });

  it('a failing resume marks the item failed so that it waits for the user', async () => {
    const { state, queue, native } = setup({
      files: [item('a')],
      native: {
        resumeCoursewareDownload: vi.fn(async () => {
          throw '下载任务状态暂时不可用。';
        }),
      },
    });
    queue.autoStart(state.files);
    await flush();
    await flush();
    expect(byId(state, 'a')).toMatchObject({ status: 'failed', downloadErrorMessage: '下载任务状态暂时不可用。' });
    expect(state.notify).toHaveBeenCalledTimes(1);
    queue.autoStart(state.files);
    await flush();
    expect(native.resumeCoursewareDownload).toHaveBeenCalledTimes(1);
  });

  it('pauses only a download it is running; a paused outcome sends a forced receipt', async () => {
    const { state, queue, native, downloads, receipts } = setup({
      files: [item('a'), item('b', { status: 'paused' })],
    });
    await queue.pauseDownload(state.files[1]);
    expect(native.pauseCoursewareDownload).not.toHaveBeenCalled();
    queue.autoStart(state.files);
    await flush();
    await queue.pauseDownload(state.files[0]);
    expect(native.pauseCoursewareDownload).toHaveBeenCalledWith('a');
    expect(byId(state, 'a').status).toBe('paused');
    downloads.get('a').resolve({ entry: null, resumed: false, paused: true });
    await flush();
    expect(receipts().map((r) => r.status)).toEqual(['downloading', 'paused']);
  });

  it('resumes items shown as under way that no download of this page stands behind; one beyond the slots waits queued', async () => {
    const { state, queue, native, downloads } = setup({
      files: [
        item('a', { status: 'downloading', progress: 40 }),
        item('b', { status: 'verifying', progress: 100 }),
        item('c', { status: 'downloading', progress: 10 }),
      ],
    });
    queue.autoStart(state.files);
    await settle();
    expect([...downloads.keys()]).toEqual(['a', 'b']);
    expect(native.resumeCoursewareDownload.mock.calls.map(([key]) => key)).toEqual(['a', 'b']);
    expect(state.files.map((f) => [f.id, f.status])).toEqual([
      ['a', 'downloading'],
      ['b', 'downloading'],
      ['c', 'queued'],
    ]);
    expect(state.files.map((f) => f.progress).slice(0, 2)).toEqual([40, 100]);
    downloads.get('a').resolve({ entry: entry('a', 'a-v2', 1000), resumed: true, paused: false });
    await settle();
    expect([...downloads.keys()]).toEqual(['a', 'b', 'c']);
  });

  it('a download without an entry fails with its text', async () => {
    const { state, queue, downloads } = setup({ files: [item('a')] });
    const running = queue.downloadFile(state.files[0]);
    await flush();
    downloads.get('a').resolve({ entry: null, resumed: false, paused: false });
    await running;
    expect(byId(state, 'a')).toMatchObject({
      status: 'failed',
      downloadErrorMessage: '下载完成后没有生成本机课件记录。',
    });
  });
});

describe('progress events and receipts', () => {
  it('sends one receipt at 29 for 10/15/29/31 within 5 s; verifying from "downloaded"; paused always', async () => {
    const { state, queue, receipts, advance } = setup({ files: [item('a')] });
    queue.autoStart(state.files);
    await flush();
    for (const progress of [10, 15, 29, 31]) {
      advance(500);
      queue.onProgress({
        publicationId: 'a',
        versionId: 'a-v2',
        progress,
        status: 'downloading',
        downloadedBytes: 0,
        totalBytes: 1000,
      });
    }
    await flush();
    expect(receipts().map((r) => [r.status, r.progress])).toEqual([
      ['downloading', 0],
      ['downloading', 29],
    ]);
    expect(byId(state, 'a')).toMatchObject({ status: 'downloading', progress: 31 });
    advance(5000);
    queue.onProgress({ publicationId: 'a', versionId: 'a-v2', progress: 32, status: 'downloading' });
    queue.onProgress({ publicationId: 'a', versionId: 'a-v2', progress: 33, status: 'paused' });
    queue.onProgress({ publicationId: 'a', versionId: 'a-v2', progress: 100, status: 'downloaded' });
    await flush();
    expect(
      receipts()
        .slice(2)
        .map((r) => [r.status, r.progress]),
    ).toEqual([
      ['downloading', 32],
      ['paused', 33],
    ]);
    expect(byId(state, 'a').status).toBe('verifying');
  });

  it('a failed receipt does not hold back the next one, even inside the window: it is kept and goes once the service answers', async () => {
    const downloadReceipt = vi.fn().mockRejectedValueOnce(new Error('503')).mockResolvedValue({});
    const { state, queue } = setup({ files: [item('a', { status: 'downloading' })], api: { downloadReceipt } });
    await queue.sendDownloadReceipt(state.files[0], 'downloading', 10);
    await queue.sendDownloadReceipt(state.files[0], 'downloading', 12);
    expect(downloadReceipt.mock.calls.map(([, body]) => body.progress)).toEqual([10]);
    queue.afterSync({ files: [] }, 'classroom');
    await settle();
    expect(downloadReceipt.mock.calls.map(([, body]) => body.progress)).toEqual([10, 12]);
    await queue.sendDownloadReceipt(state.files[0], 'downloading', 14);
    expect(downloadReceipt).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['withdrawn (404)', new ApiError('课件已被撤回或不属于当前班级。', { status: 404 }), 1],
    ['refused as invalid (400)', new ApiError('回执中的下载状态不正确。', { status: 400 }), 1],
    ['the service away (503)', new ApiError('服务暂时不可用', { status: 503 }), 2],
    ['asked to slow down (429)', new ApiError('请求过于频繁', { status: 429 }), 2],
    ['the network down', new Error('network'), 2],
  ])('a receipt %s is sent again only when the service may still take it', async (_name, failure, sends) => {
    const downloadReceipt = vi.fn().mockRejectedValueOnce(failure).mockResolvedValue({});
    const { state, queue } = setup({ files: [item('a', { status: 'downloading' })], api: { downloadReceipt } });
    await queue.sendDownloadReceipt(state.files[0], 'failed', 10, '网络中断', true);
    queue.afterSync({ files: [] }, 'classroom');
    await settle();
    expect(downloadReceipt).toHaveBeenCalledTimes(sends);
  });

  it('cuts the error message to 240 code points', async () => {
    const { state, queue, api } = setup({ files: [item('a')] });
    const message = '😀'.repeat(300);
    await queue.sendDownloadReceipt(state.files[0], 'failed', 40.6, message, true);
    const [, body] = api.downloadReceipt.mock.calls[0];
    expect(body).toEqual({
      versionId: 'a-v2',
      status: 'failed',
      progress: 41,
      errorCode: 'DOWNLOAD_FAILED',
      errorMessage: '😀'.repeat(240),
    });
  });

  it('after a sync, cached current versions the service does not know of get one "downloaded" receipt', async () => {
    const { queue, receipts } = setup();
    const files = [
      item('a', { localPath: '/c/a', cachedVersionId: 'a-v2', serverDownloadStatus: 'queued' }),
      item('b', { localPath: '/c/b', cachedVersionId: 'b-v2', serverDownloadStatus: 'downloaded' }),
      item('c', { localPath: '/c/c', cachedVersionId: 'c-v1' }),
    ];
    queue.afterSync({ files }, 'classroom');
    queue.afterSync({ files }, 'classroom');
    queue.afterSync({ files }, 'teacher');
    await flush();
    expect(receipts().map((r) => [r.id, r.status, r.progress])).toEqual([['a', 'downloaded', 100]]);
  });

  it.each([
    ['no last receipt', undefined, { status: 'downloading', progress: 0 }, {}, true],
    [
      'after "downloaded"',
      { status: 'downloaded', progress: 100, reportedAt: 0 },
      { status: 'failed', progress: 100 },
      { force: true },
      false,
    ],
    [
      'same status, no progress, forced',
      { status: 'paused', progress: 40, reportedAt: 0 },
      { status: 'paused', progress: 40 },
      { force: true },
      false,
    ],
    [
      'a change of status',
      { status: 'downloading', progress: 40, reportedAt: 0 },
      { status: 'verifying', progress: 100 },
      {},
      true,
    ],
    [
      '+19 points within 5 s',
      { status: 'downloading', progress: 40, reportedAt: 0 },
      { status: 'downloading', progress: 59 },
      { now: 4999 },
      false,
    ],
    [
      '+20 points',
      { status: 'downloading', progress: 40, reportedAt: 0 },
      { status: 'downloading', progress: 60 },
      { now: 1 },
      true,
    ],
    [
      '5 s later',
      { status: 'downloading', progress: 40, reportedAt: 0 },
      { status: 'downloading', progress: 41 },
      { now: 5000 },
      true,
    ],
  ])('shouldSendReceipt: %s', (_, last, next, options, expected) => {
    expect(shouldSendReceipt(last, next, options)).toBe(expected);
  });
});

describe('automatic retries', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const CONNECT = '无法连接课件服务器，网络恢复后可以继续下载。';

  it.each([
    ['no connection', CONNECT, 2],
    ['a broken stream', '课件下载中断，稍后可以继续。', 2],
    ['the service at 503', '课件服务器返回错误（HTTP 503）。', 2],
    ['a download of an earlier page still running', '该课件正在下载，请等待当前任务完成。', 2],
    ['a checksum mismatch', '课件校验失败，已删除不完整文件，请重新下载。', 1],
    ['a short file', '课件下载不完整，请重试。', 1],
    ['a full disk', '无法写入本机课件缓存：No space left on device (os error 28)', 1],
    ['a withdrawn publication', '课件已被撤回或不属于当前班级。', 1],
    ['a refused request', '课件服务器返回错误（HTTP 403）。', 1],
  ])('after %s the download is tried again by itself: %s', async (_, failure, attempts) => {
    const { state, queue, native, downloads } = setup({ files: [item('a')] });
    queue.autoStart(state.files);
    await vi.advanceTimersByTimeAsync(0);
    downloads.get('a').reject(failure);
    await vi.advanceTimersByTimeAsync(0);
    expect(byId(state, 'a')).toMatchObject({ status: 'failed', downloadErrorMessage: failure });
    // Neither a list change nor the first back-off's end starts a failure the user has to look at.
    queue.autoStart(state.files);
    await vi.advanceTimersByTimeAsync(RETRY_MAXIMUM_MS * 2);
    expect(native.downloadCourseware).toHaveBeenCalledTimes(attempts);
    if (attempts === 2) expect(byId(state, 'a').status).toBe('downloading');
  });

  it("of the native table's download failures, those of the network, a busy download and a busy service are retried", () => {
    const table = readNativeTexts(readFileSync(resolve(__dirname, '../../../src/download/texts.h'), 'utf8'));
    const retried = new Set(['kConnectFailed', 'kStreamBroken', 'kAlreadyDownloading']);
    for (const [name, sentence] of table) {
      if (name.startsWith('kServerStatus')) continue;
      // A text that ends in a full-width colon comes with the system's description of the error.
      const failure = sentence.endsWith('：') ? `${sentence}No space left on device (os error 28)` : sentence;
      expect(isTransientDownloadFailure(failure), name).toBe(retried.has(name));
    }
    const answered = (status) => `${table.get('kServerStatusBefore')}${status}${table.get('kServerStatusAfter')}`;
    expect([408, 429, 500, 503, 403, 404, 416].map((status) => isTransientDownloadFailure(answered(status)))).toEqual([
      true,
      true,
      true,
      true,
      false,
      false,
      false,
    ]);
  });

  it('backs off while the service stays away, two at a time, and resumes the rest at once when one gets through', async () => {
    let down = true;
    const finished = [];
    const { state, queue, native } = setup({
      files: ['a', 'b', 'c', 'd'].map((id) => item(id)),
      native: {
        listCoursewareCache: vi.fn(async () => [...finished]),
        downloadCourseware: vi.fn(async (request) => {
          if (down) throw CONNECT;
          const done = entry(request.publicationId, request.versionId, 1000);
          finished.push(done);
          return { entry: done, resumed: true, paused: false };
        }),
      },
    });
    queue.autoStart(state.files);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    const attempts = native.downloadCourseware.mock.calls.length;
    // Ten minutes away: the back-off grows to its one-minute ceiling, every round at most the two slots.
    expect(attempts).toBeGreaterThanOrEqual(10);
    expect(attempts).toBeLessThanOrEqual(2 * (10 + Math.ceil(Math.log2(RETRY_MAXIMUM_MS / RETRY_BASE_MS)) + 2));
    expect(state.files.every((f) => f.status === 'failed')).toBe(true);
    down = false;
    await vi.advanceTimersByTimeAsync(RETRY_MAXIMUM_MS * 1.2);
    expect(state.files.map((f) => f.status)).toEqual(['ready', 'ready', 'ready', 'ready']);
  });

  it('an applied sync brings a broken-off download back without waiting out its back-off', async () => {
    let down = true;
    const { state, queue, native, advance } = setup({
      files: [item('a')],
      native: {
        downloadCourseware: vi.fn(async (request) => {
          if (down) throw CONNECT;
          return { entry: entry('a', request.versionId, 1000), resumed: true, paused: false };
        }),
      },
    });
    queue.autoStart(state.files);
    await vi.advanceTimersByTimeAsync(RETRY_MAXIMUM_MS * 4);
    const before = native.downloadCourseware.mock.calls.length;
    // A sync right after a failed attempt does not add one.
    queue.afterSync({ files: state.files }, 'classroom');
    await vi.advanceTimersByTimeAsync(0);
    expect(native.downloadCourseware).toHaveBeenCalledTimes(before);
    down = false;
    advance(RETRY_BASE_MS);
    queue.afterSync({ files: state.files }, 'classroom');
    await vi.advanceTimersByTimeAsync(0);
    expect(native.downloadCourseware).toHaveBeenCalledTimes(before + 1);
    expect(byId(state, 'a').status).toBe('ready');
  });

  it('keeps the newest receipt of a version the service did not get and sends it once the service answers', async () => {
    let down = true;
    const downloadReceipt = vi.fn(async () => {
      if (down) throw new Error('无法连接Vellora服务器，请检查网络后重试。');
      return {};
    });
    const { state, queue, receipts } = setup({ files: [item('a'), item('b')], api: { downloadReceipt } });
    await queue.sendDownloadReceipt(state.files[0], 'downloading', 0, '', true);
    await queue.sendDownloadReceipt(state.files[0], 'failed', 30, CONNECT, true);
    await queue.sendDownloadReceipt(state.files[1], 'paused', 50, '', true);
    // While the service is away the kept receipts are tried with a back-off, one request a round.
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    const whileDown = downloadReceipt.mock.calls.length;
    expect(whileDown).toBeLessThanOrEqual(3 + 10 + Math.ceil(Math.log2(RETRY_MAXIMUM_MS / RETRY_BASE_MS)) + 2);
    down = false;
    queue.afterSync({ files: [] }, 'classroom');
    await vi.advanceTimersByTimeAsync(0);
    const delivered = receipts()
      .slice(whileDown)
      .sort((x, y) => x.id.localeCompare(y.id));
    expect(delivered.map((r) => [r.id, r.status, r.progress])).toEqual([
      ['a', 'failed', 30],
      ['b', 'paused', 50],
    ]);
    expect(delivered[0]).toMatchObject({ errorCode: 'DOWNLOAD_FAILED', errorMessage: CONNECT });
    await vi.advanceTimersByTimeAsync(RETRY_MAXIMUM_MS * 2);
    expect(downloadReceipt).toHaveBeenCalledTimes(whileDown + 2);
  });

  it("while the service is away a running download's progress waits with the kept receipts: one request a back-off, the newest sent once it answers", async () => {
    let down = true;
    const downloadReceipt = vi.fn(async () => {
      if (down) throw new Error('503');
      return {};
    });
    const { state, queue, receipts, advance } = setup({ files: [item('a'), item('b')], api: { downloadReceipt } });
    queue.autoStart(state.files);
    await vi.advanceTimersByTimeAsync(0);
    // The transfers go on (their streams were open) while every receipt fails: 30 s of progress events.
    for (let progress = 1; progress <= 60; progress += 1) {
      advance(500);
      for (const id of ['a', 'b'])
        queue.onProgress({ publicationId: id, versionId: `${id}-v2`, progress, status: 'downloading' });
      await vi.advanceTimersByTimeAsync(500);
    }
    // The two "downloading" receipts of the start, then the back-off's rounds (5, 10, 20 s): one request each.
    expect(downloadReceipt.mock.calls.length).toBeLessThanOrEqual(2 + 3);
    down = false;
    queue.afterSync({ files: [] }, 'classroom');
    await vi.advanceTimersByTimeAsync(0);
    const last = (id) =>
      receipts()
        .filter((r) => r.id === id)
        .at(-1);
    expect([last('a'), last('b')].map((r) => [r.status, r.progress])).toEqual([
      ['downloading', 60],
      ['downloading', 60],
    ]);
  });

  it('sends a kept receipt by itself after its back-off, and a newer state of the version replaces it', async () => {
    let down = true;
    const downloadReceipt = vi.fn(async () => {
      if (down) throw new Error('503');
      return {};
    });
    const { state, queue, receipts } = setup({ files: [item('a')], api: { downloadReceipt } });
    await queue.sendDownloadReceipt(state.files[0], 'failed', 30, CONNECT, true);
    await queue.sendDownloadReceipt(state.files[0], 'downloading', 30, '', true);
    down = false;
    await vi.advanceTimersByTimeAsync(RETRY_MAXIMUM_MS);
    expect(receipts().map((r) => [r.status, r.progress])).toEqual([
      ['failed', 30],
      ['downloading', 30],
      ['downloading', 30],
    ]);
  });
});

describe('a retry the service asked to put off', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const RATE_LIMITED = '课件服务器返回错误（HTTP 429）。';

  it.each([
    ['its back-off alone', () => {}],
    ['an applied sync meanwhile', (queue, state) => queue.afterSync({ files: state.files }, 'classroom')],
  ])(
    'a download the service refused with 429 and Retry-After 15 s is tried again no sooner, after %s',
    async (_, meanwhile) => {
      let refused = true;
      const { state, queue, native, advance } = setup({
        files: [item('a')],
        native: {
          downloadCourseware: vi.fn(async (request) => {
            if (refused) throw RATE_LIMITED;
            return { entry: entry('a', request.versionId, 1000), resumed: true, paused: false };
          }),
        },
        // The receipt of the failure meets the same answer, which carries the wait the service asked for.
        api: {
          downloadReceipt: vi.fn(async () => {
            if (refused)
              throw new ApiError('请求过于频繁', { status: 429, code: 'RATE_LIMITED', retryAfterMs: 15_000 });
            return {};
          }),
        },
      });
      // The page's clock and its timers move together.
      const pass = async (ms) => {
        for (let elapsed = 0; elapsed < ms; elapsed += 500) {
          advance(500);
          await vi.advanceTimersByTimeAsync(500);
        }
      };
      queue.autoStart(state.files);
      await vi.advanceTimersByTimeAsync(0);
      expect(native.downloadCourseware).toHaveBeenCalledTimes(1);
      expect(byId(state, 'a').status).toBe('failed');
      // The service would answer again at once, but it asked for 15 s.
      refused = false;
      await pass(6000);
      meanwhile(queue, state);
      await pass(8500);
      expect(native.downloadCourseware).toHaveBeenCalledTimes(1);
      await pass(1500);
      expect(native.downloadCourseware).toHaveBeenCalledTimes(2);
      expect(byId(state, 'a').status).toBe('ready');
    },
  );
});

describe('a new version listed while the old one downloads', () => {
  it('the finished version makes no item of the newer one ready: that is an update of the cached one, downloaded once the slot is free', async () => {
    const cache = [];
    const { state, queue, native, downloads, receipts } = setup({
      files: [item('a', { versionId: 'a-v1' })],
      native: { listCoursewareCache: vi.fn(async () => [...cache]) },
    });
    queue.autoStart(state.files);
    await settle();
    expect(native.downloadCourseware.mock.calls.map(([r]) => r.versionId)).toEqual(['a-v1']);
    // The service lists v2 (a sync while v1 downloads); v1's progress then draws on no v2 item.
    state.files = [item('a', { versionId: 'a-v2' })];
    queue.onProgress({ publicationId: 'a', versionId: 'a-v1', status: 'downloading', progress: 60 });
    expect(byId(state, 'a')).toMatchObject({ versionId: 'a-v2', status: 'queued', progress: 0 });

    const v1 = entry('a', 'a-v1', 1000);
    cache.push(v1);
    downloads.get('a').resolve({ entry: v1, resumed: false, paused: false });
    await settle();
    // v2 is not shown downloaded and does not open v1's file as its own; it starts at once.
    expect(native.downloadCourseware.mock.calls.map(([r]) => r.versionId)).toEqual(['a-v1', 'a-v2']);
    expect(byId(state, 'a')).toMatchObject({
      versionId: 'a-v2',
      status: 'downloading',
      cachedVersionId: 'a-v1',
      openingPreviousVersion: true,
      previousLocalPath: v1.localPath,
    });
    expect(receipts().map((r) => `${r.versionId} ${r.status}`)).toEqual([
      'a-v1 downloading',
      'a-v1 downloaded',
      'a-v2 downloading',
    ]);
    const v2 = entry('a', 'a-v2', 1000);
    cache.push(v2);
    downloads.get('a').resolve({ entry: v2, resumed: false, paused: false });
    await settle();
    expect(byId(state, 'a')).toMatchObject({
      versionId: 'a-v2',
      status: 'ready',
      cachedVersionId: 'a-v2',
      localPath: v2.localPath,
    });
  });
});
