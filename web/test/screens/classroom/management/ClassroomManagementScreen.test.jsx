import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ApiError } from '../../../../src/client/errors.js';
import { ClassroomManagementScreen } from '../../../../src/screens/classroom/management/ClassroomManagementScreen.jsx';
import { createFakeApi, renderWithServices } from '../../../render.jsx';

vi.mock('../../../../src/client/save.js', async (importOriginal) => ({
  ...(await importOriginal()),
  downloadTextFile: vi.fn(),
}));
const { downloadTextFile } = await import('../../../../src/client/save.js');

const MB = 1048576;
const CLASSROOM = Object.freeze({
  id: 'class-1',
  name: '三年级二班',
  number: '123456',
  cacheLimit: 20,
  teachers: [],
});
const TEACHERS = [
  { id: 't1', displayName: '李老师', subject: '数学' },
  { id: 't2', displayName: '王老师', subject: '语文' },
  { id: 't3', displayName: '张老师', subject: '英语' },
  { id: 't4', displayName: '赵老师', subject: '科学' },
];

/** The screen over the page's workspace store, which its setters write as the root's do. */
function renderScreen({ classroom = CLASSROOM, api = {}, ...overrides } = {}) {
  const fakeApi = createFakeApi({
    verifyClassroomAdmin: vi.fn(async () => ({ verified: true })),
    listClassroomTeachers: vi.fn(async () => ({ teachers: TEACHERS })),
    ...api,
  });
  const result = renderWithServices(<ClassroomManagementScreen />, {
    app: {
      mode: 'classroom',
      view: 'management',
      classroom,
      classes: classroom ? [{ id: classroom.id, name: classroom.name }] : [],
      ...overrides,
    },
    services: { api: fakeApi },
  });
  const user = userEvent.setup();
  return { ...result, user, api: fakeApi };
}

async function unlock(user, password = 'admin2026') {
  await user.type(screen.getByPlaceholderText('输入创建班级时设置的密码'), password);
  await user.click(screen.getByRole('button', { name: '验证并进入' }));
  await screen.findByRole('navigation', { name: '管理分类' });
}

const dialog = () => screen.getByRole('dialog');

beforeEach(() => {
  downloadTextFile.mockClear();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('without a bound class', () => {
  it('sends the user to the first-run setup', async () => {
    const { user, app } = renderScreen({ classroom: null });
    expect(screen.getByRole('heading', { name: '尚未绑定班级' })).toBeTruthy();
    expect(screen.getByText('请先在教室端完成班级创建。')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '进入首次设置' }));
    expect(app.setSetupStep).toHaveBeenCalledWith('mode');
  });
});

