import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { TeacherAccountForm } from '../../src/setup/TeacherAccountForm.jsx';
import { createFakeApi, renderWithServices, storedBesidesEmptySchool } from '../render.jsx';
import { deferred, UUID } from '../support.js';
import { catchDownloads, fileText, setClipboard } from './support.jsx';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const TEACHER = { id: 'teacher-9', teacherNumber: 'Li_01', displayName: '李老师', defaultSubject: '外语' };
const ANSWER = { teacher: TEACHER, session: { accessToken: 'vta_secret' }, recoveryCode: 'TR-1111-2222' };
const WORKSPACE = {
  profile: { id: 'teacher-9', teacherNumber: 'Li_01', name: '李老师', subject: '外语' },
  classes: [
    { id: 'c1', name: '一班', number: '100001', subject: '外语', joinedAt: null },
    { id: 'c2', name: '二班', number: '100002', subject: '', joinedAt: null },
  ],
  files: [{ id: 'p1' }],
  school: { schema: 1, rosters: {}, calls: [] },
};

function start({ api = {}, app = {}, runtime: runtimeOverrides = {} } = {}) {
  const runtime = {
    deviceId: 'dev-1',
    deviceName: '',
    activateTeacher: vi.fn(async (answer) => answer),
    loadTeacherWorkspace: vi.fn(async () => WORKSPACE),
    ...runtimeOverrides,
  };
  const fakeApi = createFakeApi({ checkTeacherNumber: vi.fn(async () => ({ available: true })), ...api });
  const user = userEvent.setup();
  const result = renderWithServices(<TeacherAccountForm />, {
    app: { runtime, api: fakeApi, setupStep: 'teacher-auth', ...app },
    services: { api: fakeApi, runtime },
  });
  return { ...result, user, runtime, api: fakeApi };
}

const byPlaceholder = (text) => screen.getByPlaceholderText(text);
const number = () => byPlaceholder('4–20 位字母、数字或下划线');
const submitButton = () => screen.getByRole('button', { name: /^(登录|注册并登录|验证并恢复|正在处理…)$/ });

async function fillRegister(user, { teacherNumber = 'Li_01', password = 'lesson2026', confirm, name = '李老师' } = {}) {
  await user.click(screen.getByRole('tab', { name: '注册账号' }));
  await user.type(number(), teacherNumber);
  await user.type(byPlaceholder('至少 8 位，含字母和数字'), password);
  await user.type(byPlaceholder('再次输入密码'), confirm ?? password);
  await user.type(byPlaceholder('例如：王老师'), name);
}

describe('the teacher number check on the register tab', () => {
  it('waits 450 ms after the last change, then shows the answer; a late answer is dropped', async () => {
    vi.useFakeTimers();
    const first = deferred();
    const checkTeacherNumber = vi.fn(async () => ({ available: false })).mockReturnValueOnce(first.promise);
    start({ api: { checkTeacherNumber } });
    fireEvent.click(screen.getByRole('tab', { name: '注册账号' }));
    const state = () => document.querySelector('.teacher-number-state');
    expect(state().textContent).toBe('教师号不区分字母大小写');

    fireEvent.change(number(), { target: { value: 'ab' } });
    expect(state().textContent).toBe('至少 4 位，并包含一个字母');
    expect(state().className).toBe('teacher-number-state invalid');

    fireEvent.change(number(), { target: { value: ' abc1' } });
    await act(async () => vi.advanceTimersByTime(449));
    expect(checkTeacherNumber).not.toHaveBeenCalled();
    fireEvent.change(number(), { target: { value: ' abc12 ' } });
    await act(async () => vi.advanceTimersByTime(449));
    expect(checkTeacherNumber).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(checkTeacherNumber).toHaveBeenCalledWith('abc12');
    expect(state().textContent).toBe('正在检查教师号…');

    // Changed while the first check is out: its answer no longer counts.
    fireEvent.change(number(), { target: { value: 'abc123' } });
    await act(async () => first.resolve({ available: true }));
    expect(state().textContent).toBe('教师号不区分字母大小写');
    await act(async () => vi.advanceTimersByTime(450));
    expect(checkTeacherNumber).toHaveBeenLastCalledWith('abc123');
    expect(state().textContent).toBe('教师号已被使用');
    expect(state().className).toBe('teacher-number-state taken');

    // An answer is for that moment: back on the tab, or the same number typed again, waits for a new check.
    fireEvent.click(screen.getByRole('tab', { name: '登录' }));
    fireEvent.click(screen.getByRole('tab', { name: '注册账号' }));
    expect(state().textContent).toBe('教师号不区分字母大小写');
    await act(async () => vi.advanceTimersByTime(450));
    expect(state().textContent).toBe('教师号已被使用');
    fireEvent.change(number(), { target: { value: 'abc1234' } });
    fireEvent.change(number(), { target: { value: 'abc123' } });
    expect(state().textContent).toBe('教师号不区分字母大小写');
    expect(checkTeacherNumber).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['available', { available: true }, '教师号可以使用'],
    ['a failure', new Error('offline'), '教师号不区分字母大小写'],
  ])('shows %s', async (_, outcome, text) => {
    vi.useFakeTimers();
    const checkTeacherNumber = vi.fn(async () => {
      if (outcome instanceof Error) throw outcome;
      return outcome;
    });
    start({ api: { checkTeacherNumber } });
    fireEvent.click(screen.getByRole('tab', { name: '注册账号' }));
    fireEvent.change(number(), { target: { value: 'teacher1' } });
    await act(async () => vi.advanceTimersByTime(450));
    expect(document.querySelector('.teacher-number-state').textContent).toBe(text);
  });

  it('is not made on the sign-in tab', async () => {
    vi.useFakeTimers();
    const { api } = start();
    fireEvent.change(number(), { target: { value: 'teacher1' } });
    await act(async () => vi.advanceTimersByTime(1000));
    expect(api.checkTeacherNumber).not.toHaveBeenCalled();
    expect(document.querySelector('.teacher-number-state')).toBe(null);
  });
});

