// The tool centre of both roles: the role's catalogue by tab and search, installing from a package file,
// the details dialog, and the open tool.
import './tools.css';

import { useRef, useState } from 'react';

import { failureText, text } from '../client/values.js';
import { useActions, useAreas, useSession, useWorkspace } from '../frame/context.js';
import { Alert } from '../kit/Alert.jsx';
import { Button } from '../kit/Button.jsx';
import { cx } from '../kit/cx.js';
import { EmptyState } from '../kit/EmptyState.jsx';
import { Icon } from '../kit/Icon.jsx';
import { TabStrip } from '../kit/TabStrip.jsx';
import {
  findTool,
  parsePluginPackageText,
  PICKER_TOOL_ID,
  PLUGIN_PACKAGE_EXTENSION,
  PLUGIN_PACKAGE_MAX_BYTES,
  validatePluginPackage,
} from './catalogue.js';
import { PluginDetailsDialog } from './PluginDetailsDialog.jsx';
import { getPluginSnapshot, installedToolsFor, MAX_FAVORITES, ownEntry } from './registry.js';
import { CENTRE_TEXT, roleLabel } from './texts.js';
import { ToolRunner } from './ToolRunner.jsx';

const TABS = ['favorites', 'installed', 'add'];

/** Reads a chosen package file: type and size are checked before any of it is read. */
export async function readPackageFile(file, role) {
  if (!file.name.endsWith(PLUGIN_PACKAGE_EXTENSION) || !(file.size <= PLUGIN_PACKAGE_MAX_BYTES)) {
    throw new Error(CENTRE_TEXT.badFile);
  }
  // A file the browser cannot read is as unusable as a broken one; its own (English) text is not shown.
  const text = await file.text().catch(() => undefined);
  const value = text === undefined ? undefined : parsePluginPackageText(text);
  if (value === undefined) throw new Error(CENTRE_TEXT.brokenFile);
  return validatePluginPackage(value, role);
}

// A tool runs afresh for another role, tool, teacher (personal tools) or class (classroom tools).
function runnerKey(mode, id, teacherId, classId) {
  const tool = findTool(id);
  const owner = tool?.scope === 'personal' ? teacherId : text(classId);
  return JSON.stringify([mode, id, owner]);
}

function ToolCard({ tool, onDetails, onInstall }) {
  const { plugins } = useAreas();
  const { notify, setActiveTool } = useActions();
  const install = ownEntry(plugins.installed, tool.id);
  const pinned = plugins.favorites.includes(tool.id);
  let chip;
  if (install)
    chip = install.enabled ? ['circle-check', CENTRE_TEXT.enabled, 'on'] : ['pause', CENTRE_TEXT.disabled, 'off'];
  else if (tool.available) chip = ['package', CENTRE_TEXT.official, 'official'];
  else chip = ['clock-3', CENTRE_TEXT.planned, 'planned'];

  const togglePin = () => {
    plugins.favorite(tool.id).catch((failure) => notify(failureText(failure)));
  };

  return (
    <article className={cx('tool-card', !tool.available && 'upcoming')} aria-label={tool.name}>
      <div className="tool-card-head">
        <span className={cx('tool-icon', tool.id === PICKER_TOOL_ID && 'tool-icon-picker')}>
          <Icon name={tool.icon} size={22} />
        </span>
        <span className={`tool-chip tool-chip-${chip[2]}`}>
          <Icon name={chip[0]} size={14} />
          {chip[1]}
        </span>
      </div>
      <h3>{tool.name}</h3>
      <p className="tool-card-description">{tool.description}</p>
      <div className="tool-tags">
        <span className="tool-tag">{tool.category}</span>
        {tool.available ? (
          <>
            <span className="tool-tag">{CENTRE_TEXT.offline}</span>
            <span className="tool-tag">
              {tool.modes.includes('classroom') ? CENTRE_TEXT.classroomOnly : CENTRE_TEXT.teacherOnly}
            </span>
          </>
        ) : null}
      </div>
      <div className="tool-card-actions">
        {install ? (
          <>
            <Button type="button" variant="primary" disabled={!install.enabled} onClick={() => setActiveTool(tool.id)}>
              {CENTRE_TEXT.open}
            </Button>
            <button
              type="button"
              className={cx('icon-button', 'tool-pin', pinned && 'pinned')}
              aria-label={`${pinned ? CENTRE_TEXT.unpin : CENTRE_TEXT.pin}${tool.name}`}
              title={pinned ? CENTRE_TEXT.unpinTitle : CENTRE_TEXT.pinTitle}
              aria-pressed={pinned}
              disabled={!install.enabled}
              onClick={togglePin}
            >
              <Icon name={pinned ? 'pin-off' : 'pin'} size={17} />
            </button>
            <Button type="button" aria-label={`${CENTRE_TEXT.manageTool}${tool.name}`} onClick={onDetails}>
              {CENTRE_TEXT.manageTool}
            </Button>
          </>
        ) : tool.available ? (
          <>
            <Button type="button" variant="primary" onClick={onInstall}>
              {CENTRE_TEXT.install}
            </Button>
            <Button type="button" onClick={onDetails}>
              {CENTRE_TEXT.learnMore}
            </Button>
          </>
        ) : (
          <span className="tool-not-open">{CENTRE_TEXT.notOpen}</span>
        )}
        {tool.available ? <span className="tool-version">{`v${tool.version}`}</span> : null}
      </div>
    </article>
  );
}

function initialTab(plugins) {
  if (plugins.favorites.length > 0) return 'favorites';
  if (Object.keys(plugins.installed).length > 0) return 'installed';
  return 'add';
}

