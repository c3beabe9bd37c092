// The frame a configured device draws at once from what the last run stored (its role, the classroom record,
// the class list, the courseware items and their download states), while the session runtime, keeping in
// step and the other areas load and start beside it. It looks like the page's first frame and is shown
// inert (seen, not yet used: nothing can be pressed before the page can act on it); the root's frame
// replaces it as soon as the runtime has started.
import { useState } from 'react';

import { createWorkspaceStore } from '../client/workspaceStore.js';
import { ACTION_NAMES, AppProviders } from '../frame/context.js';
import { createSyncStatus } from '../sync/status.js';
import { AppShell } from './AppShell.jsx';

const idle = () => Promise.resolve();

const SERVICES = Object.freeze({ api: null, native: null, runtime: null });
const ACTIONS = Object.freeze(Object.fromEntries(ACTION_NAMES.map((name) => [name, idle])));
const AREAS = Object.freeze({ school: null, subjects: null, plugins: null, updates: null, receiver: null });
const noToast = () => {};

/** `start`: the stored start values (startState.js storedStartState), never null here. */
export function StartingFrame({ start }) {
  const [workspace] = useState(() => createWorkspaceStore(start));
  const [values] = useState(() => {
    const { online, lastSync, realtime, syncHealth, fallbackActive } = createSyncStatus().getSnapshot();
    return {
      session: Object.freeze({ mode: start.mode, view: start.view, setupStep: null, activeTool: null, online }),
      syncStatus: Object.freeze({
        syncing: false,
        lastSync,
        connection: { online, realtime, syncHealth, fallbackActive },
        doSync: idle,
      }),
    };
  });
  return (
    <div className="starting-frame" inert aria-busy="true">
      <AppProviders
        services={SERVICES}
        actions={ACTIONS}
        session={values.session}
        workspace={workspace}
        areas={AREAS}
        syncStatus={values.syncStatus}
      >
        <AppShell toast={null} setToast={noToast} modal={null} setModal={noToast} />
      </AppProviders>
    </div>
  );
}
