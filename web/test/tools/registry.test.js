import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { SIGNED_OUT_EVENT } from '../../src/client/runtime.js';
import {
  applyPluginInstall,
  createEmptyRegistry,
  getPluginSnapshot,
  installedToolsFor,
  isPluginRegistry,
  listenForSignOut,
  PLUGIN_STORAGE_KEY,
  purgeTeacherToolData,
  readPluginRegistry,
  reloadPluginSnapshot,
  subscribePlugins,
  toggleFavoriteTool,
  updatePluginStore,
} from '../../src/tools/registry.js';
import { WAIT } from '../support.js';
import { installFakeLocks } from './fakeLocks.js';

const T = 'teacher-device';
const install = (enabled = true) => ({ version: '1.0.0', enabled, installedAt: 5 });

function registryWith(parts = {}) {
  return { ...createEmptyRegistry(), ...parts };
}

describe('isPluginRegistry', () => {
  it.each([
    [createEmptyRegistry(), true],
    [{ schema: 2, devices: {}, preferences: {}, activities: {} }, false],
    [{ schema: '1', devices: {}, preferences: {}, activities: {} }, false],
    [{ schema: 1, devices: [], preferences: {}, activities: {} }, false],
    [{ schema: 1, devices: {}, preferences: null, activities: {} }, false],
    [{ schema: 1, devices: {}, preferences: {} }, false],
    [[], false],
  ])('%j → %s', (value, expected) => {
    expect(isPluginRegistry(value)).toBe(expected);
  });
});

describe('applyPluginInstall', () => {
  it('installs, disables, enables and uninstalls, keeping the tool’s data', () => {
    let registry = registryWith({
      activities: { 'teaching.memos': { '["teacher-device","t-1"]': { revision: 2, items: [] } } },
    });
    registry = applyPluginInstall(registry, T, 'teaching.memos', 'install', '1.0.0', 42);
    expect(registry.devices[T]['teaching.memos']).toEqual({ version: '1.0.0', enabled: true, installedAt: 42 });
    registry = applyPluginInstall(registry, T, 'teaching.memos', 'disable', '1.0.0', 50);
    expect(registry.devices[T]['teaching.memos'].enabled).toBe(false);
    registry = applyPluginInstall(registry, T, 'teaching.memos', 'enable', '1.0.0', 60);
    expect(registry.devices[T]['teaching.memos']).toEqual({ version: '1.0.0', enabled: true, installedAt: 42 });
    registry = applyPluginInstall(registry, T, 'teaching.memos', 'uninstall', '1.0.0', 70);
    expect(registry.devices[T]).toEqual({});
    expect(registry.activities['teaching.memos']['["teacher-device","t-1"]'].revision).toBe(2);
  });

  it.each([
    ['install twice', { [T]: { 'teaching.memos': install() } }, 'install', '本机已安装此插件，无需重复安装。'],
    ['uninstall what is not installed', {}, 'uninstall', '插件尚未安装，或已在其他窗口卸载。'],
    ['enable what is not installed', { [T]: {} }, 'enable', '插件尚未安装，或已在其他窗口卸载。'],
    ['an unknown operation without an install', {}, 'pin', '插件尚未安装，或已在其他窗口卸载。'],
    ['an unknown operation', { [T]: { 'teaching.memos': install() } }, 'pin', '不支持的插件管理操作。'],
  ])('%s fails', (_name, devices, operation, message) => {
    const registry = registryWith({ devices });
    expect(() => applyPluginInstall(registry, T, 'teaching.memos', operation, '1.0.0', 1)).toThrow(message);
  });

  it.each(['disable', 'uninstall'])('%s unpins the tool for every teacher of this device only', (operation) => {
    const registry = registryWith({
      devices: { [T]: { 'teaching.memos': install() } },
      preferences: {
        'teacher-device:t-1': { favorites: ['teaching.plans', 'teaching.memos'] },
        'teacher-device:t-2': { favorites: ['teaching.memos'] },
        'classroom-device:local': { favorites: ['teaching.memos'] },
      },
    });
    const next = applyPluginInstall(registry, T, 'teaching.memos', operation, '1.0.0', 1);
    expect(next.preferences).toEqual({
      'teacher-device:t-1': { favorites: ['teaching.plans'] },
      'teacher-device:t-2': { favorites: [] },
      'classroom-device:local': { favorites: ['teaching.memos'] },
    });
  });

  it('keeps "__proto__" as plain data', () => {
    const next = applyPluginInstall(createEmptyRegistry(), '__proto__', '__proto__', 'install', '1.0.0', 1);
    expect(Object.hasOwn(next.devices, '__proto__')).toBe(true);
    expect(Object.hasOwn(next.devices.__proto__, '__proto__')).toBe(true);
    expect(Object.getPrototypeOf(next.devices)).toBe(Object.prototype);
    expect(JSON.parse(JSON.stringify(next)).devices).toEqual(
      JSON.parse('{"__proto__":{"__proto__":{"version":"1.0.0","enabled":true,"installedAt":1}}}'),
    );
  });
});

