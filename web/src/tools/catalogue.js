// The built-in tool catalogue and the offline tool package. A package names a built-in tool and its version;
// it never carries code, and what an install uses is always the catalogue's own package.
import { isPlainObject } from '../client/values.js';
import { TOOL_TEXT } from './texts.js';

export const PLUGIN_PACKAGE_FORMAT = 'vellora-plugin';
export const PLUGIN_API_VERSION = 1;
export const PLUGIN_PACKAGE_EXTENSION = '.velloraplugin';
export const PLUGIN_PACKAGE_MAX_BYTES = 32768;
export const PICKER_TOOL_ID = 'classroom.random-picker';

const PACKAGE_KEYS = ['format', 'id', 'version', 'apiVersion', 'runtime', 'permissions'];

const freezeTool = (tool) =>
  Object.freeze({
    ...tool,
    modes: Object.freeze(tool.modes),
    ...(tool.permissions && { permissions: Object.freeze(tool.permissions) }),
  });

export const TOOL_CATALOGUE = Object.freeze(
  [
    {
      id: PICKER_TOOL_ID,
      name: '课堂抽人',
      subtitle: '随机抽取本班学生',
      description: '随机抽取本班学生，支持多人、不重复、临时排除和语音播报。',
      icon: 'shuffle',
      category: '课堂互动',
      available: true,
      modes: ['classroom'],
      scope: 'classroom',
      version: '1.0.0',
      offline: true,
      runtime: 'builtin:random-picker',
      permissions: ['roster.read', 'activity.write', 'speech.request'],
    },
    {
      id: 'classroom.pets',
      name: '宠物养成',
      description: '课堂奖励与宠物成长记录。',
      icon: 'paw-print',
      category: '成长激励',
      available: false,
      modes: ['classroom'],
    },
    {
      id: 'classroom.timer',
      name: '课堂计时器',
      description: '练习、讨论和展示倒计时。',
      icon: 'timer',
      category: '课堂辅助',
      available: false,
      modes: ['classroom'],
    },
    {
      id: 'classroom.groups',
      name: '随机分组',
      description: '按本班学生名单随机分组。',
      icon: 'group',
      category: '课堂互动',
      available: false,
      modes: ['classroom'],
    },
    {
      id: 'teaching.timetable',
      name: '我的课表',
      subtitle: '每周课程安排',
      description: '按星期、节次维护课表，检查课程冲突。',
      icon: 'calendar-days',
      category: '教学安排',
      available: true,
      modes: ['teacher'],
      scope: 'personal',
      version: '1.0.0',
      offline: true,
      runtime: 'builtin:timetable',
      permissions: ['classes.read', 'personal.write'],
    },
    {
      id: 'teaching.memos',
      name: '教学备忘录',
      subtitle: '个人教学待办',
      description: '记录待办事项、日期和完成状态。',
      icon: 'notebook-pen',
      category: '个人待办',
      available: true,
      modes: ['teacher'],
      scope: 'personal',
      version: '1.0.0',
      offline: true,
      runtime: 'builtin:memos',
      permissions: ['personal.write'],
    },
    {
      id: 'teaching.plans',
      name: '教学计划',
      subtitle: '按班级记录教学安排',
      description: '维护各班教学目标、日期和进度。',
      icon: 'clipboard-list',
      category: '备课规划',
      available: true,
      modes: ['teacher'],
      scope: 'personal',
      version: '1.0.0',
      offline: true,
      runtime: 'builtin:plans',
      permissions: ['classes.read', 'personal.write'],
    },
  ].map(freezeTool),
);

/** Title and explanation of each permission, shown before installing. */
export const PERMISSION_TEXTS = Object.freeze({
  'roster.read': { title: '读取当前班级学生名单', explanation: '只读姓名、班内学号和在班状态，不修改共享名单。' },
  'activity.write': {
    title: '保存本机抽取记录',
    explanation: '按班级与本次使用者分别保存，不改变其他教师的抽取进度。',
  },
  'speech.request': { title: '按需播报学生姓名', explanation: '仅在开启播报时使用声音，与通告共用语音通道。' },
  'classes.read': { title: '读取已加入班级', explanation: '用于关联任教班级，只读取班级名称与标识，不读取学生名单。' },
  'personal.write': {
    title: '保存个人教学资料',
    explanation: '仅保存当前教师在本机的资料，不发布到教室，也不影响其他教师。',
  },
});

