// Runs one tool: checks that it may run here, loads its module and renders it with its ToolHost inside the
// error boundary.
import { useEffect, useState } from 'react';

import { isPlainObject, list, text } from '../client/values.js';
import { useActions, useAreas, useSession, useWorkspace } from '../frame/context.js';
import { Button } from '../kit/Button.jsx';
import { EmptyState } from '../kit/EmptyState.jsx';
import { Icon } from '../kit/Icon.jsx';
import { findTool } from './catalogue.js';
import { loadToolModule } from './loaders.js';
import { ownEntry } from './registry.js';
import { rosterStudentsFor } from './roster.js';
import { roleLabel, RUNNER_TEXT } from './texts.js';
import { ToolErrorBoundary } from './ToolErrorBoundary.jsx';

const classList = (classes) =>
  list(classes)
    .filter(isPlainObject)
    .map((entry) => ({ id: text(entry.id), name: text(entry.name) }));

/**
 * The host object a tool receives as its prop `host`, from what the page gives the runner: { mode,
 * plugins, profile, classes, subjects, school, notify, setEditing }.
 */
export function buildToolHost(page, tool, close) {
  const { plugins } = page;
  if (tool.scope === 'personal') {
    return {
      setEditing: (editing) => page.setEditing(editing),
      pluginId: tool.id,
      teacherName: text(page.profile?.name),
      defaultSubject: text(page.profile?.subject),
      subjects: page.subjects,
      classes: classList(page.classes),
      data: plugins.teachingData(tool.id),
      change: (revision, operation, item) => plugins.changeTeaching(tool.id, revision, operation, item),
      close,
    };
  }
  const classInfo = plugins.currentClass;
  return {
    classInfo,
    mode: page.mode,
    roster: classInfo ? rosterStudentsFor(page.school, classInfo.id) : [],
    activity: plugins.activity(tool.id),
    close,
    notify: (message) => page.notify(message),
    update: (revision, patch) => plugins.changeActivity(tool.id, 'settings', revision, patch),
    draw: (revision) => plugins.changeActivity(tool.id, 'draw', revision),
    reset: (revision) => plugins.changeActivity(tool.id, 'round', revision),
  };
}

function blocker(role, plugins, tool) {
  if (!tool || !tool.modes.includes(role)) {
    return {
      icon: 'monitor',
      title: RUNNER_TEXT.otherRole,
      description: role === 'classroom' ? RUNNER_TEXT.otherRoleClassroom : RUNNER_TEXT.otherRoleTeacher,
    };
  }
  const install = ownEntry(plugins.installed, tool.id);
  if (!tool.available || !install?.enabled) {
    return {
      icon: 'puzzle',
      title: install ? RUNNER_TEXT.disabled : RUNNER_TEXT.notInstalled,
      description: RUNNER_TEXT.disabledHint,
    };
  }
  if (tool.scope === 'classroom' && !plugins.currentClass) {
    return { icon: 'school', title: RUNNER_TEXT.noClass, description: RUNNER_TEXT.noClassHint };
  }
  return null;
}

const LOADING = Object.freeze({ key: '', status: 'loading', Component: null });

export function ToolRunner({ pluginId }) {
  const tool = findTool(pluginId);
  const { mode: role } = useSession();
  const { plugins, subjects, school } = useAreas();
  const { setActiveTool, setEditing, notify } = useActions();
  const profile = useWorkspace((workspace) => workspace.profile);
  const classes = useWorkspace((workspace) => workspace.classes);
  const close = () => setActiveTool(null);
  const blocked = blocker(role, plugins, tool);
  const enabled = Boolean(ownEntry(plugins.installed, pluginId)?.enabled);
  const available = Boolean(tool?.available);
  const isBlocked = blocked !== null;
  const [attempt, setAttempt] = useState(0);
  // The module is loaded again when the tool, the role, its enabled flag or availability change, or on
  // "重新加载"; a result counts only for the load it belongs to, any other shows as loading.
  const loadKey = JSON.stringify([pluginId, role, enabled, available, attempt]);
  const [result, setResult] = useState(LOADING);
  const loaded = result.key === loadKey ? result : LOADING;

  useEffect(() => {
    if (isBlocked) return undefined;
    let current = true;
    loadToolModule(pluginId, role).then(
      (module) => {
        if (current) setResult({ key: loadKey, status: 'ready', Component: module.default });
      },
      () => {
        if (current) setResult({ key: loadKey, status: 'failed', Component: null });
      },
    );
    return () => {
      current = false;
    };
  }, [pluginId, role, loadKey, isBlocked]);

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
    body = (
      <EmptyState className="tool-state" icon={blocked.icon} title={blocked.title} description={blocked.description} />
    );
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
        <Tool
          host={buildToolHost(
            { mode: role, plugins, profile, classes, subjects, school, notify, setEditing },
            tool,
            close,
          )}
        />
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