describe('installedToolsFor', () => {
  it('keeps the role’s available tools with a well-formed install', () => {
    const registry = registryWith({
      devices: {
        [T]: {
          'teaching.memos': install(false),
          'teaching.plans': 'broken',
          'classroom.random-picker': install(),
          'classroom.pets': install(),
        },
      },
    });
    expect(installedToolsFor(registry, T, 'teacher')).toEqual({ 'teaching.memos': install(false) });
    expect(installedToolsFor(registry, T, 'classroom')).toEqual({ 'classroom.random-picker': install() });
    expect(installedToolsFor(registry, 'classroom-device', 'classroom')).toEqual({});
  });
});

describe('toggleFavoriteTool', () => {
  const key = 'teacher-device:t-1';
  it('pins in order, unpins, and refuses a fifth pin', () => {
    let registry = createEmptyRegistry();
    for (const id of ['a', 'b', 'c', 'd']) registry = toggleFavoriteTool(registry, key, id);
    expect(registry.preferences[key].favorites).toEqual(['a', 'b', 'c', 'd']);
    expect(() => toggleFavoriteTool(registry, key, 'e')).toThrow('最多固定 4 个常用工具，请先取消固定其中一个。');
    registry = toggleFavoriteTool(registry, key, 'b');
    expect(registry.preferences[key].favorites).toEqual(['a', 'c', 'd']);
    expect(toggleFavoriteTool(registry, key, 'e').preferences[key].favorites).toEqual(['a', 'c', 'd', 'e']);
  });
});

describe('purgeTeacherToolData', () => {
  const registry = registryWith({
    preferences: { 'teacher-device:t-1': { favorites: [] }, 'teacher-device:t-10': { favorites: [] } },
    activities: {
      'teaching.memos': { '["teacher-device","t-1"]': {}, '["teacher-device","t-10"]': {}, '{bad': {} },
      'classroom.random-picker': { '["classroom-device","classroom","t-1"]': {} },
    },
  });
  it('removes the teacher’s preferences and personal data, nothing of anyone else', () => {
    const next = purgeTeacherToolData(registry, 't-1');
    expect(Object.keys(next.preferences)).toEqual(['teacher-device:t-10']);
    expect(Object.keys(next.activities['teaching.memos'])).toEqual(['["teacher-device","t-10"]', '{bad']);
    // The classroom key's second element is "classroom", not a teacher id.
    expect(Object.keys(next.activities['classroom.random-picker'])).toHaveLength(1);
  });
  it.each(['', undefined, 3])('does nothing for the id %j', (id) => {
    expect(purgeTeacherToolData(registry, id)).toBe(registry);
  });
});

