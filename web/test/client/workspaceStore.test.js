import { describe, expect, it, vi } from 'vitest';

import { createWorkspaceStore } from '../../src/client/workspaceStore.js';

const CLASS = { id: 'ca', name: '三年级二班' };
const FILE = { id: 'p1', title: '分数' };

const SETTERS = [
  ['setClassroom', 'classroom', { ...CLASS, teacherCount: 1 }],
  ['setClasses', 'classes', [CLASS]],
  ['setActiveClassId', 'activeClassId', 'ca'],
  ['setFiles', 'files', [FILE]],
  ['setCacheEntries', 'cacheEntries', [{ versionId: 'v1' }]],
  ['setProfile', 'profile', { id: 't1', name: '王老师' }],
];

describe('the workspace store', () => {
  it('starts from the given fields, with empty defaults for the rest, in a frozen snapshot', () => {
    const store = createWorkspaceStore({ classes: [CLASS], unknown: 1 });
    const snapshot = store.getSnapshot();
    expect(snapshot).toEqual({
      classroom: null,
      classes: [CLASS],
      activeClassId: '',
      files: [],
      cacheEntries: [],
      profile: {},
    });
    expect(Object.isFrozen(snapshot)).toBe(true);
    expect(store.getSnapshot()).toBe(snapshot);
  });

  it.each(SETTERS)(
    '%s sets %s by value and by updater, telling each subscriber once per change',
    (setter, field, value) => {
      const store = createWorkspaceStore();
      const listener = vi.fn();
      store.subscribe(listener);
      const before = store.getSnapshot();
      store[setter](value);
      expect(store.getSnapshot()[field]).toBe(value);
      expect(store.getSnapshot()).not.toBe(before);
      expect(listener).toHaveBeenCalledTimes(1);

      const updater = vi.fn((current) => (Array.isArray(current) ? [...current] : { ...current }));
      store[setter](updater);
      expect(updater).toHaveBeenCalledWith(value);
      expect(listener).toHaveBeenCalledTimes(2);
      // The other fields are the same objects as before.
      for (const other of Object.keys(before))
        if (other !== field) expect(store.getSnapshot()[other]).toBe(before[other]);
    },
  );

  it.each(SETTERS)('%s with an equal result keeps the snapshot and tells nobody', (setter, field) => {
    const store = createWorkspaceStore();
    const listener = vi.fn();
    store.subscribe(listener);
    const before = store.getSnapshot();
    store[setter](before[field]);
    store[setter]((current) => current);
    expect(store.getSnapshot()).toBe(before);
    expect(listener).not.toHaveBeenCalled();
  });

  it('reset replaces the named fields in one change and keeps the others', () => {
    const classroom = { ...CLASS, teacherCount: 1 };
    const store = createWorkspaceStore({ classroom, classes: [CLASS], files: [FILE], activeClassId: 'ca' });
    const listener = vi.fn();
    store.subscribe(listener);
    store.reset({ classes: [], files: [], activeClassId: '' });
    expect(store.getSnapshot()).toMatchObject({ classroom, classes: [], files: [], activeClassId: '' });
    expect(listener).toHaveBeenCalledTimes(1);
    const same = store.getSnapshot();
    store.reset({ classroom });
    expect(store.getSnapshot()).toBe(same);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('an unsubscribed listener hears nothing more', () => {
    const store = createWorkspaceStore();
    const listener = vi.fn();
    const unsubscribe = store.subscribe(listener);
    unsubscribe();
    store.setFiles([FILE]);
    expect(listener).not.toHaveBeenCalled();
  });
});
