import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { JoinClassDialog } from '../../../../src/screens/teacher/courseware/JoinClassDialog.jsx';
import { createFakeApi, renderWithServices, whenEnabled } from '../../../render.jsx';
import { deferred, UUID } from '../../../support.js';

afterEach(cleanup);

const PROFILE = { id: 't1', teacherNumber: 'Li_01', name: '李老师', subject: '外语' };
const ANSWER = {
  class: { id: 'c9', name: '三年级二班', number: '482913', teacherCount: 2 },
  membership: { subject: '外语', joinedAt: '2026-03-01T08:00:00Z' },
};

function start({ joinClass = vi.fn(async () => ANSWER), app = {} } = {}) {
  const onClose = vi.fn();
  const school = { refreshClass: vi.fn(async () => undefined) };
  const user = userEvent.setup();
  const result = renderWithServices(<JoinClassDialog onClose={onClose} />, {
    app: { profile: PROFILE, school, classes: [{ id: 'c1', name: '一班' }], ...app },
    services: { api: createFakeApi({ joinClass }) },
  });
  return { ...result, user, onClose, joinClass, school };
}

const numberField = () => screen.getByPlaceholderText('请输入班级号');
const passwordField = () => screen.getByPlaceholderText('请输入教师加入密码');
const submit = () => screen.getByRole('button', { name: '确认加入' });

describe('joining a class', () => {
  it('checks both fields at once, drops blanks as typed, and sends the subject', async () => {
    const { user, joinClass } = start();
    expect(document.activeElement).toBe(numberField());
    expect(screen.getByText('教师号 Li_01')).toBeTruthy();
    await user.click(submit());
    expect(screen.getByText('请输入班级号')).toBeTruthy();
    expect(screen.getByText('请输入教师加入密码')).toBeTruthy();
    expect(joinClass).not.toHaveBeenCalled();
    await user.type(numberField(), '4 8 2\t913');
    expect(numberField().value).toBe('482913');
    expect(screen.queryByText('请输入班级号')).toBe(null);
    await user.type(passwordField(), ' join 26');
    await user.click(submit());
    expect(joinClass).toHaveBeenCalledWith(
      { classNumber: '482913', joinPassword: ' join 26', subject: '外语' },
      expect.stringMatching(UUID),
    );
  });

  it('offline shows the network line', async () => {
    const { user, joinClass } = start({ app: { online: false } });
    await user.type(numberField(), '482913');
    await user.type(passwordField(), 'join2026');
    await user.click(submit());
    expect(screen.getByRole('alert').textContent).toBe('网络不可用，请联网后重新加入。');
    expect(joinClass).not.toHaveBeenCalled();
  });

  it.each([
    ['CLASS_NOT_FOUND', '没有找到这个班级，请检查班级编号。', '请输入班级号'],
    ['JOIN_PASSWORD_INCORRECT', '加入密码不正确。', '请输入教师加入密码'],
  ])('%s goes under its field', async (code, message, placeholder) => {
    const joinClass = vi.fn(async () => {
      throw Object.assign(new Error(message), { code });
    });
    const { user } = start({ joinClass });
    await user.type(numberField(), '482913');
    await user.type(passwordField(), 'join2026');
    await user.click(submit());
    const field = screen.getByPlaceholderText(placeholder).closest('label');
    expect((await within(field).findByRole('alert')).textContent).toBe(message);
  });

  it('repeats its key until a field changes; other failures are general, with a fallback', async () => {
    const joinClass = vi.fn().mockRejectedValueOnce(new Error('服务暂时不可用。')).mockRejectedValue(new Error(''));
    const { user } = start({ joinClass });
    await user.type(numberField(), '482913');
    await user.type(passwordField(), 'join2026');
    await user.click(submit());
    expect(await screen.findByText('服务暂时不可用。')).toBeTruthy();
    await user.click(await whenEnabled(submit));
    expect(await screen.findByText('加入失败，请稍后重试。')).toBeTruthy();
    expect(joinClass.mock.calls[1][1]).toBe(joinClass.mock.calls[0][1]);
    await user.selectOptions(await whenEnabled(() => screen.getByRole('combobox')), '数学');
    expect(screen.queryByRole('alert')).toBe(null);
    await user.click(await whenEnabled(submit));
    await waitFor(() => expect(joinClass).toHaveBeenCalledTimes(3));
    expect(joinClass.mock.calls[2][1]).not.toBe(joinClass.mock.calls[0][1]);
  });

  it('on success adds the class at the end, makes it active, refreshes its school data and offers to enter it', async () => {
    const answer = deferred();
    const joinClass = vi.fn(() => answer.promise);
    const { user, app, school, onClose } = start({ joinClass });
    await user.type(numberField(), '482913');
    await user.type(passwordField(), 'join2026');
    await user.click(submit());
    expect(numberField().disabled).toBe(true);
    await act(async () => answer.resolve(ANSWER));
    const [update] = app.setClasses.mock.calls[0];
    const joined = {
      id: 'c9',
      name: '三年级二班',
      number: '482913',
      subject: '外语',
      joinedAt: '2026-03-01T08:00:00Z',
    };
    expect(
      update([
        { id: 'c9', name: 'old' },
        { id: 'c1', name: '一班' },
      ]),
    ).toEqual([{ id: 'c1', name: '一班' }, joined]);
    expect(app.setActiveClassId).toHaveBeenCalledWith('c9');
    expect(app).toMatchObject({ classes: [{ id: 'c1', name: '一班' }, joined], activeClassId: 'c9' });
    expect(school.refreshClass).toHaveBeenCalledWith('c9');
    const done = screen.getByRole('dialog', { name: '已加入班级' });
    expect(within(done).getByText('班级号 482913')).toBeTruthy();
    await user.click(within(done).getByRole('button', { name: /进入班级/ }));
    expect(app.setView).toHaveBeenCalledWith('teacher');
    expect(onClose).toHaveBeenCalled();
  });

  it('a failing school refresh is ignored', async () => {
    const { user, school } = start();
    school.refreshClass.mockRejectedValue(new Error('x'));
    await user.type(numberField(), '482913');
    await user.type(passwordField(), 'join2026');
    await user.click(submit());
    expect(await screen.findByRole('dialog', { name: '已加入班级' })).toBeTruthy();
  });
});