describe('the gate', () => {
  it('checks the password, loads the teachers and unlocks with the info tab', async () => {
    const { user, api, workspace } = renderScreen();
    expect(screen.getByRole('heading', { name: '请输入教室管理密码' })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByPlaceholderText('输入创建班级时设置的密码'));
    await unlock(user, 'admin2026');
    expect(api.verifyClassroomAdmin).toHaveBeenCalledWith('admin2026');
    // The list is the screen's own: the synced classroom record stays as it was.
    expect(workspace.getSnapshot().classroom).toEqual(CLASSROOM);
    expect(screen.getByRole('region', { name: '班级信息' })).toBeTruthy();
    expect(screen.getByText('123456')).toBeTruthy();
    expect(screen.getByText('••••••••')).toBeTruthy();
  });

  it.each([
    ['a wrong password', new ApiError('管理密码不正确，请重新输入。', { status: 403 }), '管理密码不正确，请重新输入。'],
    [
      'no network',
      new ApiError('无法连接Vellora服务器，请检查网络后重试。', { code: 'NETWORK_ERROR' }),
      '无法连接Vellora服务器，请检查网络后重试。',
    ],
    [
      'too many attempts',
      new ApiError('尝试次数过多，请稍后再试。', { status: 429, code: 'TOO_MANY_ATTEMPTS' }),
      '尝试次数过多，请稍后再试。',
    ],
    ['a failure without message', new ApiError('', { status: 500 }), '管理密码不正确，请重新输入。'],
  ])('stays locked on %s and shows the message until the user types', async (_, failure, shown) => {
    const { user, api } = renderScreen({ api: { verifyClassroomAdmin: vi.fn(async () => Promise.reject(failure)) } });
    await user.type(screen.getByPlaceholderText('输入创建班级时设置的密码'), 'wrong');
    await user.click(screen.getByRole('button', { name: '验证并进入' }));
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
    expect(api.listClassroomTeachers).not.toHaveBeenCalled();
    expect(screen.queryByRole('navigation', { name: '管理分类' })).toBeNull();
    await user.type(screen.getByPlaceholderText('输入创建班级时设置的密码'), 'x');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows nothing for a cancelled check', async () => {
    const cancelled = new ApiError('操作已取消。', { code: 'REQUEST_CANCELLED' });
    const { user } = renderScreen({ api: { verifyClassroomAdmin: vi.fn(async () => Promise.reject(cancelled)) } });
    await user.type(screen.getByPlaceholderText('输入创建班级时设置的密码'), 'pw');
    await user.click(screen.getByRole('button', { name: '验证并进入' }));
    await waitFor(() => expect(screen.getByRole('button', { name: '验证并进入' }).disabled).toBe(false));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('stays locked when the password is right but the teacher list fails', async () => {
    const { user } = renderScreen({
      api: { listClassroomTeachers: vi.fn(async () => Promise.reject(new ApiError('教师列表读取失败'))) },
    });
    await user.type(screen.getByPlaceholderText('输入创建班级时设置的密码'), 'admin2026');
    await user.click(screen.getByRole('button', { name: '验证并进入' }));
    expect((await screen.findByRole('alert')).textContent).toBe('教师列表读取失败');
    expect(screen.queryByRole('navigation', { name: '管理分类' })).toBeNull();
  });

  it('asks again after locking and after the view was left', async () => {
    const { user, unmount } = renderScreen();
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '锁定管理页面' }));
    expect(screen.getByRole('heading', { name: '请输入教室管理密码' })).toBeTruthy();
    await unlock(user);
    unmount();
    renderScreen();
    expect(screen.getByRole('heading', { name: '请输入教室管理密码' })).toBeTruthy();
  });
});

