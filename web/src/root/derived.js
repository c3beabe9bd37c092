// Values the root derives for the frame from its state.
import { list } from '../client/values.js';
import { ROOT_TEXT } from './texts.js';
import { viewFor } from './views.jsx';
const BUSY_DIALOGS = new Set(['upload', 'join', 'call', 'open']);
const WORKING_STATUSES = new Set(['downloading', 'verifying']);

/** The items shown under the bound classroom (none when no classroom is bound). */
export function currentFilesOf(files, classroom) {
  const id = classroom?.id;
  if (!id) return [];
  return list(files).filter((item) => list(item?.classIds).includes(id));
}

export const pendingCount = (currentFiles) => currentFiles.filter((item) => item?.status !== 'ready').length;

export function selectedClassOf({ mode, view, classes, activeClassId }) {
  if (mode !== 'teacher' || !viewFor(mode, view)?.classScoped) return null;
  const all = list(classes);
  return all.find((info) => info?.id === activeClassId) ?? all[0] ?? null;
}

/** The open tool's name, the page's title while the tool centre shows a tool; `plugins` (the tools'
 *  area) names it. */
export function toolNameOf({ mode, view, activeTool }, plugins) {
  if (!activeTool || !viewFor(mode, view)?.toolCentre) return null;
  return plugins?.toolName?.(activeTool) || ROOT_TEXT.pluginFallback;
}

/** The page's title: the label of the view's row ('' for a view no role has). */
export const pageNameOf = ({ mode, view }) => viewFor(mode, view)?.label ?? '';

/** Whether work is under way that an update must not interrupt. */
export function isBusy({ editing, syncing, files, modal }) {
  return Boolean(
    editing ||
    syncing ||
    list(files).some((item) => WORKING_STATUSES.has(item?.status)) ||
    (modal && BUSY_DIALOGS.has(modal.type)),
  );
}