describe('submitting', () => {
  it('refuses offline before looking at the number', async () => {
    const { user, api } = start({ app: { online: false } });
    await user.type(number(), '12');
    await user.click(submitButton());
    expect(screen.getByRole('alert').textContent).toBe('登录教师账号需要联网，请连接网络后重试。');
    expect(api.loginTeacher).not.toHaveBeenCalled();
  });

  it('signs in without a key, with the device fields, loads the workspace and leaves the setup', async () => {
    const loginTeacher = vi.fn(async () => ANSWER);
    const { user, app, runtime, school, workspace } = start({ api: { loginTeacher } });
    await user.type(number(), ' Li_01 ');
    await user.click(submitButton());
    expect(loginTeacher).toHaveBeenCalledTimes(1);
    expect(loginTeacher.mock.calls[0]).toEqual([
      { teacherNumber: 'Li_01', password: '', deviceId: 'dev-1', deviceName: 'Windows 电脑', platform: 'windows' },
    ]);
    expect(runtime.activateTeacher).toHaveBeenCalledWith(ANSWER);
    expect(runtime.loadTeacherWorkspace).toHaveBeenCalledWith({
      id: 'teacher-9',
      teacherNumber: 'Li_01',
      name: '李老师',
      subject: '外语',
    });
    expect(app.setProfile).toHaveBeenCalledWith(WORKSPACE.profile);
    expect(app.setClasses).toHaveBeenCalledWith(WORKSPACE.classes);
    expect(app.setFiles).toHaveBeenCalledWith(WORKSPACE.files);
    expect(school.replaceState).toHaveBeenCalledWith(WORKSPACE.school);
    expect(app.setActiveClassId).toHaveBeenCalledWith('c1');
    expect(workspace.getSnapshot()).toMatchObject({
      profile: WORKSPACE.profile,
      classes: WORKSPACE.classes,
      files: WORKSPACE.files,
      activeClassId: 'c1',
    });
    expect(school.getState()).toEqual(WORKSPACE.school);
    expect(app.finishSetup).toHaveBeenCalledWith('teacher');
    // The answer, its token included, never reaches web storage.
    expect(storedBesidesEmptySchool()).toEqual([]);
  });

  it('shows the service refusal, the activation failure and the fallback', async () => {
    const loginTeacher = vi
      .fn()
      .mockRejectedValueOnce(
        Object.assign(new Error('教师号或密码不正确。'), { code: 'INVALID_CREDENTIALS', status: 401 }),
      )
      .mockResolvedValueOnce({ teacher: TEACHER, session: {} })
      .mockRejectedValueOnce({});
    const activateTeacher = vi.fn(async () => {
      throw new Error('服务器返回的教师登录凭据不完整。');
    });
    const { user, app } = start({ api: { loginTeacher }, runtime: { activateTeacher } });
    await user.type(number(), 'Li_01');
    for (const text of ['教师号或密码不正确。', '服务器返回的教师登录凭据不完整。', '操作失败，请稍后重试。']) {
      await user.click(submitButton());
      expect((await screen.findByRole('alert')).textContent).toBe(text);
    }
    expect(app.finishSetup).not.toHaveBeenCalled();
    expect(number().value).toBe('Li_01');
  });

  it('register and recovery repeat their keys until a field changes on their tab', async () => {
    const failure = () => Promise.reject(Object.assign(new Error('网络中断'), { code: 'NETWORK_ERROR' }));
    const registerTeacherAccount = vi.fn(failure);
    const recoverTeacherAccount = vi.fn(failure);
    const { user } = start({ api: { registerTeacherAccount, recoverTeacherAccount } });
    await fillRegister(user);
    const send = async (mock) => {
      await user.click(submitButton());
      await screen.findByText('网络中断');
      return mock.mock.calls.at(-1);
    };
    const [body, key] = await send(registerTeacherAccount);
    expect(body).toEqual({
      teacherNumber: 'Li_01',
      password: 'lesson2026',
      displayName: '李老师',
      defaultSubject: '数学',
      deviceId: 'dev-1',
      deviceName: 'Windows 电脑',
      platform: 'windows',
    });
    expect(key).toMatch(UUID);
    expect((await send(registerTeacherAccount))[1]).toBe(key);
    await user.type(byPlaceholder('例如：王老师'), '师');
    const changed = (await send(registerTeacherAccount))[1];
    expect(changed).not.toBe(key);

    await user.click(screen.getByRole('tab', { name: '忘记密码' }));
    expect(screen.queryByRole('alert')).toBe(null);
    await user.type(byPlaceholder('输入注册或上次恢复时保存的恢复码'), ' TR-1 ');
    await user.type(byPlaceholder('至少 8 位，含字母和数字'), 'renewed99');
    await user.type(byPlaceholder('再次输入新密码'), 'renewed99');
    const [recoverBody, recoverKey] = await send(recoverTeacherAccount);
    expect(recoverBody).toEqual({
      teacherNumber: 'Li_01',
      recoveryCode: 'TR-1',
      newPassword: 'renewed99',
      deviceId: 'dev-1',
      deviceName: 'Windows 电脑',
      platform: 'windows',
    });
    expect((await send(recoverTeacherAccount))[1]).toBe(recoverKey);
    await user.type(byPlaceholder('输入注册或上次恢复时保存的恢复码'), 'x');
    expect((await send(recoverTeacherAccount))[1]).not.toBe(recoverKey);

    // Fields typed on the recovery tab left the registration key alone.
    await user.click(screen.getByRole('tab', { name: '注册账号' }));
    expect((await send(registerTeacherAccount))[1]).toBe(changed);
  });

  // The sign-in tab shares the teacher number with both forms.
  it.each([['registerTeacherAccount'], ['recoverTeacherAccount']])(
    'the teacher number edited on the sign-in tab gives %s a new key',
    async (operation) => {
      const failure = () => Promise.reject(Object.assign(new Error('网络中断'), { code: 'NETWORK_ERROR' }));
      const mock = vi.fn(failure);
      const { user } = start({ api: { [operation]: mock } });
      if (operation === 'registerTeacherAccount') {
        await fillRegister(user);
      } else {
        await user.click(screen.getByRole('tab', { name: '忘记密码' }));
        await user.type(number(), 'Li_01');
        await user.type(byPlaceholder('输入注册或上次恢复时保存的恢复码'), 'TR-1');
        await user.type(byPlaceholder('至少 8 位，含字母和数字'), 'renewed99');
        await user.type(byPlaceholder('再次输入新密码'), 'renewed99');
      }
      const tabName = operation === 'registerTeacherAccount' ? '注册账号' : '忘记密码';
      await user.click(submitButton());
      await screen.findByText('网络中断');
      const [firstBody, firstKey] = mock.mock.calls.at(-1);

      await user.click(screen.getByRole('tab', { name: '登录' }));
      await user.type(number(), '2');
      await user.click(screen.getByRole('tab', { name: tabName }));
      await user.click(submitButton());
      await screen.findByText('网络中断');
      const [body, key] = mock.mock.calls.at(-1);
      expect(body).not.toEqual(firstBody);
      expect(key).toMatch(UUID);
      expect(key).not.toBe(firstKey);
    },
  );

  it('is busy while sending; the tabs stay usable', async () => {
    const answer = deferred();
    const loginTeacher = vi.fn(() => answer.promise);
    const { user } = start({ api: { loginTeacher } });
    await user.type(number(), 'Li_01');
    await user.click(submitButton());
    expect(submitButton().textContent).toBe('正在处理…');
    expect(submitButton().disabled).toBe(true);
    expect(number().disabled).toBe(true);
    expect(screen.getByRole('button', { name: /返回身份选择/ }).disabled).toBe(true);
    expect(screen.getByRole('tab', { name: '注册账号' }).disabled).toBe(false);
    await act(async () => answer.reject(new Error('x')));
  });

  it('shows the runtime’s sign-in notice', () => {
    start({ runtime: { authenticationError: '教师账号登录已失效，请重新登录。' } });
    expect(document.querySelector('.setup-inline-notice').textContent).toBe('教师账号登录已失效，请重新登录。');
  });
});

