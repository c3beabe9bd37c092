// The root's refresh hook as a page of one role would run it, over a workspace store of its own.
import { useState } from 'react';
import { createWorkspaceStore } from '../../src/client/workspaceStore.js';
import { useRefreshOrchestration } from '../../src/sync/index.js';
import { createFakeNative } from '../render.jsx';

export function useRefreshProbe({ runtime, mode, classroom = null, profile = null }) {
  const [workspace] = useState(() => createWorkspaceStore({ files: [], classes: [], classroom, profile }));
  return useRefreshOrchestration({
    runtime,
    native: createFakeNative(),
    workspace,
    school: {},
    mode,
    setupStep: null,
    notify: () => {},
    random: () => 0.5,
  });
}
