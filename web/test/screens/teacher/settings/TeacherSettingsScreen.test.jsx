import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ApiError } from '../../../../src/client/errors.js';
import { TeacherSettingsScreen } from '../../../../src/screens/teacher/settings/TeacherSettingsScreen.jsx';
import { createFakeApi, createFakeNative, renderWithServices, whenEnabled } from '../../../render.jsx';
import { deferred } from '../../../support.js';

vi.mock('../../../../src/client/save.js', async (importOriginal) => ({
  ...(await importOriginal()),
  downloadTextFile: vi.fn(),
}));
const { downloadTextFile } = await import('../../../../src/client/save.js');

const PROFILE = Object.freeze({ id: 'teacher-1', teacherNumber: 'T001', name: '王老师', subject: '数学' });
const DEVICES = [
  {
    id: 'd-here',
    name: '办公室电脑',
    current: true,
    lastSeenAt: '2026-12-16T08:00:00+08:00',
    trustedAt: '2026-09-01T10:20:30+08:00',
  },
  {
    id: 'd/../x',
    name: '家里电脑',
    current: false,
    lastSeenAt: '2026-12-15T21:05:00+08:00',
    trustedAt: '2026-10-02T07:08:09+08:00',
  },
];
const CLASSES = [
  { id: 'c1', name: '三年级二班', number: '111111' },
  { id: 'c2', name: '四年级一班', number: '222222' },
];

/** The screen over a held workspace (profile, classes, files, classroom), as the root keeps it. */
function renderScreen({
  api = {},
  native = {},
  profile = PROFILE,
  classroom = null,
  classes = CLASSES,
  files = [],
  activeClassId = 'c1',
  ...overrides
} = {}) {
  const fakeApi = createFakeApi({
    listAccountDevices: vi.fn(async () => ({ devices: DEVICES, limit: 5 })),
    updateTeacher: vi.fn(async (body) => ({
      teacher: {
        id: 'teacher-1',
        teacherNumber: 'T001',
        displayName: body.displayName,
        defaultSubject: body.defaultSubject,
      },
    })),
    ...api,
  });
  const fakeNative = createFakeNative({ isAutostartEnabled: vi.fn(async () => true), ...native });
  const removeClass = vi.fn();
  const user = userEvent.setup();
  const result = renderWithServices(<TeacherSettingsScreen />, {
    app: {
      view: 'settings',
      school: { removeClass },
      profile,
      classroom,
      classes,
      files,
      activeClassId,
      ...overrides,
    },
    services: { api: fakeApi, native: fakeNative },
  });
  const latest = {
    get app() {
      return { ...result.app, ...result.workspace.getSnapshot() };
    },
    setProfile: (next) => result.workspace.setProfile(next),
  };
  return { ...result, user, api: fakeApi, native: fakeNative, latest, removeClass };
}

// The field's accessible name also carries its error line when one shows.
const nameField = () => screen.getByRole('textbox', { name: /^教师姓名/ });
const dialog = () => screen.getByRole('dialog');
async function deviceItems() {
  await screen.findByText('家里电脑');
  return screen.getAllByRole('listitem').filter((item) => item.className === 'teacher-device');
}
const startupSwitch = () => screen.getByRole('switch', { name: '开机启动' });
/** Waits until the screen has read start at login, so a click on the switch is not overtaken by it. */
async function autostartRead(native) {
  await waitFor(() => expect(native.isAutostartEnabled).toHaveBeenCalled());
  await act(async () => {
    await native.isAutostartEnabled.mock.results[0].value;
  });
}

beforeEach(() => downloadTextFile.mockClear());
afterEach(cleanup);

