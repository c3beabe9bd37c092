import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  PLUGIN_STORAGE_KEY,
  SIGN_OUT_EVENT,
  getPluginSnapshot,
  listenForSignOut,
  reloadPluginSnapshot,
  subscribePlugins,
} from '../../src/tools/registry.js';
import { installFakeLocks } from './fakeLocks.js';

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

const signOut = (detail) => window.dispatchEvent(new CustomEvent(SIGN_OUT_EVENT, { detail }));

// The purge runs asynchronously after the event; wait for the stored value to change, with a deadline.
async function storedChange(before) {
  await vi.waitFor(() => expect(localStorage.getItem(PLUGIN_STORAGE_KEY)).not.toBe(before), { timeout: 1000 });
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
