import { describe, expect, it } from 'vitest';

import {
  currentFilesOf,
  isBusy,
  pageNameOf,
  pendingCount,
  selectedClassOf,
  toolNameOf,
} from '../../src/root/derived.js';
import { toolName } from '../../src/tools/catalogue.js';

const file = (id, status, classIds = ['ca']) => ({ id, status, classIds });

describe('busy', () => {
  it.each([
    ['nothing going on', {}, false],
    ['unsaved edits', { editing: true }, true],
    ['a manual sync', { syncing: true }, true],
    ['a download verifying', { files: [file('a', 'ready'), file('b', 'verifying')] }, true],
    ['a download running', { files: [file('b', 'downloading')] }, true],
    ['downloads queued or paused only', { files: [file('a', 'queued'), file('b', 'paused')] }, false],
    ['the upload dialog', { modal: { type: 'upload' } }, true],
    ['the open dialog', { modal: { type: 'open' } }, true],
    ['the help dialog', { modal: { type: 'help' } }, false],
  ])('%s', (_name, state, expected) => {
    expect(isBusy({ editing: false, syncing: false, files: [], modal: null, ...state })).toBe(expected);
  });
});

describe('values for the frame', () => {
  it('shows the bound classroom its own items and counts those not ready', () => {
    const files = [
      file('a', 'ready'),
      file('b', 'queued'),
      file('c', 'failed', ['cb']),
      file('d', 'update', ['cb', 'ca']),
    ];
    const current = currentFilesOf(files, { id: 'ca' });
    expect(current.map((item) => item.id)).toEqual(['a', 'b', 'd']);
    expect(pendingCount(current)).toBe(2);
    expect(currentFilesOf(files, null)).toEqual([]);
  });

  it.each([
    ['teacher', 'students', 'cb', 'cb'],
    ['teacher', 'calls', 'gone', 'ca'],
    ['teacher', 'settings', 'cb', null],
    ['classroom', 'library', 'cb', null],
  ])('selected class for %s on %s', (mode, view, activeClassId, expected) => {
    const classes = [{ id: 'ca' }, { id: 'cb' }];
    expect(selectedClassOf({ mode, view, classes, activeClassId })?.id ?? null).toBe(expected);
  });

  it.each([
    ['teacher', 'teacher', '班级课件'],
    ['teacher', 'tools', '教学工具'],
    ['classroom', 'tools', '课堂工具'],
    ['classroom', 'management', '教室管理'],
    ['classroom', 'notices', '课堂通知'],
    // A view only the other role has keeps its name; a view no role has has none.
    ['classroom', 'settings', '个人设置'],
    ['teacher', 'nowhere', ''],
  ])('page name for %s on %s', (mode, view, expected) => {
    expect(pageNameOf({ mode, view })).toBe(expected);
  });

  it('names the open tool from the catalogue, "插件" for an unknown one, nothing without one', () => {
    const plugins = { toolName };
    expect(toolNameOf({ view: 'tools', activeTool: 'classroom.random-picker' }, plugins)).toBe('课堂抽人');
    expect(toolNameOf({ view: 'tools', activeTool: 'no.such.tool' }, plugins)).toBe('插件');
    // Before the tools' area has started: the fallback.
    expect(toolNameOf({ view: 'tools', activeTool: 'classroom.random-picker' }, null)).toBe('插件');
    expect(toolNameOf({ view: 'tools', activeTool: null }, plugins)).toBeNull();
    expect(toolNameOf({ view: 'library', activeTool: 'classroom.random-picker' }, plugins)).toBeNull();
  });
});