describe('class information', () => {
  it('renames only to a new, non-blank name and gives the name to the class list', async () => {
    const updateClassroom = vi.fn(async () => ({}));
    const { user, app, workspace } = renderScreen({ api: { updateClassroom } });
    await unlock(user, 'admin2026');
    const field = screen.getByRole('textbox', { name: '班级名称' });
    const save = screen.getByRole('button', { name: '保存' });
    expect(save.disabled).toBe(true);
    await user.clear(field);
    await user.type(field, '   ');
    expect(save.disabled).toBe(true);
    await user.clear(field);
    await user.type(field, '  三年级三班 ');
    expect(save.disabled).toBe(false);
    await user.click(save);
    await waitFor(() => expect(app.notify).toHaveBeenCalledWith('班级名称已保存'));
    expect(updateClassroom).toHaveBeenCalledWith({ className: '三年级三班', adminPassword: 'admin2026' });
    await waitFor(() => expect(workspace.getSnapshot().classroom.name).toBe('三年级三班'));
    expect(workspace.getSnapshot().classes).toEqual([{ id: 'class-1', name: '三年级三班' }]);
    await waitFor(() => expect(field.value).toBe('三年级三班'));
  });

  it('only tells an offline user that renaming needs the network; a refusal shows its message', async () => {
    const updateClassroom = vi.fn(async () => Promise.reject(new ApiError('班级名称不能超过30个字')));
    const offline = renderScreen({ online: false, api: { updateClassroom } });
    await unlock(offline.user);
    await offline.user.type(screen.getByRole('textbox', { name: '班级名称' }), 'A');
    await offline.user.click(screen.getByRole('button', { name: '保存' }));
    expect(offline.app.notify).toHaveBeenCalledWith('修改班级名称需要联网');
    expect(updateClassroom).not.toHaveBeenCalled();
    offline.unmount();

    const online = renderScreen({ api: { updateClassroom } });
    await unlock(online.user);
    await online.user.type(screen.getByRole('textbox', { name: '班级名称' }), 'A');
    await online.user.click(screen.getByRole('button', { name: '保存' }));
    await waitFor(() => expect(online.app.notify).toHaveBeenCalledWith('班级名称不能超过30个字'));
    expect(online.workspace.getSnapshot().classroom.name).toBe('三年级二班');
  });

  it('copies the class and its number', async () => {
    const { user } = renderScreen();
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '复制' }));
    // user-event stands in for the clipboard.
    await waitFor(async () => expect(await navigator.clipboard.readText()).toBe('班级：三年级二班\n班级号：123456'));
  });

  it('changes the join password only with 6 or more matching characters while online', async () => {
    const changeJoinPassword = vi.fn(async () => undefined);
    const { user, app, workspace } = renderScreen({ api: { changeJoinPassword } });
    await unlock(user, 'admin2026');
    await user.click(screen.getByRole('button', { name: '修改密码' }));
    const form = within(dialog());
    const submit = () => user.click(form.getByRole('button', { name: '确认修改' }));

    await user.type(form.getByPlaceholderText('至少 6 位'), '12345');
    await user.type(form.getByPlaceholderText('再次输入新密码'), '12345');
    await submit();
    await waitFor(() => expect(form.getByRole('alert').textContent).toBe('新密码至少需要 6 位。'));

    await user.type(form.getByPlaceholderText('至少 6 位'), '6');
    await submit();
    await waitFor(() => expect(form.getByRole('alert').textContent).toBe('两次输入的新密码不一致。'));
    expect(changeJoinPassword).not.toHaveBeenCalled();

    await user.type(form.getByPlaceholderText('再次输入新密码'), '6');
    await submit();
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(changeJoinPassword).toHaveBeenCalledWith({ adminPassword: 'admin2026', newJoinPassword: '123456' });
    expect(app.notify).toHaveBeenCalledWith('教师加入密码已更新，已加入教师不受影响');
    expect(workspace.getSnapshot().classroom.joinPassword).toBe('123456');
  });

  it('refuses a join password change offline', async () => {
    const changeJoinPassword = vi.fn();
    const { user } = renderScreen({ online: false, api: { changeJoinPassword } });
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '修改密码' }));
    await user.type(within(dialog()).getByPlaceholderText('至少 6 位'), '123456');
    await user.click(within(dialog()).getByRole('button', { name: '确认修改' }));
    await waitFor(() =>
      expect(within(dialog()).getByRole('alert').textContent).toBe('修改教师加入密码需要联网，请连接网络后重试。'),
    );
    expect(changeJoinPassword).not.toHaveBeenCalled();
  });
});

