import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { SetupWizard } from '../../src/setup/SetupWizard.jsx';
import { createFakeApi, renderWithServices, storedBesidesEmptySchool, whenEnabled } from '../render.jsx';
import { deferred, UUID } from '../support.js';
import { catchDownloads, fileText, setClipboard } from './support.jsx';

const CLASS = {
  id: 'class-1',
  name: '高一（1）班',
  number: '482913',
  teacherCount: 0,
  createdAt: '2026-01-01T00:00:00Z',
  joinedAt: null,
};
const RECOVERY_CODE = 'RC-7H2K-99QX-ABCD';

function networkError() {
  return Object.assign(new Error('无法连接Vellora服务器，请检查网络后重试。'), { code: 'NETWORK_ERROR' });
}

/** The wizard in the page's contexts, its setup step and role (`initial`) the session's, as the root keeps them. */
function start({ api = {}, app = {}, initial = {} } = {}) {
  const runtime = { classroomDeviceId: 'classroom-dev', deviceId: 'dev-1', activate: vi.fn(async () => undefined) };
  const fakeApi = createFakeApi(api);
  const user = userEvent.setup();
  const result = renderWithServices(<SetupWizard />, {
    app: { runtime, api: fakeApi, mode: initial.mode ?? 'classroom', setupStep: initial.setupStep ?? 'mode', ...app },
    services: { api: fakeApi, runtime },
  });
  return { ...result, user, runtime, api: fakeApi };
}

const field = (placeholder) => screen.getByPlaceholderText(placeholder);

async function fillCreate(user, values = {}) {
  const v = {
    name: '高一（1）班',
    join: '123456',
    joinConfirm: undefined,
    admin: '12345678',
    adminConfirm: undefined,
    ...values,
  };
  const type = async (placeholder, text) => {
    await user.clear(field(placeholder));
    if (text) await user.type(field(placeholder), text);
  };
  await type('例如：高一（1）班', v.name);
  await type('至少 6 位', v.join);
  await type('再次输入加入密码', v.joinConfirm ?? v.join);
  await type('至少 8 位', v.admin);
  await type('再次输入管理密码', v.adminConfirm ?? v.admin);
}

const createButton = () => screen.getByRole('button', { name: /创建班级并绑定本机|正在创建并绑定/ });

beforeEach(() => {
  setClipboard(undefined);
});
afterEach(cleanup);

describe('role choice', () => {
  it('goes to the create step for the classroom and to the account form for a teacher', async () => {
    const { user, app } = start();
    expect(screen.getByRole('heading', { name: '选择使用身份' })).toBeTruthy();
    expect(screen.getByText('首次使用')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '继续' }));
    expect(app.setMode).toHaveBeenLastCalledWith('classroom');
    expect(app.setSetupStep).toHaveBeenLastCalledWith('create');
    expect(screen.getByRole('heading', { name: '创建班级' })).toBeTruthy();

    await user.click(screen.getByRole('button', { name: /返回身份选择/ }));
    await user.click(screen.getByRole('button', { name: /我是教师/ }));
    expect(screen.getByRole('button', { name: /我是教师/ }).getAttribute('aria-pressed')).toBe('true');
    await user.click(screen.getByRole('button', { name: '继续' }));
    expect(app.setMode).toHaveBeenLastCalledWith('teacher');
    expect(app.setSetupStep).toHaveBeenLastCalledWith('teacher-auth');
  });

  it('with a bound class offers only that class and enters it without any request', async () => {
    const calls = [];
    const api = new Proxy(
      {},
      {
        get:
          (_, name) =>
          (...args) =>
            calls.push([name, args]),
      },
    );
    const runtime = { activate: vi.fn() };
    const user = userEvent.setup();
    const { app } = renderWithServices(<SetupWizard />, {
      app: { api, runtime, classroom: CLASS, mode: 'classroom', setupStep: 'mode' },
    });
    expect(screen.getByRole('heading', { name: '本机已绑定班级' })).toBeTruthy();
    expect(screen.getByText('本机已固定绑定 高一（1）班，可以继续使用当前课件库。')).toBeTruthy();
    expect(screen.getByText('已绑定 高一（1）班 · 482913')).toBeTruthy();
    expect(screen.queryByText('我是教师')).toBe(null);
    await user.click(screen.getByRole('button', { name: '进入已绑定班级' }));
    expect(app.finishSetup).toHaveBeenCalledWith('classroom');
    expect(calls).toEqual([]);
    expect(runtime.activate).not.toHaveBeenCalled();
  });
});

