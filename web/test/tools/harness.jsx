// A small stand-in for the application root around the tool area: it keeps the open tool and the view,
// builds `plugins` with the real hook over the real registry, and shows the centre beside the sidebar's
// pinned tools.
import { useState } from 'react';
import { FavoriteToolsNav } from '../../src/tools/FavoriteToolsNav.jsx';
import { ToolCentreScreen } from '../../src/tools/ToolCentreScreen.jsx';
import { usePlugins } from '../../src/tools/usePlugins.js';

export function ToolsHarness({ base }) {
  const [activeTool, setActiveTool] = useState(base.activeTool ?? null);
  const [view, setView] = useState('tools');
  const partial = { ...base, activeTool, setActiveTool, view, setView };
  const { mode, profile, classroom, classes, activeClassId, school, api } = partial;
  const plugins = usePlugins({ mode, profile, classroom, classes, activeClassId, school, api });
  const app = { ...partial, plugins };
  return (
    <div>
      <nav aria-label="侧栏">
        <FavoriteToolsNav app={app} />
      </nav>
      <main>{view === 'tools' ? <ToolCentreScreen app={app} /> : <p>{`view:${view}`}</p>}</main>
    </div>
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
