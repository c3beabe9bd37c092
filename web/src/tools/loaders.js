// The tool modules, loaded on demand. The loaders are a fixed table keyed by catalogue id: a module is
// never chosen by text from a package file or from storage.
import { requireToolForMode } from './catalogue.js';

export const NO_TOOL_MODULE = '此插件尚未提供运行组件。';

const loadPicker = () => import('./RandomPicker.jsx');
const loadTeachingTools = () => import('./TeachingTools.jsx');

export const TOOL_LOADERS = Object.freeze({
  'classroom.random-picker': loadPicker,
  'teaching.timetable': loadTeachingTools,
  'teaching.memos': loadTeachingTools,
  'teaching.plans': loadTeachingTools,
});

/** The module of a tool of `role` (its default export is the tool's component). */
export async function loadToolModule(id, role) {
  const tool = requireToolForMode(id, role);
  const loader = Object.hasOwn(TOOL_LOADERS, tool.id) ? TOOL_LOADERS[tool.id] : null;
  if (!loader) throw new Error(NO_TOOL_MODULE);
  return loader();
}