/** The tool with this id, or null. Any value is accepted; only a catalogue id matches. */
export function findTool(id) {
  return TOOL_CATALOGUE.find((tool) => tool.id === id) ?? null;
}

/** The tool's name ('' for an id the catalogue does not have). */
export function toolName(id) {
  return findTool(id)?.name ?? '';
}

export function toolSupportsMode(id, role) {
  return Boolean(findTool(id)?.modes.includes(role));
}

export function catalogueForMode(role) {
  return TOOL_CATALOGUE.filter((tool) => tool.modes.includes(role));
}

/** The tool when it belongs to `role`; otherwise fails with the message of the role it belongs to. */
export function requireToolForMode(id, role) {
  const tool = findTool(id);
  if (tool && tool.modes.includes(role)) return tool;
  throw new Error(tool?.modes.includes('classroom') ? TOOL_TEXT.classroomToolOnly : TOOL_TEXT.teacherToolOnly);
}

/** The offline package of an available tool: the six keys in their fixed order. */
export function exportPluginPackage(id) {
  const tool = findTool(id);
  if (!tool || !tool.available) throw new Error(TOOL_TEXT.notOpenForInstall);
  return {
    format: PLUGIN_PACKAGE_FORMAT,
    id: tool.id,
    version: tool.version,
    apiVersion: PLUGIN_API_VERSION,
    runtime: tool.runtime,
    permissions: [...tool.permissions],
  };
}

/** The package file's text: pretty-printed with two spaces. */
export function pluginPackageText(id) {
  return JSON.stringify(exportPluginPackage(id), null, 2);
}

/** The package file's name: tool name, "-", version and the extension. */
export function pluginPackageFileName(id) {
  const tool = findTool(id);
  if (!tool || !tool.available) throw new Error(TOOL_TEXT.notOpenForInstall);
  return `${tool.name}-${tool.version}${PLUGIN_PACKAGE_EXTENSION}`;
}

// Same members as a multiset: equal length and every text matched once, so duplicates cannot pass.
function samePermissions(value, expected) {
  if (!Array.isArray(value) || value.length !== expected.length) return false;
  const remaining = [...expected];
  for (const entry of value) {
    if (typeof entry !== 'string') return false;
    const at = remaining.indexOf(entry);
    if (at < 0) return false;
    remaining.splice(at, 1);
  }
  return remaining.length === 0;
}

/**
 * Checks a parsed package file against the catalogue and returns the catalogue's own package for it; the
 * file's object is never used further. With `role`, the tool must belong to that role.
 */
export function validatePluginPackage(value, role) {
  if (!isPlainObject(value)) throw new Error(TOOL_TEXT.packageNotObject);
  const id = Object.hasOwn(value, 'id') ? value.id : undefined;
  const tool = typeof id === 'string' ? findTool(id) : null;
  if (!tool || !tool.available) throw new Error(TOOL_TEXT.notOpenForInstall);
  if (role !== undefined) requireToolForMode(tool.id, role);
  // Own keys, string and symbol alike: "__proto__", "constructor" or any extra key is refused.
  const keys = Reflect.ownKeys(value);
  if (keys.length !== PACKAGE_KEYS.length || !PACKAGE_KEYS.every((key) => keys.includes(key))) {
    throw new Error(TOOL_TEXT.packageUnsupportedKeys);
  }
  const expected = exportPluginPackage(tool.id);
  for (const key of ['format', 'id', 'version', 'apiVersion', 'runtime']) {
    if (value[key] !== expected[key]) throw new Error(TOOL_TEXT.packageIncompatible);
  }
  if (!samePermissions(value.permissions, expected.permissions)) throw new Error(TOOL_TEXT.packagePermissions);
  return expected;
}

/** Parses a package file's text; a text that is not JSON gives undefined. */
export function parsePluginPackageText(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}
