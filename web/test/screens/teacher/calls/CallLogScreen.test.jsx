import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { ApiError } from '../../../../src/client/errors.js';
import { CallLogScreen } from '../../../../src/screens/teacher/calls/CallLogScreen.jsx';
import { pageCall } from '../../../fixtures.js';
import { createFakeApi, renderWithServices } from '../../../render.jsx';
import { CLASS, createClassService, serviceCall } from '../roster/fakeSchool.jsx';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const NOW = new Date(2024, 4, 6, 9, 0, 0).getTime();
const STUDENTS = [
  { id: 's1', name: '张三', number: '01', group: '', active: true },
  { id: 's2', name: '李四', number: '', group: '', active: true },
];
const makeCall = (id, fields = {}, at = Date.now()) =>
  pageCall(
    id,
    {
      classId: CLASS.id,
      className: CLASS.name,
      speechRequested: true,
      createdAt: at - 60_000,
      audioStatus: 'pending',
      ...fields,
    },
    at,
  );

// The call log over the real school store, whose service client is the class service's fake.
function setup(calls, { students = STUDENTS, user: userOptions } = {}) {
  const classService = createClassService(CLASS.id, { students }, { calls });
  const result = renderWithServices(<CallLogScreen />, {
    app: {
      classes: [CLASS],
      activeClassId: CLASS.id,
      profile: { id: 't1', name: '王老师' },
      school: { state: classService.state },
    },
    services: { api: createFakeApi(classService.api) },
  });
  return { ...result, ...classService, user: userEvent.setup({ delay: null, ...userOptions }) };
}

const item = (id) => document.querySelector(`[data-call-id="${id}"]`);