describe('joined teachers', () => {
  it('lists the teachers with avatars in three rotating styles', async () => {
    const { user } = renderScreen();
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '已加入教师' }));
    expect(screen.getByText('共 4 位教师')).toBeTruthy();
    const rows = screen.getAllByRole('row').slice(1);
    expect(rows.map((row) => row.querySelector('.management-avatar').className)).toEqual([
      'management-avatar avatar-0',
      'management-avatar avatar-1',
      'management-avatar avatar-2',
      'management-avatar avatar-0',
    ]);
    expect(within(rows[1]).getByText('王').textContent).toBe('王');
    expect(within(rows[1]).getByText('语文')).toBeTruthy();
    expect(within(rows[1]).getByText('任课教师')).toBeTruthy();
  });

  it('removes a teacher after confirmation; a failure stays in the dialog', async () => {
    const removeClassroomTeacher = vi.fn().mockRejectedValueOnce(new ApiError('')).mockResolvedValueOnce(undefined);
    const { user, app } = renderScreen({ api: { removeClassroomTeacher } });
    await unlock(user, 'admin2026');
    await user.click(screen.getByRole('button', { name: '已加入教师' }));
    const row = screen.getAllByRole('row')[2];
    await user.click(within(row).getByRole('button', { name: '移除' }));
    expect(within(dialog()).getByText('语文 · 三年级二班')).toBeTruthy();
    await user.click(within(dialog()).getByRole('button', { name: '确认移除' }));
    expect((await within(dialog()).findByRole('alert')).textContent).toBe('操作失败，请稍后重试。');
    await user.click(within(dialog()).getByRole('button', { name: '确认移除' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(removeClassroomTeacher).toHaveBeenLastCalledWith('t2', 'admin2026');
    expect(app.notify).toHaveBeenCalledWith('已移除王老师，现有课件保留');
    expect(screen.getByText('共 3 位教师')).toBeTruthy();
    expect(screen.queryByText('王老师')).toBeNull();
  });

  it('refuses removal offline and shows the empty list', async () => {
    const removeClassroomTeacher = vi.fn();
    const { user } = renderScreen({ online: false, api: { removeClassroomTeacher } });
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '已加入教师' }));
    await user.click(screen.getAllByRole('button', { name: '移除' })[0]);
    await user.click(within(dialog()).getByRole('button', { name: '确认移除' }));
    await waitFor(() =>
      expect(within(dialog()).getByRole('alert').textContent).toBe('移除教师需要联网，请连接网络后重试。'),
    );
    expect(removeClassroomTeacher).not.toHaveBeenCalled();
  });

  it('says so when no teacher joined', async () => {
    const { user } = renderScreen({ api: { listClassroomTeachers: vi.fn(async () => ({ teachers: [] })) } });
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '已加入教师' }));
    expect(screen.getByText('还没有教师加入')).toBeTruthy();
    expect(screen.getByText('将班级号和教师加入密码分享给任课教师即可。')).toBeTruthy();
  });
});

describe('storage and the cache limit', () => {
  const entries = (mbList) => mbList.map((mb, index) => ({ versionId: `v${index}`, sizeBytes: mb * MB }));

  it('shows the used space, the limit and the number of copies', async () => {
    const { user } = renderScreen({ cacheEntries: entries([1000, 25]) });
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '存储与缓存' }));
    expect(screen.getByText('1.00 GB / 20 GB')).toBeTruthy();
    expect(screen.getByText('2 份本地课件')).toBeTruthy();
    expect(screen.getByRole('spinbutton', { name: '本地缓存上限' }).value).toBe('20');
  });

  it.each([
    ['0', '请输入 1 至 200 GB 的缓存上限', null],
    ['1', '本地缓存上限已保存', 1],
    ['1.5', '本地缓存上限已保存', 1.5],
    ['200', '本地缓存上限已保存', 200],
    ['201', '请输入 1 至 200 GB 的缓存上限', null],
    ['', '请输入 1 至 200 GB 的缓存上限', null],
    ['abc', '请输入 1 至 200 GB 的缓存上限', null],
  ])('limit "%s": %s', async (input, toast, stored) => {
    const { user, app, workspace } = renderScreen({ cacheEntries: entries([300]) });
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '存储与缓存' }));
    const field = screen.getByRole('spinbutton', { name: '本地缓存上限' });
    await user.clear(field);
    if (input) await user.type(field, input);
    await user.click(screen.getByRole('button', { name: '保存' }));
    expect(app.notify).toHaveBeenCalledWith(toast);
    expect(workspace.getSnapshot().classroom.cacheLimit).toBe(stored ?? 20);
    expect(localStorage.getItem('vq-cache-limit')).toBe(stored == null ? null : JSON.stringify(stored));
    if (stored != null) expect(screen.getByText(`300.0 MB / ${stored} GB`)).toBeTruthy();
  });

  it('refuses a limit below the space already used', async () => {
    const { user, app, workspace } = renderScreen({ cacheEntries: entries([1.2 * 1024]) });
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '存储与缓存' }));
    const field = screen.getByRole('spinbutton', { name: '本地缓存上限' });
    await user.clear(field);
    await user.type(field, '1');
    await user.click(screen.getByRole('button', { name: '保存' }));
    expect(app.notify).toHaveBeenCalledWith('缓存上限不能小于现有课件占用空间');
    expect(workspace.getSnapshot().classroom.cacheLimit).toBe(20);
  });
});

