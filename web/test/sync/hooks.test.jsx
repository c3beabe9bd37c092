import { act, renderHook } from '@testing-library/react';
import { useState, useSyncExternalStore } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { createWorkspaceStore } from '../../src/client/workspaceStore.js';
import { useDownloadQueue, useRefreshOrchestration } from '../../src/sync/index.js';
import { preloadRoleParts } from '../../src/sync/roleParts.js';
import { createFakeApi, createFakeNative } from '../render.jsx';
import { deferred } from '../support.js';
import { plainRuntime, schoolOperations } from './refreshProbe.js';

// The role's realtime channel and download queue load on first use; here before the first test.
beforeAll(() => preloadRoleParts());

const queued = (id) => ({
  id,
  publicationId: id,
  versionId: `${id}-v1`,
  originalName: `${id}.pptx`,
  sha256: 'c'.repeat(64),
  sizeBytes: 10,
  classIds: ['c1'],
  status: 'queued',
  progress: 0,
  serverDownloadStatus: 'queued',
});

/** The two hooks as the root uses them, over a real workspace store. */
function useRoot({ runtime, native, initialFiles = [], notify }) {
  const [workspace] = useState(() =>
    createWorkspaceStore({ files: initialFiles, classroom: { id: 'c1', cacheLimit: 20 } }),
  );
  const { files, cacheEntries } = useSyncExternalStore(workspace.subscribe, workspace.getSnapshot);
  const common = { runtime, native, workspace, mode: 'classroom', setupStep: null, notify };
  const [school] = useState(() => schoolOperations(runtime, workspace, 'classroom'));
  const sync = useRefreshOrchestration({ ...common, school, random: () => 0.5 });
  const queue = useDownloadQueue({ ...common, status: sync.status, onApplied: sync.onApplied });
  return { sync, queue, files, cacheEntries };
}

describe('the root hooks', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('after a start from stored data: one notice, the fallback poll at once, and the chip follows online and offline', async () => {
    const classroomSync = vi.fn(() => new Promise(() => {}));
    const api = createFakeApi({
      classroomSync,
      classroomEventWait: vi.fn(() => new Promise(() => {})),
      classroomSyncHead: vi.fn(() => new Promise(() => {})),
    });
    const runtime = plainRuntime({
      remote: true,
      authenticated: true,
      mode: 'classroom',
      api,
      cursor: '50',
      startupError: new Error('down'),
    });
    const notify = vi.fn();
    const { result, unmount } = renderHook(() => useRoot({ runtime, native: createFakeNative(), notify }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(notify).toHaveBeenCalledTimes(1);
    expect(notify).toHaveBeenCalledWith('服务器暂时不可用，已显示本机缓存；联网后会自动重试。');
    expect(classroomSync).toHaveBeenCalledWith('50', expect.objectContaining({ waitSeconds: 25 }));
    expect(result.current.sync.syncHealth).toBe('delayed');

    await act(async () => window.dispatchEvent(new Event('offline')));
    expect(result.current.sync.connectionView).toEqual({ className: 'is-offline', text: '当前离线' });
    await act(async () => window.dispatchEvent(new Event('online')));
    expect(result.current.sync.connection).toMatchObject({ online: true, realtime: 'connected' });
    unmount();
  });

  it('starts queued downloads by itself, two at a time, and the third when one finishes', async () => {
    const downloads = new Map();
    const cache = [];
    const native = createFakeNative({
      listCoursewareCache: vi.fn(async () => [...cache]),
      downloadCourseware: vi.fn((request) => {
        const pending = deferred();
        downloads.set(request.publicationId, pending);
        return pending.promise;
      }),
    });
    const api = createFakeApi({
      downloadReceipt: vi.fn(async () => ({})),
      classroomEventWait: vi.fn(() => new Promise(() => {})),
    });
    const runtime = plainRuntime({ remote: true, authenticated: true, mode: 'classroom', api, cursor: '1' });
    const { result, unmount } = renderHook(() =>
      useRoot({ runtime, native, initialFiles: [queued('a'), queued('b'), queued('c')], notify: vi.fn() }),
    );
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect([...downloads.keys()]).toEqual(['a', 'b']);
    expect(result.current.files.map((f) => f.status)).toEqual(['downloading', 'downloading', 'queued']);

    const done = {
      publicationId: 'a',
      versionId: 'a-v1',
      sizeBytes: 10,
      localPath: '/cache/a.pptx',
      downloadedAt: '1',
    };
    cache.push(done);
    await act(async () => {
      downloads.get('a').resolve({ entry: done, resumed: false, paused: false });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(result.current.files[0]).toMatchObject({ status: 'ready', localPath: '/cache/a.pptx' });
    expect(result.current.cacheEntries).toEqual([done]);
    expect([...downloads.keys()]).toEqual(['a', 'b', 'c']);
    unmount();
  });
});

describe('what the root hooks are given', () => {
  it.each([
    [
      'the refresh hook',
      'createRefreshOrchestrator',
      (common) =>
        useRefreshOrchestration({ ...common, school: schoolOperations(common.runtime, common.workspace, 'classroom') }),
    ],
    ['the download hook', 'useDownloadQueue', (common) => useDownloadQueue(common)],
  ])('%s fails at its first render without notify, naming it', (_, owner, useHook) => {
    const runtime = plainRuntime({
      remote: false,
      authenticated: false,
      mode: 'classroom',
      api: createFakeApi(),
      cursor: '',
    });
    const common = {
      runtime,
      native: createFakeNative(),
      workspace: createWorkspaceStore({}),
      mode: 'classroom',
      setupStep: null,
    };
    // React reports the render's failure on the console as well.
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      expect(() => renderHook(() => useHook(common))).toThrow(new TypeError(`${owner}: notify is not a function`));
    } finally {
      quiet.mockRestore();
    }
  });
});
