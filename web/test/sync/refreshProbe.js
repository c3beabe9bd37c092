// The root's refresh hook as a page of one role would run it, over a workspace store of its own.
import { useState } from 'react';
import { createWorkspaceStore } from '../../src/client/workspaceStore.js';
import { useRefreshOrchestration } from '../../src/sync/index.js';
import { createFakeNative } from '../render.jsx';

// A test that drives the page's other parts over the same store and native wrappers hands them in.
export function useRefreshProbe({ runtime, mode, classroom = null, profile = null, workspace: given = null, native: givenNative = null }) {
  const [workspace] = useState(() => given ?? createWorkspaceStore({ files: [], classes: [], classroom, profile }));
  const [native] = useState(() => givenNative ?? createFakeNative());
  return useRefreshOrchestration({
    runtime,
    native,
    workspace,
    school: {},
    mode,
    setupStep: null,
    notify: () => {},
    random: () => 0.5,
  });
}