describe('after a registration', () => {
  it('with a failing workspace load: the code page first, the notice, and a forced full refresh 1.5 s later', async () => {
    const registerTeacherAccount = vi.fn(async () => ANSWER);
    const loadTeacherWorkspace = vi.fn(async () => {
      throw new Error('offline');
    });
    const { user, app, school, workspace } = start({
      api: { registerTeacherAccount },
      runtime: { loadTeacherWorkspace },
    });
    await fillRegister(user);
    vi.useFakeTimers();
    await act(async () => fireEvent.click(submitButton()));
    expect(screen.getByRole('heading', { name: '请保存账号恢复码' })).toBeTruthy();
    expect(app.setProfile).toHaveBeenCalledWith({
      id: 'teacher-9',
      teacherNumber: 'Li_01',
      name: '李老师',
      subject: '外语',
    });
    expect(app.setClasses).toHaveBeenCalledWith([]);
    expect(app.setFiles).toHaveBeenCalledWith([]);
    expect(school.replaceState).toHaveBeenCalledWith({ schema: 1, rosters: {}, calls: [] });
    expect(app.setActiveClassId).toHaveBeenCalledWith('');
    expect(workspace.getSnapshot()).toMatchObject({
      profile: { id: 'teacher-9', name: '李老师' },
      classes: [],
      files: [],
      activeClassId: '',
    });
    expect(app.notify).toHaveBeenCalledWith('账号已登录，工作台资料暂时未加载，网络恢复后会自动重试');
    expect(app.finishSetup).not.toHaveBeenCalled();
    app.refreshRemote.mockRejectedValue(new Error('still offline'));
    await act(async () => vi.advanceTimersByTime(1499));
    expect(app.refreshRemote).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(app.refreshRemote).toHaveBeenCalledWith({ full: true, force: true });
  });

  it('the code page: copying does not tick, saving does; continuing needs the tick', async () => {
    const registerTeacherAccount = vi.fn(async () => ANSWER);
    const saved = catchDownloads();
    const { user, app } = start({ api: { registerTeacherAccount } });
    await fillRegister(user);
    await user.click(submitButton());
    await screen.findByRole('heading', { name: '请保存账号恢复码' });
    // The page opens on keeping the code, not on the page's body.
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '复制恢复码' }));
    const card = document.querySelector('.teacher-recovery-card');
    expect(card.textContent).toContain('Li_01');
    expect(card.textContent).toContain('TR-1111-2222');
    const enter = () => screen.getByRole('button', { name: /进入教师工作台/ });
    expect(enter().disabled).toBe(true);

    const writeText = vi.fn(async () => undefined);
    setClipboard(writeText);
    await user.click(screen.getByRole('button', { name: '复制恢复码' }));
    expect(writeText).toHaveBeenCalledWith('TR-1111-2222');
    expect(app.notify).toHaveBeenLastCalledWith('恢复码已复制');
    expect(enter().disabled).toBe(true);

    setClipboard(undefined);
    await user.click(screen.getByRole('button', { name: '复制恢复码' }));
    expect(app.notify).toHaveBeenLastCalledWith('恢复码文件已保存');
    expect(saved).toHaveLength(1);
    expect(enter().disabled).toBe(true);

    await user.click(screen.getByRole('button', { name: '保存到文件' }));
    expect(saved.map((file) => file.name)).toEqual(['教师账号-Li_01-恢复码.txt', '教师账号-Li_01-恢复码.txt']);
    expect(saved[1].blob.type).toBe('text/plain;charset=utf-8');
    expect(await fileText(saved[1].blob)).toBe(
      '\uFEFFVellora · 教师账号恢复码\n教师号：Li_01\n恢复码：TR-1111-2222\n\n恢复码用于忘记密码时重设账号，请单独妥善保管，不要发送给他人。更换电脑可直接使用教师号和密码登录。',
    );
    expect(screen.getByRole('checkbox', { name: '我已将恢复码保存在安全位置。' }).checked).toBe(true);
    await user.click(enter());
    expect(app.finishSetup).toHaveBeenCalledWith('teacher');
    expect(storedBesidesEmptySchool()).toEqual([]);
  });
});
