// Runs one tool: checks that it may run here, loads its module and renders it with its ToolHost inside the
// error boundary.
import { useEffect, useState } from 'react';
import { Button } from '../kit/Button.jsx';
import { EmptyState } from '../kit/EmptyState.jsx';
import { Icon } from '../kit/Icon.jsx';
import { findTool } from './catalogue.js';
import { loadToolModule } from './loaders.js';
import { ownEntry } from './registry.js';
import { rosterStudentsFor } from './roster.js';
import { RUNNER_TEXT, roleLabel } from './texts.js';
import { ToolErrorBoundary } from './ToolErrorBoundary.jsx';

const classList = (classes) =>
  (Array.isArray(classes) ? classes : [])
    .filter((entry) => entry && typeof entry === 'object')
    .map((entry) => ({ id: String(entry.id ?? ''), name: String(entry.name ?? '') }));

/** The host object a tool receives as its prop `host`. */
export function buildToolHost(app, tool, close) {
  const plugins = app.plugins;
  if (tool.scope === 'personal') {
    return {
      setEditing: (editing) => app.setEditing?.(editing),
      pluginId: tool.id,
      teacherName: String(app.profile?.name ?? ''),
      defaultSubject: String(app.profile?.subject ?? ''),
      subjects: app.subjects,
      classes: classList(app.classes),
      data: plugins.teachingData(tool.id),
      change: (revision, operation, item) => plugins.changeTeaching(tool.id, revision, operation, item),
      close,
    };
  }
  const classInfo = plugins.currentClass;
  return {
    classInfo,
    mode: app.mode,
    roster: classInfo ? rosterStudentsFor(app.school, classInfo.id) : [],
    activity: plugins.activity(tool.id),
    close,
    notify: (message) => app.notify?.(message),
    update: (revision, patch) => plugins.changeActivity(tool.id, 'settings', revision, patch),
    draw: (revision) => plugins.changeActivity(tool.id, 'draw', revision),
    reset: (revision) => plugins.changeActivity(tool.id, 'round', revision),
  };
}

function blocker(app, tool) {
  const role = app.mode;
  if (!tool || !tool.modes.includes(role)) {
    return {
      icon: 'monitor',
      title: RUNNER_TEXT.otherRole,
      description: role === 'classroom' ? RUNNER_TEXT.otherRoleClassroom : RUNNER_TEXT.otherRoleTeacher,
    };
  }
  const install = ownEntry(app.plugins.installed, tool.id);
  if (!tool.available || !install?.enabled) {
    return {
      icon: 'puzzle',
      title: install ? RUNNER_TEXT.disabled : RUNNER_TEXT.notInstalled,
      description: RUNNER_TEXT.disabledHint,
    };
  }
  if (tool.scope === 'classroom' && !app.plugins.currentClass) {
    return { icon: 'school', title: RUNNER_TEXT.noClass, description: RUNNER_TEXT.noClassHint };
  }
  return null;
}

export function ToolRunner({ app, pluginId }) {
  const tool = findTool(pluginId);
  const role = app.mode;
  const close = () => app.setActiveTool(null);
  const blocked = blocker(app, tool);
  const enabled = Boolean(ownEntry(app.plugins.installed, pluginId)?.enabled);
  const available = Boolean(tool?.available);
  const isBlocked = blocked !== null;
  const [attempt, setAttempt] = useState(0);
  const [loaded, setLoaded] = useState({ status: 'loading', Component: null });

  useEffect(() => {
    if (isBlocked) return undefined;
    let current = true;
    setLoaded({ status: 'loading', Component: null });
    loadToolModule(pluginId, role).then(
      (module) => {
        if (current) setLoaded({ status: 'ready', Component: module.default });
      },
      () => {
        if (current) setLoaded({ status: 'failed', Component: null });
      },
    );
    return () => {
      current = false;
    };
    // Loaded again when the tool, the role, its enabled flag or availability change, or on "重新加载".
  }, [pluginId, role, enabled, available, attempt, isBlocked]);

  const bar = (
    <div className="tool-runner-bar">
      <Button type="button" variant="ghost" icon="arrow-left" onClick={close}>
        {RUNNER_TEXT.back(roleLabel(role).name)}
      </Button>
    </div>
  );
  let body;
  // A running tool has its own back button with the same label; the bar serves every other state, a
  // crashed tool's included (the boundary draws it above the failure).
  let showBar = true;
  if (blocked) {
    body = <EmptyState className="tool-state" icon={blocked.icon} title={blocked.title} description={blocked.description} />;
  } else if (loaded.status === 'failed') {
    body = (
      <EmptyState
        className="tool-state"
        icon="unplug"
        title={RUNNER_TEXT.loadFailed}
        description={RUNNER_TEXT.loadFailedHint}
        action={
          <Button type="button" icon="refresh-cw" onClick={() => setAttempt((n) => n + 1)}>
            {RUNNER_TEXT.reload}
          </Button>
        }
      />
    );
  } else if (loaded.status === 'loading' || typeof loaded.Component !== 'function') {
    body = (
      <div className="tool-loading" role="status">
        <Icon name="loader-circle" size={22} className="btn-spinner" />
        <span>{RUNNER_TEXT.loading(tool.name)}</span>
      </div>
    );
  } else {
    const Tool = loaded.Component;
    showBar = false;
    body = (
      <ToolErrorBoundary onClose={close} header={bar}>
        <Tool host={buildToolHost(app, tool, close)} />
      </ToolErrorBoundary>
    );
  }

  return (
    <section className="tool-runner">
      {showBar ? bar : null}
      {body}
    </section>
  );
}