describe('creating a class', () => {
  it('shows every field error at once and sends nothing', async () => {
    const createClassroom = vi.fn();
    const { user } = start({ api: { createClassroom }, initial: { setupStep: 'create' } });
    await fillCreate(user, { name: '   ', join: '12345', joinConfirm: '1234', admin: '1234567', adminConfirm: '' });
    await user.click(createButton());
    for (const text of [
      '请填写班级名称',
      '教师加入密码至少需要 6 位',
      '两次输入的教师加入密码不一致',
      '教室管理密码至少需要 8 位',
      '两次输入的教室管理密码不一致',
      '请先确认本机与班级的固定绑定规则。',
    ]) {
      expect(screen.getByText(text)).toBeTruthy();
    }
    expect(createClassroom).not.toHaveBeenCalled();
    // Typing in a field clears its own error and the general one.
    await user.type(field('例如：高一（1）班'), 'A');
    expect(screen.queryByText('请填写班级名称')).toBe(null);
    expect(screen.queryByText('请先确认本机与班级的固定绑定规则。')).toBe(null);
    expect(screen.getByText('两次输入的教师加入密码不一致')).toBeTruthy();
  });

  it('offline, only the network text is the general error', async () => {
    const { user } = start({ app: { online: false }, initial: { setupStep: 'create' } });
    await fillCreate(user);
    await user.click(createButton());
    const alerts = screen.getAllByRole('alert').map((node) => node.textContent);
    expect(alerts).toEqual(['网络不可用。创建班级需要联网，请连接网络后重试。']);
  });

  it('repeats its key until the name or a first password changes', async () => {
    const createClassroom = vi.fn(async () => {
      throw networkError();
    });
    const { user } = start({ api: { createClassroom }, initial: { setupStep: 'create' } });
    await fillCreate(user, { name: ' 高一1班 ' });
    await user.click(screen.getByRole('checkbox'));
    const submit = async () => {
      const sent = createClassroom.mock.calls.length;
      await user.click(await whenEnabled(createButton));
      await waitFor(() => expect(createClassroom).toHaveBeenCalledTimes(sent + 1));
      await screen.findByText('无法连接Vellora服务器，请检查网络后重试。');
      return createClassroom.mock.calls.at(-1);
    };

    const [body, first] = await submit();
    expect(body).toEqual({
      deviceId: 'classroom-dev',
      className: '高一1班',
      joinPassword: '123456',
      adminPassword: '12345678',
    });
    expect(first).toMatch(UUID);
    expect((await submit())[1]).toBe(first);

    // A confirmation typed again and the box unticked and ticked keep the key.
    await user.type(field('再次输入加入密码'), '7');
    await user.type(field('再次输入加入密码'), '{Backspace}');
    await user.click(screen.getByRole('checkbox'));
    await user.click(screen.getByRole('checkbox'));
    expect((await submit())[1]).toBe(first);

    await user.type(field('例如：高一（1）班'), 'x');
    const renamed = (await submit())[1];
    expect(renamed).toMatch(UUID);
    expect(renamed).not.toBe(first);

    await user.type(field('至少 8 位'), '9');
    await user.type(field('再次输入管理密码'), '9');
    expect((await submit())[1]).not.toBe(renamed);
  });

  it('is busy while the request runs, then binds the class and shows its information once', async () => {
    const answer = deferred();
    const createClassroom = vi.fn(() => answer.promise);
    const saved = catchDownloads();
    const { user, app, runtime } = start({ api: { createClassroom }, initial: { setupStep: 'create' } });
    await fillCreate(user, { join: 'join2026' });
    await user.click(screen.getByRole('checkbox'));
    await user.click(createButton());
    expect(createButton().textContent).toBe('正在创建并绑定…');
    expect(createButton().disabled).toBe(true);
    expect(field('例如：高一（1）班').disabled).toBe(true);
    expect(screen.getByRole('button', { name: /返回身份选择/ }).disabled).toBe(true);
    await act(async () => answer.resolve({ class: CLASS, recoveryCode: RECOVERY_CODE }));

    expect(runtime.activate).toHaveBeenCalledWith('classroom');
    expect(app.setClassroom).toHaveBeenCalledWith({
      ...CLASS,
      joinPassword: 'join2026',
      recoveryCode: RECOVERY_CODE,
      teachers: [],
      cacheLimit: 20,
    });
    expect(app.setClasses).toHaveBeenCalledWith([
      { id: 'class-1', name: '高一（1）班', number: '482913', subject: '', joinedAt: null },
    ]);
    expect(app.setMode).toHaveBeenLastCalledWith('classroom');
    expect(app.setSetupStep).toHaveBeenLastCalledWith('success');
    // The bound class, its secrets included, is held in memory as the root holds it.
    expect(app).toMatchObject({
      mode: 'classroom',
      setupStep: 'success',
      classroom: { id: 'class-1', joinPassword: 'join2026', recoveryCode: RECOVERY_CODE },
    });

    expect(screen.getByRole('heading', { name: '高一（1）班，创建成功' })).toBeTruthy();
    expect(screen.getByText('设置完成')).toBeTruthy();
    expect(screen.getByText('482913')).toBeTruthy();
    const joinPassword = screen.getByTestId('join-password');
    const recovery = screen.getByTestId('recovery-code');
    expect(joinPassword.textContent).toBe('••••••••');
    expect(recovery.textContent).toBe('•••• •••••• •••• ••••');
    await user.click(screen.getByRole('button', { name: '显示教师加入密码' }));
    expect(joinPassword.textContent).toBe('join2026');
    await user.click(screen.getByRole('button', { name: '隐藏教师加入密码' }));
    expect(joinPassword.textContent).toBe('••••••••');
    await user.click(screen.getByRole('button', { name: '显示恢复码' }));
    expect(recovery.textContent).toBe(RECOVERY_CODE);

    await user.click(screen.getByRole('button', { name: '保存恢复码' }));
    expect(saved.map((file) => file.name)).toEqual(['高一（1）班-恢复信息.txt']);
    expect(await fileText(saved[0].blob)).toBe(
      `\uFEFFVellora · 班级恢复信息\n班级：高一（1）班\n班级号：482913\n班级恢复码：${RECOVERY_CODE}\n\n请由班主任或信息管理员妥善保管，不要提供给普通教师或学生。更换或重装教室电脑时需要此恢复码及教室管理密码。`,
    );
    expect(app.notify).toHaveBeenLastCalledWith('恢复信息已保存，请妥善保管');

    await user.click(screen.getByRole('button', { name: /进入课件库/ }));
    expect(app.finishSetup).toHaveBeenCalledWith('classroom');

    // Nothing of the class's secrets went to web storage on the way.
    expect(storedBesidesEmptySchool()).toEqual([]);
  });

  it('copies the share text, or saves it as a file when the clipboard refuses; prints or says the window was blocked', async () => {
    const createClassroom = vi.fn(async () => ({ class: CLASS, recoveryCode: RECOVERY_CODE }));
    const saved = catchDownloads();
    const share = '班级：高一（1）班\n班级号：482913\n教师加入密码：123456\n请在“Vellora”教师端选择“加入班级”。';
    const writeText = vi.fn(async () => undefined);
    const { user, app } = start({ api: { createClassroom }, initial: { setupStep: 'create' } });
    // After user-event's own set-up, which puts a clipboard of its own in place.
    setClipboard(writeText);
    await fillCreate(user);
    await user.click(screen.getByRole('checkbox'));
    await user.click(createButton());
    await screen.findByRole('heading', { name: '高一（1）班，创建成功' });

    await user.click(screen.getByRole('button', { name: '复制班级信息' }));
    expect(writeText).toHaveBeenCalledWith(share);
    expect(app.notify).toHaveBeenLastCalledWith('已复制，可粘贴发送给任课教师');

    setClipboard(
      vi.fn(async () => {
        throw new DOMException('denied', 'NotAllowedError');
      }),
    );
    await user.click(screen.getByRole('button', { name: '复制班级信息' }));
    expect(saved.map((file) => file.name)).toEqual(['班级加入信息.txt']);
    expect(await fileText(saved[0].blob)).toBe(`\uFEFF${share}`);
    expect(app.notify).toHaveBeenLastCalledWith('浏览器无法复制，已为你保存班级信息文件');

    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await user.click(screen.getByRole('button', { name: '打印班级信息' }));
    expect(open).toHaveBeenCalledWith('', '_blank', 'width=700,height=700');
    expect(app.notify).toHaveBeenLastCalledWith('打印窗口被浏览器拦截，请允许弹出窗口后重试');
  });

  it('shows the service message, or its fallback, and keeps the form', async () => {
    const createClassroom = vi
      .fn()
      .mockRejectedValueOnce(Object.assign(new Error('这个班级名称已被使用。'), { code: 'CONFLICT' }))
      .mockRejectedValueOnce(new Error(''));
    const { user } = start({ api: { createClassroom }, initial: { setupStep: 'create' } });
    await fillCreate(user);
    await user.click(screen.getByRole('checkbox'));
    await user.click(createButton());
    expect(await screen.findByText('这个班级名称已被使用。')).toBeTruthy();
    await user.click(createButton());
    expect(await screen.findByText('创建失败，请稍后重试。')).toBeTruthy();
    expect(field('例如：高一（1）班').value).toBe('高一（1）班');
  });
});