export function ToolCentreScreen() {
  const { plugins } = useAreas();
  const { mode, activeTool } = useSession();
  const teacherId = useWorkspace((workspace) => text(workspace.profile?.id));
  const role = mode === 'classroom' ? 'classroom' : 'teacher';
  const labels = roleLabel(role);
  const [tab, setTab] = useState(() => initialTab(plugins));
  const [search, setSearch] = useState('');
  const [dialog, setDialog] = useState(null);
  const [importError, setImportError] = useState('');
  const fileRef = useRef(null);

  if (activeTool) {
    return <ToolRunner key={runnerKey(mode, activeTool, teacherId, plugins.currentClass?.id)} pluginId={activeTool} />;
  }

  const installedCount = Object.keys(plugins.installed).length;
  const pinnedCount = plugins.favorites.length;
  const chooseTab = (next) => {
    setTab(next);
    setSearch('');
  };

  let entries;
  if (tab === 'favorites') entries = plugins.favorites.map(findTool).filter(Boolean);
  else if (tab === 'installed') entries = plugins.catalog.filter((tool) => ownEntry(plugins.installed, tool.id));
  else entries = plugins.catalog;
  if (search) entries = entries.filter((tool) => `${tool.name}${tool.description}${tool.category}`.includes(search));

  async function onFile(event) {
    const input = event.target;
    const file = input.files?.[0];
    // Reset at once, so choosing the same file again is a change.
    input.value = '';
    if (!file) return;
    setImportError('');
    try {
      const pkg = await readPackageFile(file, role);
      // Against the registry as it is now: a window may have installed the tool while the file was read.
      if (ownEntry(installedToolsFor(getPluginSnapshot(), plugins.device, role), pkg.id)) {
        throw new Error(CENTRE_TEXT.installedAlready);
      }
      setDialog({ id: pkg.id, operation: 'install', manifest: pkg, source: CENTRE_TEXT.fromFile });
    } catch (failure) {
      setImportError(failureText(failure));
    }
  }

  let empty = null;
  if (entries.length === 0) {
    if (search) {
      empty = (
        <EmptyState
          icon="search-x"
          title={CENTRE_TEXT.noMatch}
          description={CENTRE_TEXT.noMatchHint(labels.example)}
          action={
            <Button type="button" onClick={() => setSearch('')}>
              {CENTRE_TEXT.clearSearch}
            </Button>
          }
        />
      );
    } else {
      const toInstalled = tab === 'favorites' && installedCount > 0;
      empty = (
        <EmptyState
          icon={tab === 'favorites' ? 'pin' : 'puzzle'}
          title={tab === 'favorites' ? CENTRE_TEXT.noFavorites : CENTRE_TEXT.noneInstalled(labels.name)}
          description={tab === 'favorites' ? CENTRE_TEXT.noFavoritesHint : CENTRE_TEXT.noneInstalledHint(labels.name)}
          action={
            <Button type="button" variant="primary" onClick={() => chooseTab(toInstalled ? 'installed' : 'add')}>
              {toInstalled ? CENTRE_TEXT.showInstalled : CENTRE_TEXT.addTab}
            </Button>
          }
        />
      );
    }
  }

  const tabLabel = {
    favorites: `${CENTRE_TEXT.favoritesTab} ${pinnedCount}/${MAX_FAVORITES}`,
    installed: `${CENTRE_TEXT.installedTab} ${installedCount}`,
    add: CENTRE_TEXT.addTab,
  };

  return (
    <section className="tool-centre">
      <header className="tool-centre-head">
        <h2>{labels.name}</h2>
        <div className="tool-centre-actions">
          <Button type="button" icon="upload" onClick={() => fileRef.current?.click()}>
            {CENTRE_TEXT.installFromFile}
          </Button>
          <input
            ref={fileRef}
            type="file"
            className="visually-hidden"
            accept={PLUGIN_PACKAGE_EXTENSION}
            aria-label={CENTRE_TEXT.fileInputLabel}
            onChange={onFile}
          />
          <Button type="button" icon="settings-2" onClick={() => chooseTab('installed')}>
            {CENTRE_TEXT.manage}
          </Button>
        </div>
      </header>
      <div className="tool-centre-bar">
        <TabStrip
          className="tool-tabs"
          tabClassName="tool-tab"
          tabs={TABS}
          selected={tab}
          onSelect={chooseTab}
          label={(name) => tabLabel[name]}
        />
        <label className="tool-search">
          <Icon name="search" size={16} />
          <input
            type="search"
            aria-label={`搜索${labels.name}`}
            placeholder={CENTRE_TEXT.searchPlaceholder}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
        </label>
      </div>
      {importError ? (
        <Alert as="div" className="tool-import-error">
          <span>{importError}</span>
          <button
            type="button"
            className="icon-button"
            aria-label={CENTRE_TEXT.closeImportError}
            onClick={() => setImportError('')}
          >
            <Icon name="x" size={16} />
          </button>
        </Alert>
      ) : null}
      {empty ?? (
        <div className="tool-grid">
          {entries.map((tool) => (
            <ToolCard
              key={tool.id}
              tool={tool}
              onDetails={() => setDialog({ id: tool.id, operation: 'details' })}
              onInstall={() => setDialog({ id: tool.id, operation: 'install' })}
            />
          ))}
        </div>
      )}
      {dialog ? (
        <PluginDetailsDialog
          key={`${dialog.id}:${dialog.operation}`}
          dialog={dialog}
          onClose={() => setDialog(null)}
          onChange={(operation) => setDialog((current) => (current ? { ...current, operation } : current))}
          onInstalled={() => chooseTab('installed')}
        />
      ) : null}
    </section>
  );
}

export default ToolCentreScreen;
