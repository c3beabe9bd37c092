import { describe, expect, it, vi } from 'vitest';

import { createWorkspaceStore } from '../../src/client/workspaceStore.js';
import { createLogoutReset } from '../../src/root/logout.js';

const SIGNED_IN = {
  profile: { id: 't1', teacherNumber: 'T001', name: '王老师', subject: '物理' },
  classes: [{ id: 'ca', name: '三年级二班' }],
  files: [{ id: 'p1' }],
  activeClassId: 'ca',
  classroom: null,
};

describe('createLogoutReset', () => {
  // The root's setters, and its workspace store with the reset as a spy that still resets.
  const setters = () => {
    const store = createWorkspaceStore(SIGNED_IN);
    return {
      workspace: { ...store, reset: vi.fn(store.reset) },
      replaceSchool: vi.fn(),
      setMode: vi.fn(),
      setView: vi.fn(),
      setSetupStep: vi.fn(),
    };
  };

  it('signs out through the runtime, then lands on the teacher sign-in with everything empty', async () => {
    const order = [];
    const parts = setters();
    const { workspace, ...rest } = parts;
    for (const [name, fn] of Object.entries(rest)) fn.mockImplementation(() => order.push(name));
    workspace.subscribe(() => order.push('workspace'));
    const runtime = { logoutTeacher: vi.fn(async () => order.push('runtime')) };
    await createLogoutReset({ runtime, ...parts })({ purgeAccountData: true });

    expect(runtime.logoutTeacher).toHaveBeenCalledWith({ purgeAccountData: true });
    expect(order[0]).toBe('runtime');
    expect(workspace.getSnapshot()).toEqual({
      profile: { id: '', teacherNumber: '', name: '', subject: '数学' },
      classes: [],
      files: [],
      activeClassId: '',
      classroom: null,
      cacheEntries: [],
    });
    expect(parts.replaceSchool).toHaveBeenCalledWith({ schema: 1, rosters: {}, calls: [] });
    expect(parts.setMode).toHaveBeenCalledWith('teacher');
    expect(parts.setView).toHaveBeenCalledWith('teacher');
    expect(parts.setSetupStep).toHaveBeenCalledWith('teacher-auth');
  });

  it('passes an empty record by default', async () => {
    const runtime = { logoutTeacher: vi.fn(async () => {}) };
    await createLogoutReset({ runtime, ...setters() })();
    expect(runtime.logoutTeacher).toHaveBeenCalledWith({});
  });

  it('a failed sign-out reaches the caller and resets nothing', async () => {
    const parts = setters();
    const failure = new Error('无法读取本机身份信息');
    const runtime = { logoutTeacher: vi.fn(async () => Promise.reject(failure)) };
    await expect(createLogoutReset({ runtime, ...parts })()).rejects.toBe(failure);
    const { workspace, ...rest } = parts;
    for (const fn of [workspace.reset, ...Object.values(rest)]) expect(fn).not.toHaveBeenCalled();
    expect(workspace.getSnapshot()).toMatchObject(SIGNED_IN);
  });
});