describe('the store', () => {
  let removeLocks;
  beforeEach(() => {
    removeLocks = installFakeLocks();
    reloadPluginSnapshot();
  });
  afterEach(() => {
    removeLocks();
    vi.restoreAllMocks();
  });

  it.each([
    ['not JSON', '{"schema":1,'],
    ['the wrong shape', '{"schema":2,"devices":{},"preferences":{},"activities":{}}'],
    ['JSON null', 'null'],
  ])('sets a stored value that is %s aside under "-corrupt" and starts empty', (_name, raw) => {
    localStorage.setItem(PLUGIN_STORAGE_KEY, raw);
    expect(readPluginRegistry()).toEqual(createEmptyRegistry());
    expect(localStorage.getItem(`${PLUGIN_STORAGE_KEY}-corrupt`)).toBe(raw);
    expect(localStorage.getItem(PLUGIN_STORAGE_KEY)).toBeNull();
  });

  it('reads nothing stored as the empty registry without writing', () => {
    expect(readPluginRegistry()).toEqual(createEmptyRegistry());
    expect(localStorage.length).toBe(0);
  });

  it('re-reads under the lock, so a change written meanwhile by another window is kept', async () => {
    getPluginSnapshot();
    // Another window installs a tool; this window's snapshot has not seen it yet.
    localStorage.setItem(
      PLUGIN_STORAGE_KEY,
      JSON.stringify(registryWith({ devices: { [T]: { 'teaching.plans': install() } } })),
    );
    const listener = vi.fn();
    const unsubscribe = subscribePlugins(listener);
    const next = await updatePluginStore((registry) =>
      applyPluginInstall(registry, T, 'teaching.memos', 'install', '1.0.0', 9),
    );
    unsubscribe();
    expect(Object.keys(next.devices[T])).toEqual(['teaching.plans', 'teaching.memos']);
    expect(JSON.parse(localStorage.getItem(PLUGIN_STORAGE_KEY))).toEqual(next);
    expect(getPluginSnapshot()).toBe(next);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('serialises updates: each sees the one before', async () => {
    const installs = ['teaching.memos', 'teaching.plans', 'teaching.timetable'].map((id) =>
      updatePluginStore((registry) => applyPluginInstall(registry, T, id, 'install', '1.0.0', 1)),
    );
    await Promise.all(installs);
    expect(Object.keys(readPluginRegistry().devices[T])).toHaveLength(3);
  });

  it('writes nothing when the mutation fails', async () => {
    const before = JSON.stringify(registryWith({ devices: { [T]: { 'teaching.memos': install() } } }));
    localStorage.setItem(PLUGIN_STORAGE_KEY, before);
    await expect(
      updatePluginStore((registry) => applyPluginInstall(registry, T, 'teaching.memos', 'install', '1.0.0', 1)),
    ).rejects.toThrow('本机已安装此插件，无需重复安装。');
    expect(localStorage.getItem(PLUGIN_STORAGE_KEY)).toBe(before);
  });

  it('reports a failed write and keeps the snapshot', async () => {
    const snapshot = getPluginSnapshot();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    await expect(updatePluginStore((registry) => ({ ...registry }))).rejects.toThrow(
      '本机存储空间不足，本次操作未保存。',
    );
    expect(getPluginSnapshot()).toBe(snapshot);
  });

  it('refuses to change anything without Web Locks', async () => {
    removeLocks();
    await expect(updatePluginStore((registry) => registry)).rejects.toThrow('请用新版 Edge 或 Chrome 打开本机预览。');
  });

  it.each([
    ['its key', PLUGIN_STORAGE_KEY],
    ['a cleared storage', null],
  ])('re-reads on a storage event for %s', (_name, key) => {
    const first = getPluginSnapshot();
    const changed = registryWith({ devices: { [T]: { 'teaching.memos': install() } } });
    localStorage.setItem(PLUGIN_STORAGE_KEY, JSON.stringify(changed));
    const listener = vi.fn();
    const unsubscribe = subscribePlugins(listener);
    window.dispatchEvent(new StorageEvent('storage', { key: 'vq-profile' }));
    expect(getPluginSnapshot()).toBe(first);
    window.dispatchEvent(new StorageEvent('storage', { key }));
    unsubscribe();
    expect(getPluginSnapshot()).toEqual(changed);
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

const stored = () => JSON.parse(localStorage.getItem(PLUGIN_STORAGE_KEY));

function seed() {
  const registry = {
    schema: 1,
    devices: { 'teacher-device': { 'teaching.memos': { version: '1.0.0', enabled: true, installedAt: 1 } } },
    preferences: {
      'teacher-device:t-1': { favorites: ['teaching.memos'] },
      'teacher-device:t-2': { favorites: ['teaching.memos'] },
    },
    activities: {
      'teaching.memos': {
        '["teacher-device","t-1"]': { revision: 3, items: [] },
        '["teacher-device","t-2"]': { revision: 1, items: [] },
        'not json': { revision: 0, items: [] },
      },
    },
  };
  localStorage.setItem(PLUGIN_STORAGE_KEY, JSON.stringify(registry));
  reloadPluginSnapshot();
}

const signOut = (detail) => window.dispatchEvent(new CustomEvent(SIGNED_OUT_EVENT, { detail }));

// The purge runs asynchronously after the event; wait for the stored value to change, with a deadline.
async function storedChange(before) {
  await vi.waitFor(() => expect(localStorage.getItem(PLUGIN_STORAGE_KEY)).not.toBe(before), WAIT);
}

describe.each([
  ['with Web Locks', true],
  ['without Web Locks', false],
])('listenForSignOut %s', (_name, withLocks) => {
  let unlisten = () => {};
  let removeLocks = () => {};
  beforeEach(() => {
    if (withLocks) removeLocks = installFakeLocks();
    seed();
    unlisten = listenForSignOut();
  });
  afterEach(() => {
    unlisten();
    removeLocks();
  });

  it('removes only the signed-out teacher’s preferences and data and tells subscribers', async () => {
    const listener = vi.fn();
    const unsubscribe = subscribePlugins(listener);
    const before = localStorage.getItem(PLUGIN_STORAGE_KEY);
    signOut({ teacherId: 't-1', purgeAccountData: true });
    await storedChange(before);
    unsubscribe();
    const registry = stored();
    expect(Object.keys(registry.preferences)).toEqual(['teacher-device:t-2']);
    expect(Object.keys(registry.activities['teaching.memos'])).toEqual(['["teacher-device","t-2"]', 'not json']);
    expect(Object.keys(registry.devices['teacher-device'])).toEqual(['teaching.memos']);
    expect(listener).toHaveBeenCalled();
    expect(getPluginSnapshot()).toEqual(registry);
  });
});

// Without Web Locks the purge writes at once, so these cases can look right after the event.
describe('listenForSignOut ignores', () => {
  it.each([
    ['a sign-out without purge', { teacherId: 't-1', purgeAccountData: false }],
    ['a truthy but not true purge flag', { teacherId: 't-1', purgeAccountData: 'yes' }],
    ['an empty teacher id', { teacherId: '', purgeAccountData: true }],
    ['a teacher id that is not text', { teacherId: 7, purgeAccountData: true }],
    ['no detail', null],
  ])('%s', (_name, detail) => {
    seed();
    const before = localStorage.getItem(PLUGIN_STORAGE_KEY);
    const unlisten = listenForSignOut();
    signOut(detail);
    unlisten();
    expect(localStorage.getItem(PLUGIN_STORAGE_KEY)).toBe(before);
  });

  it('events after unlisten', () => {
    seed();
    const before = localStorage.getItem(PLUGIN_STORAGE_KEY);
    listenForSignOut()();
    signOut({ teacherId: 't-1', purgeAccountData: true });
    expect(localStorage.getItem(PLUGIN_STORAGE_KEY)).toBe(before);
  });
});