describe('recovering a class', () => {
  async function openRecover(user) {
    await user.click(screen.getByRole('button', { name: '更换或重装了教室电脑？恢复已有班级' }));
    return screen.getByRole('dialog', { name: '恢复已有班级' });
  }

  it('refuses offline, shows failures, and makes a new key after typing', async () => {
    const recoverClassroom = vi.fn(async () => {
      throw Object.assign(new Error('恢复码不正确。'), { code: 'RECOVERY_CODE_INCORRECT' });
    });
    const { user, rerender } = start({ api: { recoverClassroom }, app: { online: false } });
    const dialog = await openRecover(user);
    await user.click(within(dialog).getByRole('button', { name: '验证并恢复' }));
    await waitFor(() =>
      expect(within(dialog).getByRole('alert').textContent).toBe('恢复班级需要连接网络，请联网后重试。'),
    );
    expect(recoverClassroom).not.toHaveBeenCalled();
    rerender(null);

    const online = start({ api: { recoverClassroom } });
    const box = await openRecover(online.user);
    await online.user.type(within(box).getByPlaceholderText('请输入 6 位班级号'), '482913');
    await online.user.type(within(box).getByPlaceholderText('请输入保存的班级恢复码'), 'code ');
    await online.user.type(within(box).getByPlaceholderText('请输入原教室管理密码'), ' admin');
    await online.user.click(within(box).getByRole('button', { name: '验证并恢复' }));
    expect(await within(box).findByText('恢复码不正确。')).toBeTruthy();
    const [body, key] = recoverClassroom.mock.calls[0];
    expect(body).toEqual({
      deviceId: 'classroom-dev',
      classNumber: '482913',
      adminPassword: ' admin',
      recoveryCode: 'code',
    });
    await online.user.click(await whenEnabled(() => within(box).getByRole('button', { name: '验证并恢复' })));
    await waitFor(() => expect(recoverClassroom).toHaveBeenCalledTimes(2));
    expect(recoverClassroom.mock.calls[1][1]).toBe(key);
    await online.user.type(await whenEnabled(() => within(box).getByPlaceholderText('请输入原教室管理密码')), '1');
    expect(within(box).queryByRole('alert')).toBe(null);
    await online.user.click(await whenEnabled(() => within(box).getByRole('button', { name: '验证并恢复' })));
    await waitFor(() => expect(recoverClassroom).toHaveBeenCalledTimes(3));
    expect(recoverClassroom.mock.calls[2][1]).not.toBe(key);
    expect(recoverClassroom.mock.calls[2][1]).toMatch(UUID);
  });

  it('binds the recovered class and shows neither the share nor the recovery panel', async () => {
    const answer = deferred();
    const recoverClassroom = vi.fn(() => answer.promise);
    const { user, app, runtime } = start({ api: { recoverClassroom } });
    const dialog = await openRecover(user);
    await user.type(within(dialog).getByPlaceholderText('请输入 6 位班级号'), '482913');
    await user.click(within(dialog).getByRole('button', { name: '验证并恢复' }));
    // While busy the dialog cannot be dismissed.
    expect(within(dialog).queryByRole('button', { name: '关闭' })).toBe(null);
    expect(within(dialog).getByRole('button', { name: '取消' }).disabled).toBe(true);
    await user.keyboard('{Escape}');
    expect(screen.getByRole('dialog', { name: '恢复已有班级' })).toBeTruthy();
    await act(async () => answer.resolve({ class: CLASS }));

    expect(runtime.activate).toHaveBeenCalledWith('classroom');
    expect(app.setClassroom).toHaveBeenCalledWith({ ...CLASS, teachers: [], cacheLimit: 20 });
    expect(app.notify).toHaveBeenCalledWith('班级已恢复到本机，原教室设备的身份凭据已经失效');
    expect(screen.queryByRole('dialog')).toBe(null);
    expect(screen.getByRole('heading', { name: '高一（1）班，恢复完成' })).toBeTruthy();
    expect(screen.getByText('本机已成为当前班级的主设备，可以开始同步课件。')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '复制班级信息' })).toBe(null);
    expect(screen.queryByRole('button', { name: '保存恢复码' })).toBe(null);
    expect(screen.queryByText('482913')).toBe(null);
  });
});

