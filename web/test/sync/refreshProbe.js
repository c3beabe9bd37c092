// The root's refresh hook as a page of one role would run it, over a workspace store of its own.
import { useState } from 'react';

import { createWorkspaceStore } from '../../src/client/workspaceStore.js';
import { createSchoolStore } from '../../src/school/store.js';
import { useRefreshOrchestration } from '../../src/sync/index.js';
import { createFakeNative } from '../render.jsx';

/**
 * `fields` as a runtime the refresh machinery can run on: the session's writers of client/runtime.js on
 * top (the cursors written as it writes them; the session stays the first one).
 */
export function plainRuntime(fields) {
  const runtime = {
    eventCursors: {},
    ...fields,
    currentSession: () => 0,
    setCursor(cursor) {
      runtime.cursor = cursor == null ? '' : String(cursor);
    },
    setEventCursor(kind, cursor) {
      runtime.eventCursors = { ...runtime.eventCursors, [kind]: cursor == null ? '' : String(cursor) };
    },
  };
  return runtime;
}

/** The page's school store over `runtime` and `workspace`, in the role `mode` names: its operations. */
export function schoolOperations(runtime, workspace, mode) {
  return createSchoolStore({ runtime, workspace, mode: () => mode }).operations;
}

// A test that drives the page's other parts over the same store and native wrappers hands them in.
export function useRefreshProbe({
  runtime,
  mode,
  classroom = null,
  profile = null,
  workspace: given = null,
  native: givenNative = null,
}) {
  const [workspace] = useState(() => given ?? createWorkspaceStore({ files: [], classes: [], classroom, profile }));
  const [native] = useState(() => givenNative ?? createFakeNative());
  const [school] = useState(() => schoolOperations(runtime, workspace, mode));
  return useRefreshOrchestration({
    runtime,
    native,
    workspace,
    school,
    mode,
    setupStep: null,
    notify: () => {},
    random: () => 0.5,
  });
}