describe('safety and recovery', () => {
  it('shows the recovery code after a fresh password check and saves it as a file', async () => {
    const viewRecoveryCode = vi.fn(async () => ({ recoveryCode: 'ABCD-EFGH-JKLM-NPQR' }));
    const { user, app } = renderScreen({
      classroom: { ...CLASSROOM, name: '../三年级/二班' },
      api: { viewRecoveryCode },
    });
    await unlock(user, 'admin2026');
    await user.click(screen.getByRole('button', { name: '安全与恢复' }));
    expect(screen.getByText('•••• •••••• •••• ••••')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '保存恢复码' })).toBeNull();
    await user.click(screen.getByRole('button', { name: '验证查看' }));
    await user.type(within(dialog()).getByPlaceholderText('请输入教室管理密码'), 'fresh-check');
    await user.click(within(dialog()).getByRole('button', { name: '验证并查看' }));
    await screen.findByText('ABCD-EFGH-JKLM-NPQR');
    expect(viewRecoveryCode).toHaveBeenCalledWith('fresh-check');
    expect(app.notify).toHaveBeenCalledWith('恢复码已显示，请避免向其他人展示');

    await user.click(screen.getByRole('button', { name: '保存恢复码' }));
    expect(downloadTextFile).toHaveBeenCalledWith(
      '_三年级_二班-恢复码.txt',
      '班级：../三年级/二班\n班级号：123456\n恢复码：ABCD-EFGH-JKLM-NPQR\n请勿提供给普通教师或学生。',
    );
    expect(app.notify).toHaveBeenCalledWith('恢复码已保存');

    await user.click(screen.getByRole('button', { name: '隐藏' }));
    expect(screen.queryByText('ABCD-EFGH-JKLM-NPQR')).toBeNull();
  });

  it('saves the migration information after the password check', async () => {
    const viewRecoveryCode = vi.fn(async () => ({ recoveryCode: 'CODE-1' }));
    const { user, app } = renderScreen({ api: { viewRecoveryCode } });
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '安全与恢复' }));
    await user.click(screen.getByRole('button', { name: '准备迁移' }));
    await user.type(within(dialog()).getByPlaceholderText('请输入教室管理密码'), 'pw');
    await user.click(within(dialog()).getByRole('button', { name: '验证并保存迁移信息' }));
    await waitFor(() => expect(app.notify).toHaveBeenCalledWith('迁移信息已保存，请妥善保管'));
    const [name, text] = downloadTextFile.mock.calls[0];
    expect(name).toBe('三年级二班-设备迁移信息.txt');
    expect(text.split('\n')).toEqual([
      '班级：三年级二班',
      '班级号：123456',
      '恢复码：CODE-1',
      '',
      '请在新教室电脑选择“恢复已有班级”，使用此恢复码和教室管理密码。新设备恢复成功后，当前设备凭据会自动失效。',
      '仅供管理员保管。',
    ]);
  });

  it('checks the recovery code from the gate without unlocking (blanks cut at both ends only)', async () => {
    const viewRecoveryCode = vi.fn(async () => ({ recoveryCode: 'ABCD-EFGH' }));
    const { user, app } = renderScreen({ api: { viewRecoveryCode } });
    await user.click(screen.getByRole('button', { name: '需要迁移或恢复当前班级' }));
    const form = within(dialog());
    expect(form.getByText('班级号 123456 · 验证恢复码与管理密码，确认当前班级身份。')).toBeTruthy();
    await user.type(form.getByPlaceholderText('输入保存的完整恢复码'), 'abcd-efgh');
    await user.type(form.getByPlaceholderText('请输入教室管理密码'), 'pw');
    await user.click(form.getByRole('button', { name: '验证恢复信息' }));
    expect((await form.findByRole('alert')).textContent).toBe('恢复码或管理密码不正确，请检查后重试。');
    await user.clear(form.getByPlaceholderText('输入保存的完整恢复码'));
    await user.type(form.getByPlaceholderText('输入保存的完整恢复码'), '  ABCD-EFGH ');
    await user.click(form.getByRole('button', { name: '验证恢复信息' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(app.notify).toHaveBeenCalledWith('恢复信息核验通过，当前班级绑定正常');
    expect(screen.getByRole('heading', { name: '请输入教室管理密码' })).toBeTruthy();
  });

  it('refuses the restore check offline', async () => {
    const viewRecoveryCode = vi.fn();
    const { user } = renderScreen({ online: false, api: { viewRecoveryCode } });
    await user.click(screen.getByRole('button', { name: '需要迁移或恢复当前班级' }));
    await user.click(within(dialog()).getByRole('button', { name: '验证恢复信息' }));
    await waitFor(() => expect(within(dialog()).getByRole('alert').textContent).toBe('班级恢复需要网络连接。'));
    expect(viewRecoveryCode).not.toHaveBeenCalled();
  });

  it('resets only with the exact class name, then locks and opens the setup', async () => {
    const { user, app, api } = renderScreen();
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '安全与恢复' }));
    await user.click(screen.getByRole('button', { name: '重置教室端' }));
    const form = within(dialog());
    const nameField = form.getByPlaceholderText('三年级二班');
    await user.type(nameField, '三年级二班 ');
    await user.type(form.getByPlaceholderText('请输入教室管理密码'), 'again');
    await user.click(form.getByRole('button', { name: '确认重置' }));
    expect((await form.findByRole('alert')).textContent).toBe('请准确输入当前班级名称，确认重置。');
    expect(api.verifyClassroomAdmin).toHaveBeenLastCalledWith('again');
    expect(app.setSetupStep).not.toHaveBeenCalled();

    await user.clear(nameField);
    await user.type(nameField, '三年级二班');
    await user.click(form.getByRole('button', { name: '确认重置' }));
    await waitFor(() => expect(app.setSetupStep).toHaveBeenCalledWith('mode'));
    expect(app.notify).toHaveBeenCalledWith('已退出教室工作区，本机原班级绑定继续保留');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByRole('heading', { name: '请输入教室管理密码' })).toBeTruthy();
  });

  it('cannot be closed while a request runs', async () => {
    let answer;
    const viewRecoveryCode = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    const { user } = renderScreen({ api: { viewRecoveryCode } });
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '安全与恢复' }));
    await user.click(screen.getByRole('button', { name: '验证查看' }));
    await user.click(within(dialog()).getByRole('button', { name: '验证并查看' }));
    expect(within(dialog()).queryByRole('button', { name: '关闭' })).toBeNull();
    expect(within(dialog()).getByRole('button', { name: '取消' }).disabled).toBe(true);
    expect(within(dialog()).getByPlaceholderText('请输入教室管理密码').disabled).toBe(true);
    await user.keyboard('{Escape}');
    expect(screen.getByRole('dialog')).toBeTruthy();
    await act(async () => answer({ recoveryCode: 'X' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });
});