describe('focus between the steps', () => {
  // After each step the focus is on what the person acts on next, never on the page's body.
  const focused = () => document.activeElement;
  it('goes to the chosen role, the first field of the next form, and back to the role on return', async () => {
    const { user } = start();
    expect(focused()).toBe(screen.getByRole('button', { name: /我是教室电脑/ }));
    for (const [press, next] of [
      [() => screen.getByRole('button', { name: '继续' }), () => field('例如：高一（1）班')],
      [
        () => screen.getByRole('button', { name: /返回身份选择/ }),
        () => screen.getByRole('button', { name: /我是教室电脑/ }),
      ],
    ]) {
      await user.click(press());
      expect(focused()).toBe(next());
    }
    await user.click(screen.getByRole('button', { name: /我是教师/ }));
    await user.click(screen.getByRole('button', { name: '继续' }));
    expect(focused()).toBe(screen.getByPlaceholderText('4–20 位字母、数字或下划线'));
  });

  it.each([
    ['a created class: its information to share', false, '复制班级信息'],
    ['a recovered class: entering it', true, /进入课件库/],
  ])('after %s', async (_name, recovering, next) => {
    const api = {
      createClassroom: vi.fn(async () => ({ class: CLASS, recoveryCode: RECOVERY_CODE })),
      recoverClassroom: vi.fn(async () => ({ class: CLASS })),
    };
    const { user } = start({ api, initial: { setupStep: recovering ? 'mode' : 'create' } });
    if (recovering) {
      await user.click(screen.getByRole('button', { name: '更换或重装了教室电脑？恢复已有班级' }));
      await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: '验证并恢复' }));
    } else {
      await fillCreate(user);
      await user.click(screen.getByRole('checkbox'));
      await user.click(createButton());
    }
    await waitFor(() => expect(screen.getByRole('heading', { name: /高一（1）班，/ })).toBeTruthy());
    expect(focused()).toBe(screen.getByRole('button', { name: next }));
  });
});
