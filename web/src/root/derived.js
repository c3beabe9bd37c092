// Values the root derives for the frame from its state.
import { findTool } from '../tools/catalogue.js';
import { ROOT_TEXT } from './texts.js';

const CLASS_VIEWS = new Set(['teacher', 'students', 'calls']);
const BUSY_DIALOGS = new Set(['upload', 'join', 'call', 'open']);
const WORKING_STATUSES = new Set(['downloading', 'verifying']);

const list = (value) => (Array.isArray(value) ? value : []);

/** The items shown under the bound classroom (none when no classroom is bound). */
export function currentFilesOf(files, classroom) {
  const id = classroom?.id;
  if (!id) return [];
  return list(files).filter((item) => list(item?.classIds).includes(id));
}

export const pendingCount = (currentFiles) => currentFiles.filter((item) => item?.status !== 'ready').length;

export function selectedClassOf({ mode, view, classes, activeClassId }) {
  if (mode !== 'teacher' || !CLASS_VIEWS.has(view)) return null;
  const all = list(classes);
  return all.find((info) => info?.id === activeClassId) ?? all[0] ?? null;
}

export function toolNameOf({ view, activeTool }) {
  if (view !== 'tools' || !activeTool) return null;
  return findTool(activeTool)?.name || ROOT_TEXT.pluginFallback;
}

export function pageNameOf({ mode, view }) {
  if (view === 'tools') return mode === 'teacher' ? ROOT_TEXT.teacherTools : ROOT_TEXT.classroomTools;
  return Object.hasOwn(ROOT_TEXT.pageNames, view) ? ROOT_TEXT.pageNames[view] : '';
}

/** Whether work is under way that an update must not interrupt. */
export function isBusy({ editing, syncing, files, modal }) {
  return Boolean(
    editing ||
      syncing ||
      list(files).some((item) => WORKING_STATUSES.has(item?.status)) ||
      (modal && BUSY_DIALOGS.has(modal.type)),
  );
}
