import { describe, expect, it, vi } from 'vitest';
import { createLogoutReset } from '../../src/root/logout.js';

describe('createLogoutReset', () => {
  const setters = () => ({
    setProfile: vi.fn(),
    setClasses: vi.fn(),
    setFiles: vi.fn(),
    setActiveClassId: vi.fn(),
    replaceSchool: vi.fn(),
    setMode: vi.fn(),
    setView: vi.fn(),
    setSetupStep: vi.fn(),
  });

  it('signs out through the runtime, then lands on the teacher sign-in with everything empty', async () => {
    const order = [];
    const parts = setters();
    for (const [name, fn] of Object.entries(parts)) fn.mockImplementation(() => order.push(name));
    const runtime = { logoutTeacher: vi.fn(async () => order.push('runtime')) };
    await createLogoutReset({ runtime, ...parts })({ purgeAccountData: true });

    expect(runtime.logoutTeacher).toHaveBeenCalledWith({ purgeAccountData: true });
    expect(order[0]).toBe('runtime');
    expect(parts.setProfile).toHaveBeenCalledWith({ id: '', teacherNumber: '', name: '', subject: '数学' });
    expect(parts.setClasses).toHaveBeenCalledWith([]);
    expect(parts.setFiles).toHaveBeenCalledWith([]);
    expect(parts.setActiveClassId).toHaveBeenCalledWith('');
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
    for (const fn of Object.values(parts)) expect(fn).not.toHaveBeenCalled();
  });
});