describe('what the unlocked screen fetched', () => {
  // A sync that carries the class hands the root a classroom rebuilt from the service.
  const syncedClassroom = (workspace) =>
    act(async () => workspace.setClassroom({ ...CLASSROOM, name: '三年级二班', teacherCount: 4 }));

  it('keeps the teachers and the shown recovery code when a sync replaces the classroom', async () => {
    const viewRecoveryCode = vi.fn(async () => ({ recoveryCode: 'ABCD-EFGH' }));
    const { user, app, workspace } = renderScreen({ api: { viewRecoveryCode } });
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '已加入教师' }));
    await syncedClassroom(workspace);
    expect(screen.getByText('共 4 位教师')).toBeTruthy();

    await user.click(screen.getByRole('button', { name: '安全与恢复' }));
    await user.click(screen.getByRole('button', { name: '验证查看' }));
    await user.type(within(dialog()).getByPlaceholderText('请输入教室管理密码'), 'pw');
    await user.click(within(dialog()).getByRole('button', { name: '验证并查看' }));
    await screen.findByText('ABCD-EFGH');
    expect(workspace.getSnapshot().classroom).not.toHaveProperty('recoveryCode');
    await syncedClassroom(workspace);
    expect(screen.getByText('ABCD-EFGH')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '保存恢复码' }));
    expect(downloadTextFile.mock.calls[0][1]).toContain('恢复码：ABCD-EFGH\n');
    expect(app.notify).toHaveBeenCalledWith('恢复码已保存');
  });

  it('forgets the code and the list when locked', async () => {
    const viewRecoveryCode = vi.fn(async () => ({ recoveryCode: 'ABCD-EFGH' }));
    const { user } = renderScreen({ api: { viewRecoveryCode } });
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '安全与恢复' }));
    await user.click(screen.getByRole('button', { name: '准备迁移' }));
    await user.type(within(dialog()).getByPlaceholderText('请输入教室管理密码'), 'pw');
    await user.click(within(dialog()).getByRole('button', { name: '验证并保存迁移信息' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByText('•••• •••••• •••• ••••')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '锁定管理页面' }));
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '安全与恢复' }));
    expect(screen.queryByText('ABCD-EFGH')).toBeNull();
    expect(screen.queryByRole('button', { name: '保存恢复码' })).toBeNull();
  });

  it.each([
    ['an empty code', { recoveryCode: '' }],
    ['blanks', { recoveryCode: '   ' }],
    ['no code', {}],
    ['no answer', undefined],
    ['an object', { recoveryCode: { toString: 1 } }],
  ])('takes %s from the service as a failure in every dialog that reads the code', async (_, answer) => {
    const viewRecoveryCode = vi.fn(async () => answer);
    const { user, app } = renderScreen({ api: { viewRecoveryCode } });
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '安全与恢复' }));
    for (const [open, submit] of [
      ['验证查看', '验证并查看'],
      ['准备迁移', '验证并保存迁移信息'],
      ['恢复班级', '验证恢复信息'],
    ]) {
      await user.click(screen.getByRole('button', { name: open }));
      await user.type(within(dialog()).getByPlaceholderText('请输入教室管理密码'), 'pw');
      await user.click(within(dialog()).getByRole('button', { name: submit }));
      expect((await within(dialog()).findByRole('alert')).textContent).toBe('操作失败，请稍后重试。');
      await user.click(within(dialog()).getByRole('button', { name: '取消' }));
    }
    expect(viewRecoveryCode).toHaveBeenCalledTimes(3);
    expect(app.notify).toHaveBeenCalledTimes(0);
    expect(downloadTextFile).not.toHaveBeenCalled();
    expect(screen.getByText('•••• •••••• •••• ••••')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '保存恢复码' })).toBeNull();
  });

  it('draws a teacher list whose fields are no texts', async () => {
    const listClassroomTeachers = vi.fn(async () => ({
      teachers: [
        { id: 't1', displayName: { first: '李' }, subject: ['数学'] },
        null,
        'x',
        { id: 't2', displayName: '王老师', subject: '语文' },
      ],
    }));
    const { user } = renderScreen({ api: { listClassroomTeachers } });
    await unlock(user);
    await user.click(screen.getByRole('button', { name: '已加入教师' }));
    expect(screen.getByText('共 2 位教师')).toBeTruthy();
    expect(screen.getByText('王老师')).toBeTruthy();
  });
});
