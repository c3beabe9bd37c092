import { act, cleanup, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { APP_VERSION } from '../../src/client/config.js';
import { Sidebar, storageSummary } from '../../src/frame/Sidebar.jsx';
import { countUnreadNotices } from '../../src/frame/UnreadNoticesCount.jsx';
import { viewFor, viewsOf } from '../../src/root/views.jsx';
import { renderWithServices } from '../render.jsx';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const GIB = 1024 ** 3;
const CLASSES = [
  { id: 'c1', name: '高一（1）班', number: '100001' },
  { id: 'c2', name: '高一（2）班', number: '100002' },
];

/** The sidebar as the frame draws it: its role's rows of the real view table and the row of the view. */
function renderSidebar(props = {}, app = {}) {
  const mode = props.mode ?? 'teacher';
  const view = props.view ?? 'teacher';
  return renderWithServices(
    (fake) => (
      <Sidebar
        app={fake}
        mode={mode}
        views={viewsOf(mode)}
        current={viewFor(mode, view)}
        profile={fake.profile}
        view={view}
        activeTool={null}
        setActiveTool={fake.setActiveTool}
        setView={fake.setView}
        classes={CLASSES}
        activeClassId="c1"
        setActiveClassId={fake.setActiveClassId}
        showModal={fake.showModal}
        classroom={null}
        pending={0}
        cacheEntries={[]}
        {...props}
      />
    ),
    { app },
  );
}

const navNames = () =>
  within(screen.getByRole('navigation', { name: '主要导航' }))
    .getAllByRole('button')
    .map((button) => button.textContent);

describe('teacher sidebar', () => {
  it('shows the brand, the teacher identity, the entries, the classes and the bottom block', () => {
    renderSidebar();
    const brand = screen.getByRole('link', { name: 'Vellora首页' });
    expect(brand.getAttribute('href')).toBe('?mode=teacher');
    expect(brand.textContent).toBe('Vellora');
    expect(screen.getByText('教师工作台')).toBeTruthy();
    expect(screen.getByText('王老师 · 数学')).toBeTruthy();
    expect(navNames()).toEqual([
      '班级课件',
      '学生名单',
      '呼叫记录',
      '教学工具',
      '高一（1）班',
      '高一（2）班',
      '加入班级',
    ]);
    expect(screen.getByText('我的班级 2')).toBeTruthy();
    expect(screen.getByRole('button', { name: '个人设置' })).toBeTruthy();
    expect(screen.getByRole('button', { name: '使用帮助' })).toBeTruthy();
    expect(screen.queryByText('本地课件空间')).toBeNull();
    expect(screen.queryByRole('button', { name: '教室管理' })).toBeNull();
  });

  it('marks the current view and switches views', async () => {
    const { app } = renderSidebar({ view: 'students' });
    expect(screen.getByRole('button', { name: '学生名单' }).getAttribute('aria-current')).toBe('page');
    expect(screen.getByRole('button', { name: '班级课件' }).hasAttribute('aria-current')).toBe(false);
    await userEvent.click(screen.getByRole('button', { name: '呼叫记录' }));
    expect(app.setView).toHaveBeenLastCalledWith('calls');
    await userEvent.click(screen.getByRole('button', { name: '个人设置' }));
    expect(app.setView).toHaveBeenLastCalledWith('settings');
  });

  it.each([
    [null, true],
    ['picker', false],
  ])('with open tool %s the tools entry is active: %s; choosing it closes the tool', async (activeTool, active) => {
    const { app } = renderSidebar({ view: 'tools', activeTool });
    const tools = screen.getByRole('button', { name: '教学工具' });
    expect(tools.classList.contains('active')).toBe(active);
    await userEvent.click(tools);
    expect(app.setActiveTool).toHaveBeenCalledWith(null);
    expect(app.setView).toHaveBeenCalledWith('tools');
  });

  it.each([
    ['teacher', null],
    ['students', null],
    ['calls', null],
    ['tools', null],
    ['settings', 'teacher'],
  ])('choosing another class on the view %s makes it active and switches the view to %s', async (view, next) => {
    const { app } = renderSidebar({ view });
    await userEvent.click(screen.getByRole('button', { name: '高一（2）班' }));
    expect(app.setActiveClassId).toHaveBeenCalledWith('c2');
    if (next) expect(app.setView).toHaveBeenCalledWith(next);
    else expect(app.setView).not.toHaveBeenCalled();
  });

  it.each([
    ['students', true],
    ['settings', false],
  ])('on the view %s the active class is marked selected: %s', (view, selected) => {
    renderSidebar({ view });
    expect(screen.getByRole('button', { name: '高一（1）班' }).classList.contains('selected')).toBe(selected);
    expect(screen.getByRole('button', { name: '高一（2）班' }).classList.contains('selected')).toBe(false);
  });

  it('opens the join, help and update dialogs', async () => {
    const { app } = renderSidebar();
    await userEvent.click(screen.getByRole('button', { name: '加入班级' }));
    await userEvent.click(screen.getByRole('button', { name: '使用帮助' }));
    await userEvent.click(screen.getByRole('button', { name: /软件更新/ }));
    expect(app.showModal.mock.calls).toEqual([['join'], ['help'], ['update']]);
  });

  it.each([
    [false, '检查更新', false],
    [true, '有更新', true],
  ])('with an update found: %s the version line reads %s', (hasUpdate, text, highlighted) => {
    renderSidebar({ hasUpdate });
    const line = screen.getByRole('button', { name: /软件更新/ });
    expect(line.textContent).toBe(`软件更新v${APP_VERSION}${text}`);
    expect(APP_VERSION).toBe('1.8.1');
    expect(line.querySelector('.has-update') !== null).toBe(highlighted);
  });

  it('shows the pinned tools slot when one is provided', () => {
    renderSidebar({ FavoriteTools: () => <div>常用工具</div> });
    expect(screen.getByText('常用工具')).toBeTruthy();
  });

  it.each([
    ['an empty name', { name: '', subject: '语文' }, ' · 语文'],
    ['an empty subject', { name: '王老师', subject: '' }, '王老师 · '],
    ['both', { name: '王老师', subject: '语文' }, '王老师 · 语文'],
  ])('keeps " · " in the identity line with %s', (_name, fields, line) => {
    const { container } = renderSidebar({ profile: { id: 't', ...fields } });
    expect(container.querySelector('.device-identity-sub').textContent).toBe(line);
  });
});

describe('classroom sidebar', () => {
  const classroom = { id: 'c1', name: '高一（1）班', number: '100001', cacheLimit: 10 };
  const renderClassroom = (props = {}, app = {}) =>
    renderSidebar({ mode: 'classroom', view: 'library', classroom, ...props }, { mode: 'classroom', ...app });

  it('shows the classroom identity, its entries and the management entry', async () => {
    const { app } = renderClassroom({ view: 'management' });
    expect(screen.getByRole('link', { name: 'Vellora首页' }).getAttribute('href')).toBe('?mode=classroom');
    expect(screen.getByText('教室端')).toBeTruthy();
    expect(screen.getByText('此设备为班级主设备')).toBeTruthy();
    expect(navNames()).toEqual(['课件库', '课堂工具', '课堂通知', '下载任务']);
    expect(screen.queryByText(/我的班级/)).toBeNull();
    const management = screen.getByRole('button', { name: '教室管理' });
    expect(management.classList.contains('active')).toBe(true);
    expect(screen.queryByRole('button', { name: '个人设置' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: '下载任务' }));
    expect(app.setView).toHaveBeenCalledWith('downloads');
  });

  it.each([
    [0, '下载任务'],
    [3, '下载任务3'],
  ])('with %i items not ready the downloads entry reads %s', (pending, text) => {
    renderClassroom({ pending });
    expect(screen.getByRole('button', { name: /下载任务/ }).textContent).toBe(text);
  });

  it.each([
    ['within the limit', [{ sizeBytes: 1.5 * GIB }, { sizeBytes: 0.25 * GIB }], 10, '1.75 GB', '17.5%', '上限 10 GB'],
    ['over the limit', [{ sizeBytes: 12 * GIB }, { sizeBytes: 3 * GIB }], 10, '15.00 GB', '100%', '上限 10 GB'],
    ['without a limit', [{ sizeBytes: 5 * GIB }], undefined, '5.00 GB', '25%', '上限 20 GB'],
    ['empty, with bad sizes', [{ sizeBytes: 'x' }, null, { sizeBytes: -4 }], 0, '0.00 GB', '0%', '上限 20 GB'],
  ])('shows the storage %s', (_, cacheEntries, cacheLimit, used, width, limit) => {
    const { container } = renderClassroom({ cacheEntries, classroom: { ...classroom, cacheLimit } });
    expect(screen.getByText('本地课件空间')).toBeTruthy();
    expect(screen.getByText(used)).toBeTruthy();
    expect(screen.getByText(limit)).toBeTruthy();
    expect(container.querySelector('.storage-track-fill').style.width).toBe(width);
  });

  it('keeps the track at 100 % however far the cache is over its limit', () => {
    expect(storageSummary([{ sizeBytes: 1000 * GIB }], 1).percent).toBe(100);
  });

  it('counts the waiting notices of the bound class and drops a call when it expires', () => {
    vi.useFakeTimers();
    vi.setSystemTime(10_000);
    const calls = [
      { id: 'a', classId: 'c1', deliveredAt: 1, expiresAt: 12_500 },
      { id: 'b', classId: 'c1', deliveredAt: 1, expiresAt: 60_000 },
      { id: 'c', classId: 'c1', deliveredAt: 1, expiresAt: 60_000, ackAt: 2 },
      { id: 'd', classId: 'c2', deliveredAt: 1, expiresAt: 60_000 },
    ];
    renderClassroom({ calls });
    const notices = screen.getByRole('button', { name: /课堂通知/ });
    expect(notices.textContent).toBe('课堂通知2');
    act(() => vi.advanceTimersByTime(3000));
    expect(notices.textContent).toBe('课堂通知1');
  });
});

describe('unread notices', () => {
  const base = { classId: 'c1', deliveredAt: 5, expiresAt: 2000 };
  it.each([
    ['waiting', {}, 1],
    ['not delivered', { deliveredAt: null }, 0],
    ['acknowledged', { ackAt: 9 }, 0],
    ['cancelled', { cancelledAt: 9 }, 0],
    ['arrived', { arrivedAt: 9 }, 0],
    ['expired now', { expiresAt: 1000 }, 0],
    ['without an expiry', { expiresAt: null }, 0],
    ['another class', { classId: 'c2' }, 0],
  ])('a call that is %s counts %i', (_, change, count) => {
    expect(countUnreadNotices([{ ...base, ...change }], 'c1', 1000)).toBe(count);
  });

  it('counts nothing without a class or a list', () => {
    expect(countUnreadNotices([base], '', 1000)).toBe(0);
    expect(countUnreadNotices(undefined, 'c1', 1000)).toBe(0);
    expect(countUnreadNotices([null, base], 'c1', 1000)).toBe(1);
  });
});
