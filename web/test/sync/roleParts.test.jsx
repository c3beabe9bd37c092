// The parts only one role uses load on first use: nothing here loads them beforehand.
import { renderHook, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';

import { createWorkspaceStore } from '../../src/client/workspaceStore.js';
import { loadedPart } from '../../src/sync/roleParts.js';
import { useDownloadQueue } from '../../src/sync/useDownloadQueue.js';
import { useRefreshOrchestration } from '../../src/sync/useRefreshOrchestration.js';
import { createFakeApi, createFakeNative } from '../render.jsx';
import { WAIT } from '../support.js';
import { plainRuntime, schoolOperations } from './refreshProbe.js';

const hanging = () => new Promise(() => {});
const queued = {
  id: 'a',
  publicationId: 'a',
  versionId: 'a-v1',
  sizeBytes: 10,
  classIds: ['c1'],
  status: 'queued',
  progress: 0,
};

function useRoot({ mode, runtime, native }) {
  const [workspace] = useState(() =>
    createWorkspaceStore({ files: [queued], classroom: { id: 'c1', cacheLimit: 20 } }),
  );
  const common = { runtime, native, workspace, mode, setupStep: null, notify: vi.fn() };
  const [school] = useState(() => schoolOperations(runtime, workspace, mode));
  const sync = useRefreshOrchestration({ ...common, school });
  return useDownloadQueue({ ...common, status: sync.status, onApplied: sync.onApplied });
}

const runtimeFor = (mode, api) => plainRuntime({ remote: true, authenticated: true, mode, api, cursor: '1' });

describe('the role parts', () => {
  it('a teacher\u2019s page loads its event stream, and neither the classroom\u2019s loop nor its queue', async () => {
    const api = createFakeApi({ ensureAuth: vi.fn(hanging), teacherSyncHead: vi.fn(hanging) });
    const { unmount } = renderHook(() =>
      useRoot({ mode: 'teacher', runtime: runtimeFor('teacher', api), native: createFakeNative() }),
    );
    await waitFor(() => expect(api.ensureAuth).toHaveBeenCalled(), WAIT);
    expect(loadedPart('teacherEvents')).not.toBeNull();
    expect(loadedPart('classroomEvents')).toBeNull();
    expect(loadedPart('downloadQueue')).toBeNull();
    unmount();
  });

  it('the classroom\u2019s queue, loaded on its first use, starts the queued download', async () => {
    const native = createFakeNative({ downloadCourseware: vi.fn(hanging) });
    const api = createFakeApi({
      classroomEventWait: vi.fn(hanging),
      classroomSyncHead: vi.fn(hanging),
      downloadReceipt: vi.fn(async () => ({})),
    });
    const { unmount } = renderHook(() => useRoot({ mode: 'classroom', runtime: runtimeFor('classroom', api), native }));
    await waitFor(() => expect(native.downloadCourseware).toHaveBeenCalledTimes(1), WAIT);
    expect(api.classroomEventWait).toHaveBeenCalled();
    unmount();
  });
});
