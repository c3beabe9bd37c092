import { describe, expect, it } from 'vitest';

import {
  catalogueForMode,
  exportPluginPackage,
  pluginPackageFileName,
  pluginPackageText,
  requireToolForMode,
  TOOL_CATALOGUE,
  validatePluginPackage,
} from '../../src/tools/catalogue.js';

const CLASSROOM_ONLY = '这是教室端课堂工具，请在教室电脑安装和使用。';
const TEACHER_ONLY = '这是教师端教学工具，请在教师端安装和使用。';
const NOT_OPEN = '这个插件尚未开放安装。';
const UNSUPPORTED = '插件包包含未支持的内容，请使用本软件导出的插件包。';
const INCOMPATIBLE = '插件版本或运行方式不兼容，请使用当前版本的官方插件包。';
const PERMISSIONS = '插件所需权限与官方版本不一致，无法安装。';

const picker = () => JSON.parse(pluginPackageText('classroom.random-picker'));
const memos = () => JSON.parse(pluginPackageText('teaching.memos'));

describe('catalogue', () => {
  it('lists each role’s tools in catalogue order', () => {
    expect(catalogueForMode('classroom').map((tool) => tool.id)).toEqual([
      'classroom.random-picker',
      'classroom.pets',
      'classroom.timer',
      'classroom.groups',
    ]);
    expect(catalogueForMode('teacher').map((tool) => tool.id)).toEqual([
      'teaching.timetable',
      'teaching.memos',
      'teaching.plans',
    ]);
  });

  it.each([
    ['classroom.random-picker', 'teacher', CLASSROOM_ONLY],
    ['teaching.plans', 'classroom', TEACHER_ONLY],
    ['no.such.tool', 'teacher', TEACHER_ONLY],
    ['__proto__', 'classroom', TEACHER_ONLY],
  ])('requireToolForMode(%s, %s) fails with the role message', (id, role, message) => {
    expect(() => requireToolForMode(id, role)).toThrow(message);
  });

  it('exports the six keys in order, pretty-printed, under the tool’s name', () => {
    expect(pluginPackageText('classroom.random-picker')).toBe(
      [
        '{',
        '  "format": "vellora-plugin",',
        '  "id": "classroom.random-picker",',
        '  "version": "1.0.0",',
        '  "apiVersion": 1,',
        '  "runtime": "builtin:random-picker",',
        '  "permissions": [',
        '    "roster.read",',
        '    "activity.write",',
        '    "speech.request"',
        '  ]',
        '}',
      ].join('\n'),
    );
    expect(pluginPackageFileName('classroom.random-picker')).toBe('课堂抽人-1.0.0.velloraplugin');
  });

  it.each(['classroom.pets', 'missing', '__proto__'])('refuses to export %s', (id) => {
    expect(() => exportPluginPackage(id)).toThrow(NOT_OPEN);
  });

  it('hands out copies: changing an export does not change the catalogue', () => {
    exportPluginPackage('teaching.memos').permissions.push('roster.read');
    expect(TOOL_CATALOGUE.find((tool) => tool.id === 'teaching.memos').permissions).toEqual(['personal.write']);
  });
});

describe('validatePluginPackage', () => {
  const withProto = () =>
    JSON.parse(
      '{"format":"vellora-plugin","id":"teaching.memos","version":"1.0.0","apiVersion":1,"runtime":"builtin:memos","__proto__":{"x":1}}',
    );

  it.each([
    ['null', null, undefined, '插件包格式不正确。'],
    ['an array', [], undefined, '插件包格式不正确。'],
    ['a text', 'teaching.memos', undefined, '插件包格式不正确。'],
    ['an unknown id', { ...memos(), id: 'teaching.notes' }, undefined, NOT_OPEN],
    ['an unavailable tool', { ...picker(), id: 'classroom.pets' }, 'classroom', NOT_OPEN],
    ['"__proto__" as id', { ...memos(), id: '__proto__' }, undefined, NOT_OPEN],
    ['a teacher tool on the classroom', memos(), 'classroom', TEACHER_ONLY],
    ['the picker on a teacher computer', picker(), 'teacher', CLASSROOM_ONLY],
    ['an extra key', { ...memos(), code: 'alert(1)' }, 'teacher', UNSUPPORTED],
    ['a missing key', (({ runtime: _r, ...rest }) => rest)(memos()), 'teacher', UNSUPPORTED],
    ['an own "__proto__" key in place of permissions', withProto(), 'teacher', UNSUPPORTED],
    [
      '"constructor" in place of permissions',
      (({ permissions: _p, ...rest }) => ({ ...rest, constructor: [] }))(memos()),
      'teacher',
      UNSUPPORTED,
    ],
    ['apiVersion as text', { ...memos(), apiVersion: '1' }, 'teacher', INCOMPATIBLE],
    ['another version', { ...memos(), version: '1.0.1' }, 'teacher', INCOMPATIBLE],
    ['another format', { ...memos(), format: 'vellora-plugin-2' }, 'teacher', INCOMPATIBLE],
    ['another runtime', { ...memos(), runtime: 'https://example.invalid/x.js' }, 'teacher', INCOMPATIBLE],
    [
      'a duplicated permission',
      { ...memos(), permissions: ['personal.write', 'personal.write'] },
      'teacher',
      PERMISSIONS,
    ],
    ['a permission too many', { ...memos(), permissions: ['personal.write', 'roster.read'] }, 'teacher', PERMISSIONS],
    ['no permissions list', { ...memos(), permissions: 'personal.write' }, 'teacher', PERMISSIONS],
    [
      'a duplicate hiding a missing one',
      { ...picker(), permissions: ['roster.read', 'roster.read', 'speech.request'] },
      'classroom',
      PERMISSIONS,
    ],
  ])('refuses %s', (_name, value, role, message) => {
    expect(() => validatePluginPackage(value, role)).toThrow(message);
  });

  it('accepts the permissions in another order and returns the catalogue’s own package', () => {
    const file = { ...picker(), permissions: ['speech.request', 'roster.read', 'activity.write'] };
    const result = validatePluginPackage(file, 'classroom');
    expect(result).toEqual(exportPluginPackage('classroom.random-picker'));
    expect(result).not.toBe(file);
    expect(result.permissions).toEqual(['roster.read', 'activity.write', 'speech.request']);
  });

  it('checks the role only when one is given', () => {
    expect(validatePluginPackage(memos()).id).toBe('teaching.memos');
  });
});
