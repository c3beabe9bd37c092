import { describe, expect, it } from 'vitest';

import {
  accountDevices,
  canDeleteAccount,
  deviceLimit,
  formFromProfile,
  isFormChanged,
} from '../../../../src/screens/teacher/settings/rules.js';

describe('the profile form', () => {
  const profile = { id: 't', name: '王老师', subject: '数学' };

  it('reads missing preferences as no folder, start at login on and notices on', () => {
    expect(formFromProfile(profile)).toMatchObject({ directory: '', startup: true, notifications: true });
    expect(isFormChanged(formFromProfile(profile), profile)).toBe(false);
  });

  it.each([
    ['name', '王老师 '],
    ['subject', '语文'],
    ['directory', '/x'],
    ['startup', false],
    ['notifications', false],
  ])('counts a different %s as a change', (field, value) => {
    expect(isFormChanged({ ...formFromProfile(profile), [field]: value }, profile)).toBe(true);
  });
});

describe('rules of the account', () => {
  it.each([
    [undefined, 5],
    [null, 5],
    [0, 5],
    ['x', 5],
    [3, 3],
    ['8', 8],
  ])('a limit of %s shows as %s', (value, shown) => {
    expect(deviceLimit(value)).toBe(shown);
  });

  it('counts the delete password in UTF-16 units and the number exactly', () => {
    const ok = { currentPassword: '密码😀密码12', teacherNumber: ' T001 ', deleteAccepted: true };
    expect(canDeleteAccount(ok, 'T001')).toBe(true);
    expect(canDeleteAccount({ ...ok, currentPassword: '😀😀😀12' }, 'T001')).toBe(true);
    expect(canDeleteAccount({ ...ok, currentPassword: '😀😀😀1' }, 'T001')).toBe(false);
    expect(canDeleteAccount({ ...ok, teacherNumber: 't001' }, 'T001')).toBe(false);
    expect(canDeleteAccount({ ...ok, deleteAccepted: false }, 'T001')).toBe(false);
  });
});

describe('the account devices', () => {
  it.each([
    ['objects where texts belong', { a: 1 }],
    ['objects that cannot become texts', { toString: 'x', valueOf: 'y' }],
  ])('%s are drawn as empty texts, never as objects', (_name, odd) => {
    const answer = {
      devices: [{ id: odd, name: odd, current: odd, lastSeenAt: odd, trustedAt: odd }, null, 'x'],
      limit: odd,
    };
    expect(accountDevices(answer)).toEqual([{ id: '', name: '', current: false, lastSeenAt: '', trustedAt: '' }]);
    expect(deviceLimit(odd)).toBe(5);
  });

  it('keeps what an honest answer holds', () => {
    const device = {
      id: 'd1',
      name: '办公室电脑',
      current: true,
      lastSeenAt: '2026-03-01T08:00:00+08:00',
      trustedAt: '2026-01-01T08:00:00+08:00',
    };
    expect(accountDevices({ devices: [device] })).toEqual([device]);
  });
});