describe('the profile form', () => {
  it('reads start at login on opening and reports unsaved edits to the frame', async () => {
    const { user, app, native } = renderScreen({ native: { isAutostartEnabled: vi.fn(async () => false) } });
    await waitFor(() => expect(startupSwitch().getAttribute('aria-checked')).toBe('false'));
    expect(native.isAutostartEnabled).toHaveBeenCalled();
    // The profile says on, the system says off: that difference is an unsaved change.
    await waitFor(() => expect(app.setEditing).toHaveBeenLastCalledWith(true));
    await user.click(startupSwitch());
    expect(startupSwitch().className).toBe('teacher-switch on');
    await waitFor(() => expect(app.setEditing).toHaveBeenLastCalledWith(false));
    await user.type(nameField(), '!');
    await waitFor(() => expect(app.setEditing).toHaveBeenLastCalledWith(true));
  });

  it('reports not editing when it is left', async () => {
    const { user, app, unmount } = renderScreen();
    await user.type(nameField(), '!');
    await waitFor(() => expect(app.setEditing).toHaveBeenLastCalledWith(true));
    unmount();
    expect(app.setEditing).toHaveBeenLastCalledWith(false);
  });

  it('replaces unsaved edits when a background refresh brings a new profile', async () => {
    const { user, latest } = renderScreen();
    await user.clear(nameField());
    await user.type(nameField(), '编辑中');
    act(() => latest.setProfile({ ...PROFILE, name: '刷新后的名字' }));
    expect(nameField().value).toBe('刷新后的名字');
  });

  it('sends nothing for a blank name and saves a trimmed one with start at login', async () => {
    const { user, api, native, app, latest } = renderScreen({
      classroom: {
        id: 'room',
        number: '111111',
        teachers: [
          { id: 'teacher-1', name: '王老师', subject: '数学' },
          { id: 'x', name: '别人' },
        ],
      },
    });
    await user.clear(nameField());
    await user.type(nameField(), '   ');
    await user.click(screen.getByRole('button', { name: '保存设置' }));
    expect(screen.getByRole('alert').textContent).toBe('请填写教师姓名');
    expect(api.updateTeacher).not.toHaveBeenCalled();

    await user.clear(nameField());
    await user.type(nameField(), '  李老师 ');
    await user.type(screen.getByPlaceholderText('例如：/home/teacher/教学资料/课件'), '/home/t/课件');
    await user.click(screen.getByRole('button', { name: '保存设置' }));
    await waitFor(() => expect(app.notify).toHaveBeenCalledWith('个人设置已保存'));
    expect(api.updateTeacher).toHaveBeenCalledWith({ displayName: '李老师', defaultSubject: '数学' });
    expect(native.setAutostart).toHaveBeenCalledWith(true);
    await waitFor(() =>
      expect(latest.app.profile).toMatchObject({
        name: '李老师',
        directory: '/home/t/课件',
        startup: true,
        notifications: true,
      }),
    );
    expect(latest.app.classroom.teachers).toEqual([
      { id: 'teacher-1', name: '李老师', subject: '数学' },
      { id: 'x', name: '别人' },
    ]);
  });

  it('turns start at login off even when name and subject are unchanged', async () => {
    const { user, api, native } = renderScreen();
    await autostartRead(native);
    expect(startupSwitch().getAttribute('aria-checked')).toBe('true');
    await user.click(startupSwitch());
    await user.click(screen.getByRole('button', { name: '保存设置' }));
    await waitFor(() => expect(native.setAutostart).toHaveBeenCalledWith(false));
    expect(api.updateTeacher).toHaveBeenCalledWith({ displayName: '王老师', defaultSubject: '数学' });
  });

  it('stores nothing when switching start at login fails after the service took the name', async () => {
    const { user, native, latest, app, api } = renderScreen({
      native: { setAutostart: vi.fn(async () => Promise.reject('autostart entry could not be written')) },
    });
    await autostartRead(native);
    await user.clear(nameField());
    await user.type(nameField(), '新名字');
    await user.type(screen.getByPlaceholderText('例如：/home/teacher/教学资料/课件'), '/home/t/课件');
    await user.click(screen.getByRole('switch', { name: '消息提示' }));
    await user.click(startupSwitch());
    await user.click(screen.getByRole('button', { name: '保存设置' }));
    expect((await screen.findByRole('alert')).textContent).toBe('autostart entry could not be written');
    expect(api.updateTeacher).toHaveBeenCalledWith({ displayName: '新名字', defaultSubject: '数学' });
    expect(native.setAutostart).toHaveBeenCalledWith(false);
    // The local profile stays as it was; the form keeps every edit for another try.
    expect(latest.app.profile).toEqual(PROFILE);
    expect(nameField().value).toBe('新名字');
    expect(screen.getByPlaceholderText('例如：/home/teacher/教学资料/课件').value).toBe('/home/t/课件');
    expect(startupSwitch().getAttribute('aria-checked')).toBe('false');
    expect(app.notify).not.toHaveBeenCalledWith('个人设置已保存');
    expect(app.setEditing).toHaveBeenLastCalledWith(true);
  });

  it('a switch flipped before the system has answered keeps the choice when the answer comes', async () => {
    const answer = deferred();
    const { user, native } = renderScreen({ native: { isAutostartEnabled: vi.fn(() => answer.promise) } });
    // The stored profile says on until the system answers; the user switches it off first.
    expect(startupSwitch().getAttribute('aria-checked')).toBe('true');
    await user.click(startupSwitch());
    await act(async () => answer.resolve(true));
    expect(startupSwitch().getAttribute('aria-checked')).toBe('false');
    await user.click(screen.getByRole('button', { name: '保存设置' }));
    await waitFor(() => expect(native.setAutostart.mock.calls).toEqual([[false]]));
  });

  it.each([
    ['the same values in a new record', (profile) => ({ ...profile })],
    ['another value of a field the form does not edit', (profile) => ({ ...profile, callLocation: '二楼办公室' })],
  ])('a background sync bringing %s keeps start at login as the system reports it', async (what, refreshed) => {
    const { user, native, latest, api } = renderScreen({
      profile: { ...PROFILE, startup: true },
      native: { isAutostartEnabled: vi.fn(async () => false) },
    });
    await autostartRead(native);
    await user.clear(nameField());
    await user.type(nameField(), '李老师');
    act(() => latest.setProfile(refreshed));
    if (what.startsWith('the same')) expect(nameField().value).toBe('李老师');
    expect(startupSwitch().getAttribute('aria-checked')).toBe('false');
    await user.clear(nameField());
    await user.type(nameField(), '李老师');
    await user.click(screen.getByRole('button', { name: '保存设置' }));
    await waitFor(() => expect(latest.app.profile.name).toBe('李老师'));
    expect(api.updateTeacher).toHaveBeenCalledWith({ displayName: '李老师', defaultSubject: '数学' });
    // Saving only a name never switches start at login on.
    expect(native.setAutostart.mock.calls).toEqual([[false]]);
    expect(latest.app.profile.startup).toBe(false);
    expect(startupSwitch().getAttribute('aria-checked')).toBe('false');
  });

  it.each([
    ['its message', new ApiError('姓名过长'), '姓名过长'],
    ['the fallback', new ApiError(''), '个人设置没有保存，请重试。'],
  ])('shows a refused save with %s and keeps the profile', async (_, failure, shown) => {
    const { user, latest, native } = renderScreen({
      api: { updateTeacher: vi.fn(async () => Promise.reject(failure)) },
    });
    await user.type(nameField(), '2');
    await user.click(screen.getByRole('button', { name: '保存设置' }));
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
    expect(latest.app.profile.name).toBe('王老师');
    expect(native.setAutostart).not.toHaveBeenCalled();
  });

  it('chooses the upload folder; cancelling changes nothing and a failure says so', async () => {
    const pickUploadDirectory = vi
      .fn()
      .mockResolvedValueOnce('/home/t/教学资料')
      .mockResolvedValueOnce(null)
      .mockRejectedValueOnce('Command plugin:dialog|open not allowed by ACL');
    const { user } = renderScreen({ native: { pickUploadDirectory } });
    const directory = screen.getByPlaceholderText('例如：/home/teacher/教学资料/课件');
    const choose = screen.getByRole('button', { name: '选择目录' });
    await user.click(choose);
    await waitFor(() => expect(directory.value).toBe('/home/t/教学资料'));
    expect(pickUploadDirectory).toHaveBeenLastCalledWith('');
    await user.click(choose);
    expect(pickUploadDirectory).toHaveBeenLastCalledWith('/home/t/教学资料');
    expect(directory.value).toBe('/home/t/教学资料');
    expect(screen.queryByRole('alert')).toBeNull();
    await user.click(choose);
    expect((await screen.findByRole('alert')).textContent).toBe('无法打开文件夹选择窗口，请重试。');
    expect(directory.value).toBe('/home/t/教学资料');
  });
});

