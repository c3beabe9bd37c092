import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { TopBar } from '../../src/frame/TopBar.jsx';

afterEach(cleanup);

function renderTopBar(props = {}) {
  const actions = { setActiveTool: vi.fn(), setView: vi.fn(), showModal: vi.fn() };
  const view = render(
    <TopBar
      mode="teacher"
      profile={{ id: 't1', name: '王老师', subject: '数学' }}
      classroom={null}
      toolName={undefined}
      pageName="班级课件"
      selectedClass={{ id: 'c1', name: '高一（1）班', number: '100001' }}
      lastSync="刚刚"
      connectionView={{ className: 'online', text: '实时连接' }}
      notificationsView="calls"
      {...actions}
      {...props}
    />,
  );
  return { ...view, ...actions };
}

describe('TopBar', () => {
  it('shows the teacher breadcrumb, heading, selected class, chip and avatar', async () => {
    const { container, setView, showModal } = renderTopBar();
    expect(screen.getByText('教师端')).toBeTruthy();
    expect(screen.queryByText('主设备')).toBeNull();
    expect(screen.getByRole('heading', { level: 1, name: '班级课件' })).toBeTruthy();
    expect(screen.getByText('高一（1）班')).toBeTruthy();
    expect(screen.getByText('班级号 100001')).toBeTruthy();
    const chip = container.querySelector('.connection-chip');
    expect(chip.textContent).toBe('实时连接');
    expect(chip.classList.contains('online')).toBe(true);
    expect(chip.getAttribute('title')).toBe('上次同步：刚刚');
    const avatar = screen.getByRole('button', { name: '查看当前身份' });
    expect(avatar.textContent).toBe('王');
    await userEvent.click(avatar);
    expect(showModal).toHaveBeenCalledWith('identity');
    await userEvent.click(screen.getByRole('button', { name: '消息通知' }));
    expect(setView).toHaveBeenCalledWith('calls');
  });

  it.each([
    ['', '师'],
    ['   ', '师'],
    ['𠮷老师', '𠮷'],
  ])('a teacher named "%s" has the avatar %s', (name, text) => {
    renderTopBar({ profile: { name, subject: '数学' } });
    expect(screen.getByRole('button', { name: '查看当前身份' }).textContent).toBe(text);
  });

  it('shows the bound classroom with its badge and sends the bell to the notices', async () => {
    const { setView } = renderTopBar({
      mode: 'classroom',
      pageName: '课件库',
      selectedClass: null,
      classroom: { id: 'c1', name: '高二（3）班', number: '200003' },
      notificationsView: 'notices',
    });
    expect(screen.getByText('高二（3）班')).toBeTruthy();
    expect(screen.getByText('主设备')).toBeTruthy();
    expect(screen.queryByText(/班级号/)).toBeNull();
    expect(screen.getByRole('button', { name: '查看当前身份' }).textContent).toBe('班');
    await userEvent.click(screen.getByRole('button', { name: '消息通知' }));
    expect(setView).toHaveBeenCalledWith('notices');
  });

  it('names an unbound classroom without the badge', () => {
    renderTopBar({ mode: 'classroom', pageName: '课件库', selectedClass: null });
    expect(screen.getByText('未绑定班级')).toBeTruthy();
    expect(screen.queryByText('主设备')).toBeNull();
  });

  it('with a tool open shows the tool name and a way back to the tool list', async () => {
    const { setActiveTool } = renderTopBar({
      pageName: '教学工具',
      toolName: '随机点名',
      selectedClass: null,
    });
    expect(screen.getByRole('heading', { level: 1, name: '随机点名' })).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: '教学工具' }));
    expect(setActiveTool).toHaveBeenCalledWith(null);
  });

  it('without an open tool shows the page name and no way back', () => {
    renderTopBar({ pageName: '教学工具', toolName: null, selectedClass: null });
    expect(screen.getByRole('heading', { level: 1, name: '教学工具' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: '教学工具' })).toBeNull();
  });
});