describe('CallLogScreen', () => {
  it('summarises, searches case-sensitively and filters by status', async () => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date', 'setInterval', 'clearInterval'] });
    const calls = [
      makeCall('a'),
      makeCall('b', { deliveredAt: NOW - 50_000, displayedAt: NOW - 40_000, arrivedAt: NOW - 1000, content: 'Room B' }),
      makeCall('c', { cancelledAt: NOW - 1000, teacherId: 't2', teacherName: '李老师' }),
      makeCall('d', { expiresAt: NOW - 1 }),
      { ...makeCall('other'), classId: 'class-2' },
    ];
    const { user } = setup(calls);
    const summary = screen.getByRole('group', { name: '呼叫统计' });
    expect(summary.textContent).toBe('已发送 4待送达1教室已显示 1学生已到达 1');
    expect(screen.getByText('4 条记录')).toBeTruthy();
    const filter = screen.getByRole('combobox', { name: '筛选呼叫记录' });
    for (const [value, ids] of [
      ['mine', ['a', 'b', 'd']],
      ['pending', ['a']],
      ['expired', ['d']],
      ['cancelled', ['c']],
      ['arrived', ['b']],
      ['all', ['a', 'b', 'c', 'd']],
    ]) {
      await user.selectOptions(filter, value);
      expect([...document.querySelectorAll('[data-call-id]')].map((el) => el.dataset.callId)).toEqual(ids);
    }
    const search = screen.getByRole('searchbox', { name: '搜索呼叫记录' });
    await user.type(search, 'room');
    expect(screen.getByText('没有符合条件的记录')).toBeTruthy();
    await user.clear(search);
    await user.type(search, 'Room');
    expect(screen.getByText('1 条记录')).toBeTruthy();
    await user.clear(search);
    await user.type(search, '李老师');
    expect(screen.getByText('1 条记录')).toBeTruthy();
  });

  it('turns "已过期" within a second of the expiry, and the cancel button disappears', async () => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date', 'setInterval', 'clearInterval'] });
    setup([makeCall('a', { expiresAt: NOW + 1500 })]);
    expect(within(item('a')).getByText('等待送达')).toBeTruthy();
    expect(within(item('a')).getByText('等待播报')).toBeTruthy();
    expect(screen.getByRole('button', { name: '撤销呼叫张三' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(2000));
    expect(within(item('a')).getByText('已过期')).toBeTruthy();
    expect(within(item('a')).getByText('未完成播报')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '撤销呼叫张三' })).toBeNull();
  });

  it('only the sender sees arrive, call again and cancel; arrive needs a display and no cancel', () => {
    setup([
      makeCall('mine-fresh'),
      makeCall('mine-shown-expired', { displayedAt: Date.now() - 60_000, expiresAt: Date.now() - 1 }),
      makeCall('mine-arrived', { displayedAt: 1, arrivedAt: 2 }),
      makeCall('mine-cancelled', { displayedAt: 1, cancelledAt: 2 }),
      makeCall('theirs', { teacherId: 't2', displayedAt: 1 }),
    ]);
    const buttons = (id) =>
      within(item(id))
        .getAllByRole('button')
        .map((b) => [b.textContent, b.disabled]);
    expect(buttons('mine-fresh')).toEqual([
      ['查看详情', false],
      ['学生已到达', true],
      ['再次提醒', false],
      ['撤销呼叫', false],
    ]);
    expect(buttons('mine-shown-expired')).toEqual([
      ['查看详情', false],
      ['学生已到达', false],
      ['再次提醒', false],
    ]);
    expect(buttons('mine-arrived').slice(0, 2)).toEqual([
      ['查看详情', false],
      ['已确认到达', true],
    ]);
    expect(buttons('mine-cancelled')[1]).toEqual(['学生已到达', true]);
    expect(buttons('theirs')).toEqual([['查看详情', false]]);
  });

  it('arrive sends the action and toasts; a failure toasts its message', async () => {
    const { api, app, school, user } = setup([
      makeCall('a', { displayedAt: 1 }),
      makeCall('b', { displayedAt: 1, students: [{ id: 's2', name: '李四', number: '' }] }),
    ]);
    await user.click(within(item('a')).getByRole('button', { name: '学生已到达' }));
    expect(school.action).toHaveBeenCalledWith('a', 'arrive', CLASS.id);
    expect(api.callAction).toHaveBeenCalledWith('a', 'arrive');
    await waitFor(() => expect(app.notify).toHaveBeenCalledWith('已由你确认学生到达'));
    // The reload after it shows the arrival the service noted.
    await waitFor(() => expect(within(item('a')).getByRole('button', { name: '已确认到达' }).disabled).toBe(true));
    api.callAction.mockRejectedValueOnce(new ApiError('只有呼叫教师可以确认到达。', { code: 'FORBIDDEN' }));
    await user.click(within(item('b')).getByRole('button', { name: '学生已到达' }));
    await waitFor(() => expect(app.notify).toHaveBeenLastCalledWith('只有呼叫教师可以确认到达。'));
    expect(within(item('b')).getByRole('button', { name: '学生已到达' })).toBeTruthy();
  });

  it('call again opens the composer when the students are still active, else explains', async () => {
    const { app, school, service, user } = setup([makeCall('a')]);
    await user.click(screen.getByRole('button', { name: '再次呼叫张三' }));
    expect(app.showModal).toHaveBeenCalledWith('call', { classInfo: CLASS, studentIds: ['s1'] });
    // Another teacher deactivated the student: the next roster reload brings it.
    service.students = [{ ...STUDENTS[0], active: false }];
    service.revision += 1;
    await act(() => school.refreshRoster(CLASS.id));
    await user.click(screen.getByRole('button', { name: '再次呼叫张三' }));
    expect(app.notify).toHaveBeenCalledWith('名单已有变化，请到学生名单重新选择呼叫对象');
    expect(app.showModal).toHaveBeenCalledOnce();
  });

  it('cancel asks first; its failure stays in the confirmation', async () => {
    const { api, school, user } = setup([makeCall('a')]);
    api.callAction.mockRejectedValueOnce(new ApiError('呼叫已结束。', { code: 'CONFLICT' }));
    await user.click(screen.getByRole('button', { name: '撤销呼叫张三' }));
    const dialog = screen.getByRole('dialog', { name: '撤销这条呼叫？' });
    expect(
      within(dialog).getByText('撤销后停止后续显示与提醒。已经显示或播放的内容无法收回，历史记录会保留。'),
    ).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: '确认撤销' }));
    expect(await within(dialog).findByRole('alert')).toHaveProperty('textContent', '呼叫已结束。');
    await user.click(within(dialog).getByRole('button', { name: '确认撤销' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(school.action).toHaveBeenLastCalledWith('a', 'cancel', CLASS.id);
    expect(api.callAction).toHaveBeenLastCalledWith('a', 'cancel');
    // The reload after it shows the call cancelled: its cancel button is gone.
    await waitFor(() => expect(screen.queryByRole('button', { name: '撤销呼叫张三' })).toBeNull());
  });

  it.each([
    ['arrive', '学生已到达', ['已由你确认学生到达', '呼叫列表暂时无法读取。']],
    ['cancel', '撤销呼叫张三', ['呼叫列表暂时无法读取。']],
  ])('%s: an action the service applied is done even when the reload after it fails', async (name, button, notices) => {
    const { api, app, failReloads, school, user } = setup([makeCall('a', { displayedAt: 1 })]);
    failReloads('呼叫列表暂时无法读取。');
    await user.click(within(item('a')).getByRole('button', { name: button }));
    if (name === 'cancel')
      await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: '确认撤销' }));
    await waitFor(() => expect(app.notify.mock.calls.map(([text]) => text)).toEqual(notices));
    expect(school.action).toHaveBeenCalledWith('a', name, CLASS.id);
    expect(api.callAction).toHaveBeenCalledWith('a', name);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('detail of a fresh call lists three steps, one done; later steps appear once set', async () => {
    const { school, service, user } = setup([makeCall('a', { audioError: '' })]);
    await user.click(within(item('a')).getByRole('button', { name: '查看详情' }));
    const dialog = screen.getByRole('dialog', { name: '呼叫详情' });
    expect(within(dialog).getByText('高一（1）班 · 王老师')).toBeTruthy();
    const steps = () =>
      within(dialog)
        .getAllByRole('listitem')
        .map((li) => li.textContent);
    expect(steps()).toEqual([expect.stringMatching(/^呼叫已发送\d/), '教室已接收尚未发生', '教室已显示尚未发生']);
    expect(within(dialog).getByText('已请求语音播报')).toBeTruthy();
    // The classroom's receipts, as the next call reload brings them.
    service.calls = [
      serviceCall(makeCall('a', { deliveredAt: NOW, ackAt: NOW, audioStatus: 'failed', audioError: '播报已停止。' })),
    ];
    await act(() => school.refreshCalls(CLASS.id));
    expect(steps().map((t) => t.replace(/[\d/: ]+$/, ''))).toEqual([
      '呼叫已发送',
      '教室已接收',
      '教室已显示尚未发生',
      '教室点击“知道了”',
    ]);
    expect(within(dialog).getByText('已请求语音播报 · 播报已停止。')).toBeTruthy();
  });

  it('empty log points to the roster', async () => {
    const { app, user } = setup([]);
    expect(screen.getByText('暂无呼叫记录')).toBeTruthy();
    expect(screen.getByText('从学生名单选择同学，发送一条报到通告。')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '前往学生名单' }));
    expect(app.setView).toHaveBeenCalledWith('students');
    await user.click(screen.getByRole('button', { name: '选择学生呼叫' }));
    expect(app.setView).toHaveBeenCalledTimes(2);
  });
});