describe('devices', () => {
  it('lists the devices with their times; only other computers can be removed', async () => {
    renderScreen();
    const [here, other] = await deviceItems();
    expect(within(here).getByText('当前电脑 · 首次登录 2026-09-01 10:20')).toBeTruthy();
    expect(within(here).getByText('本机')).toBeTruthy();
    expect(within(here).queryByRole('button', { name: '移除' })).toBeNull();
    expect(within(other).getByText('最近使用 2026-12-15 21:05 · 首次登录 2026-10-02 07:08')).toBeTruthy();
    expect(within(other).getByRole('button', { name: '移除' })).toBeTruthy();
    expect(screen.getByText('教师号 T001 · 最多 5 台电脑')).toBeTruthy();
  });

  it.each([[0], [undefined], ['many'], [null]])('shows a limit of %s as 5', async (limit) => {
    renderScreen({ api: { listAccountDevices: vi.fn(async () => ({ devices: DEVICES, limit })) } });
    expect(await screen.findByText('教师号 T001 · 最多 5 台电脑')).toBeTruthy();
  });

  it('keeps the list waiting and shows the failure when the devices cannot be read', async () => {
    renderScreen({ api: { listAccountDevices: vi.fn(async () => Promise.reject(new ApiError(''))) } });
    expect((await screen.findByRole('alert')).textContent).toBe('登录设备读取失败。');
    expect(screen.getByText('正在读取登录设备…')).toBeTruthy();
  });

  it('renames a device, starting from its name; blanks keep the button disabled', async () => {
    const renameAccountDevice = vi.fn(async (id, name) => ({ device: { ...DEVICES[1], name } }));
    const { user, app } = renderScreen({ api: { renameAccountDevice } });
    const [, other] = await deviceItems();
    await user.click(within(other).getByRole('button', { name: '重命名' }));
    const field = within(dialog()).getByRole('textbox', { name: '设备名称' });
    expect(field.value).toBe('家里电脑');
    expect(document.activeElement).toBe(field);
    await user.clear(field);
    await user.type(field, '   ');
    expect(within(dialog()).getByRole('button', { name: '保存名称' }).disabled).toBe(true);
    await user.clear(field);
    await user.type(field, ' 书房电脑 ');
    await user.click(within(dialog()).getByRole('button', { name: '保存名称' }));
    await waitFor(() => expect(app.notify).toHaveBeenCalledWith('设备名称已更新'));
    expect(renameAccountDevice).toHaveBeenCalledWith('d/../x', '书房电脑');
    expect(await screen.findByText('书房电脑')).toBeTruthy();
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('limits a device name to 80 characters, not UTF-16 units', async () => {
    const { user } = renderScreen();
    const [, other] = await deviceItems();
    await user.click(within(other).getByRole('button', { name: '重命名' }));
    const field = within(dialog()).getByRole('textbox', { name: '设备名称' });
    await user.clear(field);
    await user.paste('𠀀'.repeat(81));
    expect(field.value).toBe('𠀀'.repeat(80));
  });

  it('removes another computer', async () => {
    const revokeAccountDevice = vi.fn(async () => undefined);
    const { user, app } = renderScreen({ api: { revokeAccountDevice } });
    const [, other] = await deviceItems();
    await user.click(within(other).getByRole('button', { name: '移除' }));
    expect(within(dialog()).getByText('家里电脑将无法继续访问教师账号。')).toBeTruthy();
    await user.click(within(dialog()).getByRole('button', { name: '确认移除' }));
    await waitFor(() => expect(app.notify).toHaveBeenCalledWith('该电脑已退出教师账号'));
    expect(revokeAccountDevice).toHaveBeenCalledWith('d/../x');
    await waitFor(() => expect(screen.queryByText('家里电脑')).toBeNull());
  });
});

describe('account dialogs', () => {
  it('changes the password: mismatch checked locally, then only this computer remains', async () => {
    const changeAccountPassword = vi
      .fn()
      .mockRejectedValueOnce(new ApiError('当前密码不正确'))
      .mockResolvedValueOnce(undefined);
    const { user, app } = renderScreen({ api: { changeAccountPassword } });
    await screen.findByText('家里电脑');
    await user.click(screen.getByRole('button', { name: '修改密码' }));
    const form = within(dialog());
    const [current, next, again] = form.getAllByLabelText(/密码/, { selector: 'input' });
    await user.type(current, 'old-pass1');
    await user.type(next, 'new-pass2');
    await user.type(again, 'new-pass3');
    await user.click(form.getByRole('button', { name: '确认修改' }));
    expect(form.getByRole('alert').textContent).toBe('两次输入的新密码不一致。');
    expect(changeAccountPassword).not.toHaveBeenCalled();

    await user.clear(again);
    await user.type(again, 'new-pass2');
    await user.click(form.getByRole('button', { name: '确认修改' }));
    expect((await form.findByRole('alert')).textContent).toBe('当前密码不正确');
    await user.click(await whenEnabled(() => form.getByRole('button', { name: '确认修改' })));
    await waitFor(() => expect(app.notify).toHaveBeenCalledWith('密码已修改，其他电脑已退出登录'));
    expect(changeAccountPassword).toHaveBeenLastCalledWith({ currentPassword: 'old-pass1', newPassword: 'new-pass2' });
    await waitFor(() => expect(screen.queryByText('家里电脑')).toBeNull());
    expect(screen.getByText('办公室电脑')).toBeTruthy();
  });

  it('keeps the account error after "取消" and clears it with the dialog\'s own close', async () => {
    const changeAccountPassword = vi.fn(async () => Promise.reject(new ApiError('当前密码不正确')));
    const { user } = renderScreen({ api: { changeAccountPassword } });
    await screen.findByText('家里电脑');
    await user.click(screen.getByRole('button', { name: '修改密码' }));
    await user.click(within(dialog()).getByRole('button', { name: '确认修改' }));
    await within(dialog()).findByRole('alert');
    await user.click(within(dialog()).getByRole('button', { name: '取消' }));
    expect(screen.getByRole('alert').textContent).toBe('当前密码不正确');

    await user.click(screen.getByRole('button', { name: '修改密码' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(within(dialog()).getAllByLabelText(/密码/, { selector: 'input' })[0].value).toBe('');
    await user.click(within(dialog()).getByRole('button', { name: '确认修改' }));
    await within(dialog()).findByRole('alert');
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('rotates the recovery code and holds the dialog until the code is saved', async () => {
    const rotateAccountRecoveryCode = vi.fn(async () => ({ recoveryCode: 'WXYZ-2345-6789-ABCD' }));
    const { user, app } = renderScreen({ api: { rotateAccountRecoveryCode } });
    await user.click(screen.getByRole('button', { name: '更新恢复码' }));
    await user.type(within(dialog()).getByLabelText('当前密码', { selector: 'input' }), 'lesson2026');
    await user.click(within(dialog()).getByRole('button', { name: '生成新恢复码' }));
    expect(await within(dialog()).findByText('WXYZ-2345-6789-ABCD')).toBeTruthy();
    expect(rotateAccountRecoveryCode).toHaveBeenCalledWith('lesson2026');

    const done = within(dialog()).getByRole('button', { name: '我已保存，完成' });
    expect(done.disabled).toBe(true);
    expect(within(dialog()).queryByRole('button', { name: '取消' })).toBeNull();
    expect(within(dialog()).queryByRole('button', { name: '关闭' })).toBeNull();
    await user.keyboard('{Escape}');
    expect(screen.getByRole('dialog')).toBeTruthy();

    await user.click(within(dialog()).getByRole('button', { name: '复制' }));
    await waitFor(() => expect(done.disabled).toBe(false));
    expect(await navigator.clipboard.readText()).toBe('WXYZ-2345-6789-ABCD');
    expect(app.notify).toHaveBeenCalledWith('恢复码已复制');

    await user.click(within(dialog()).getByRole('button', { name: '保存到文件' }));
    expect(downloadTextFile).toHaveBeenCalledWith(
      '教师账号-T001-恢复码.txt',
      'Vellora · 教师账号恢复码\n教师号：T001\n恢复码：WXYZ-2345-6789-ABCD\n\n旧恢复码已失效，请妥善保管本文件。\n',
    );

    await user.click(done);
    expect(screen.queryByRole('dialog')).toBeNull();
    await user.click(screen.getByRole('button', { name: '更新恢复码' }));
    expect(within(dialog()).queryByText('WXYZ-2345-6789-ABCD')).toBeNull();
  });

  it('does nothing when the clipboard refuses the new code; the tick still enables "done"', async () => {
    const rotateAccountRecoveryCode = vi.fn(async () => ({ recoveryCode: 'CODE' }));
    const { user, app } = renderScreen({ api: { rotateAccountRecoveryCode } });
    await user.click(screen.getByRole('button', { name: '更新恢复码' }));
    await user.click(within(dialog()).getByRole('button', { name: '生成新恢复码' }));
    await within(dialog()).findByText('CODE');
    vi.spyOn(navigator.clipboard, 'writeText').mockRejectedValueOnce(new Error('denied'));
    await user.click(within(dialog()).getByRole('button', { name: '复制' }));
    const done = within(dialog()).getByRole('button', { name: '我已保存，完成' });
    expect(done.disabled).toBe(true);
    expect(app.notify).not.toHaveBeenCalledWith('恢复码已复制');
    await user.click(within(dialog()).getByRole('checkbox', { name: '我已将新恢复码保存在安全位置。' }));
    expect(done.disabled).toBe(false);
  });

  it('signs out of this computer through the application', async () => {
    const { user, app } = renderScreen();
    await user.click(screen.getByRole('button', { name: '退出本机账号' }));
    expect(within(dialog()).getByText('退出后可随时使用教师号和密码重新登录。')).toBeTruthy();
    await user.click(within(dialog()).getByRole('button', { name: '退出账号' }));
    await waitFor(() => expect(app.logoutTeacher).toHaveBeenCalledTimes(1));
  });
});

describe('deleting the account', () => {
  async function openDelete(user) {
    await user.click(screen.getByRole('button', { name: '注销账号' }));
    const form = within(dialog());
    return {
      form,
      password: form.getByLabelText('当前密码', { selector: 'input' }),
      number: form.getByRole('textbox', { name: '输入教师号 T001 以确认' }),
      tick: form.getByRole('checkbox', { name: '我已了解账号及本人课件无法恢复，并确认注销。' }),
      confirm: form.getByRole('button', { name: '永久注销账号' }),
    };
  }

  it.each([
    ['a 7-character password', { password: '1234567', number: 'T001', tick: true }],
    ['the number in another letter case', { password: '12345678', number: 't001', tick: true }],
    ['no tick', { password: '12345678', number: 'T001', tick: false }],
  ])('stays disabled with %s', async (_, input) => {
    const { user } = renderScreen();
    const { password, number, tick, confirm } = await openDelete(user);
    await user.type(password, input.password);
    await user.type(number, input.number);
    if (input.tick) await user.click(tick);
    expect(confirm.disabled).toBe(true);
  });

  it('deletes the account and signs out with the account data purged', async () => {
    const deleteAccount = vi.fn(async () => undefined);
    const { user, app } = renderScreen({ api: { deleteAccount } });
    const { password, number, tick, confirm } = await openDelete(user);
    await user.type(password, '密码😀密码12');
    await user.type(number, ' T001 ');
    await user.click(tick);
    expect(confirm.disabled).toBe(false);
    await user.click(confirm);
    await waitFor(() => expect(app.notify).toHaveBeenCalledWith('教师账号已注销'));
    expect(deleteAccount).toHaveBeenCalledWith({
      currentPassword: '密码😀密码12',
      teacherNumber: 'T001',
      confirmation: 'DELETE',
    });
    expect(app.logoutTeacher).toHaveBeenCalledWith({ purgeAccountData: true });
  });

  it('offers to retry the sign-out when it fails after the account was deleted, still purging', async () => {
    const deleteAccount = vi.fn(async () => undefined);
    const logoutTeacher = vi.fn().mockRejectedValueOnce('凭据管理器暂时不可用。').mockResolvedValueOnce(undefined);
    const { user, app } = renderScreen({ api: { deleteAccount }, logoutTeacher });
    const { password, number, tick, confirm } = await openDelete(user);
    await user.type(password, 'lesson2026');
    await user.type(number, 'T001');
    await user.click(tick);
    await user.click(confirm);
    // The sign-out dialog replaces the deletion dialog, so the dialog is looked up again each time.
    await waitFor(() => expect(within(dialog()).getByRole('alert').textContent).toBe('凭据管理器暂时不可用。'));
    await user.click(await whenEnabled(() => within(dialog()).getByRole('button', { name: '退出账号' })));
    await waitFor(() => expect(logoutTeacher).toHaveBeenCalledTimes(2));
    expect(deleteAccount).toHaveBeenCalledTimes(1);
    expect(logoutTeacher.mock.calls).toEqual([[{ purgeAccountData: true }], [{ purgeAccountData: true }]]);
    await waitFor(() => expect(app.notify).toHaveBeenCalledWith('教师账号已注销'));
  });
});

describe('classes', () => {
  it('leaves the active class: the next becomes active and its courseware goes', async () => {
    const leaveClass = vi.fn(async () => undefined);
    const files = [
      { id: 'f1', classIds: ['c1'] },
      { id: 'f2', classIds: ['c2'] },
      { id: 'f3', classIds: ['c1', 'c2'] },
    ];
    const classroom = { id: 'c1', number: '111111', teachers: [{ id: 'teacher-1' }, { id: 'other' }] };
    const { user, latest, app, removeClass } = renderScreen({ api: { leaveClass }, files, classroom });
    expect(screen.getByRole('heading', { name: '已加入班级 2' })).toBeTruthy();
    const [first] = screen.getAllByRole('button', { name: '退出班级' });
    await user.click(first);
    expect(within(dialog()).getByRole('heading', { name: '退出三年级二班？' })).toBeTruthy();
    await user.click(within(dialog()).getByRole('button', { name: '确认退出班级' }));
    await waitFor(() => expect(app.notify).toHaveBeenCalledWith('已退出班级，班级内原有课件仍保留'));
    expect(leaveClass).toHaveBeenCalledWith('c1');
    await waitFor(() => expect(latest.app.classes.map((c) => c.id)).toEqual(['c2']));
    expect(latest.app.files.map((f) => f.id)).toEqual(['f2']);
    expect(latest.app.activeClassId).toBe('c2');
    expect(latest.app.classroom.teachers).toEqual([{ id: 'other' }]);
    expect(removeClass).toHaveBeenCalledWith('c1');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps everything when leaving fails, and shows the failure in the confirmation', async () => {
    const leaveClass = vi.fn(async () => Promise.reject(new ApiError('网络不可用')));
    const { user, latest } = renderScreen({ api: { leaveClass } });
    await user.click(screen.getAllByRole('button', { name: '退出班级' })[1]);
    await user.click(within(dialog()).getByRole('button', { name: '确认退出班级' }));
    expect((await within(dialog()).findByRole('alert')).textContent).toBe('网络不可用');
    expect(latest.app.classes).toHaveLength(2);
    expect(latest.app.activeClassId).toBe('c1');
  });

  it('opens the join dialog and, in the footer, the software update', async () => {
    const { user, app } = renderScreen({ classes: [], updates: { state: { currentVersion: '1.8.1' } } });
    expect(screen.getByText('还没有加入班级。')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '加入班级' }));
    expect(app.showModal).toHaveBeenCalledWith('join');
    expect(screen.getByText('Vellora · 1.8.1')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '检查更新' }));
    expect(app.showModal).toHaveBeenCalledWith('update');
  });
});
