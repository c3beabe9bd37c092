// A small stand-in for the application root around the tool area: it keeps the open tool and the view,
// builds `plugins` with the real hook over the real registry, and shows the centre beside the sidebar's
// pinned tools. The page's contexts come from the test helper's fake app, with the session, the two
// setters and the tool area replaced by the harness's own.
import { useMemo, useState } from 'react';

import { ACTION_NAMES, useServices, useSyncStatus, useWorkspaceStore } from '../../src/frame/context.js';
import { PageProviders } from '../../src/root/PageProviders.jsx';
import { FavoriteToolsNav } from '../../src/tools/FavoriteToolsNav.jsx';
import { ToolCentreScreen } from '../../src/tools/ToolCentreScreen.jsx';
import { usePlugins } from '../../src/tools/usePlugins.js';

export function ToolsHarness({ base }) {
  const [activeTool, setActiveTool] = useState(base.activeTool ?? null);
  const [view, setView] = useState('tools');
  const services = useServices();
  const workspace = useWorkspaceStore();
  const syncStatus = useSyncStatus();
  const { mode, profile, classroom, classes, activeClassId, school, api } = base;
  const plugins = usePlugins({ mode, profile, classroom, classes, activeClassId, school, api });
  const actions = useMemo(
    () => ({ ...Object.fromEntries(ACTION_NAMES.map((name) => [name, base[name]])), setActiveTool, setView }),
    [base],
  );
  const areas = useMemo(
    () => ({ school, subjects: base.subjects, plugins, updates: base.updates, receiver: null }),
    [school, base.subjects, plugins, base.updates],
  );
  return (
    <PageProviders
      services={services}
      actions={actions}
      workspace={workspace}
      areas={areas}
      mode={mode}
      view={view}
      setupStep={base.setupStep}
      activeTool={activeTool}
      online={base.online}
      {...syncStatus}
    >
      <div>
        <nav aria-label="侧栏">
          <FavoriteToolsNav />
        </nav>
        <main>{view === 'tools' ? <ToolCentreScreen /> : <p>{`view:${view}`}</p>}</main>
      </div>
    </PageProviders>
  );
}

export const CLASSROOM = { id: 'room-1', name: '三年级一班', number: '301' };

export function schoolWith(rosters) {
  const state = { schema: 1, rosters, calls: [] };
  return { state, getState: () => state };
}

export const classroomOverrides = (overrides = {}) => ({
  mode: 'classroom',
  profile: null,
  classroom: CLASSROOM,
  school: schoolWith({}),
  ...overrides,
});
