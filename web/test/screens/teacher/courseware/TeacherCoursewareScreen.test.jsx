import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { TeacherCoursewareScreen } from '../../../../src/screens/teacher/courseware/TeacherCoursewareScreen.jsx';
import { createFakeApi, renderWithServices } from '../../../render.jsx';

afterEach(cleanup);

const CLASSES = [
  { id: 'c1', name: '一班', number: '100001' },
  { id: 'c2', name: '二班', number: '100002' },
];
const PROFILE = { id: 't1', teacherNumber: 'Li_01', name: '李老师', subject: '数学' };
const item = (over) => ({
  id: 'p',
  coursewareId: 'cw',
  title: '课件',
  teacher: '李老师',
  ownerId: 't1',
  subject: '数学',
  date: '2026-03-01',
  size: '2.0 MB',
  uploadedAt: '2026-03-01T08:30:00Z',
  version: 1,
  status: 'ready',
  progress: 100,
  classIds: ['c1'],
  ...over,
});
const FILES = [
  item({ id: 'a', coursewareId: 'cw-a', title: '分数的初步认识', version: 3 }),
  item({
    id: 'b',
    title: '古诗两首',
    teacher: '张老师',
    ownerId: 't2',
    subject: '语文',
    status: 'downloading',
    progress: 40,
  }),
  item({ id: 'c', title: '方程', date: '2026-03-08', status: 'queued' }),
  item({ id: 'd', title: '二班课件', classIds: ['c2'], subject: '英语' }),
];

// The sidebar's part: choosing another class changes the active class id. The root's part: the workspace
// is held, so a change of the file list shows.
function start({ api, ...app } = {}) {
  const user = userEvent.setup();
  const result = renderWithServices(<TeacherCoursewareScreen />, {
    app: {
      classes: CLASSES,
      activeClassId: 'c1',
      files: FILES,
      profile: PROFILE,
      ...app,
    },
    services: api ? { api } : {},
  });
  const chooseClass = (id) => act(() => result.workspace.setActiveClassId(id));
  return { ...result, user, chooseClass };
}

const rows = () =>
  screen
    .queryAllByRole('row')
    .slice(1)
    .map((row) => within(row).getAllByRole('cell')[0].querySelector('strong').textContent);

describe('the class courseware list', () => {
  it('shows the active class’s items with counts, owner mark, version and download state', async () => {
    const { user, app } = start();
    expect(rows()).toEqual(['分数的初步认识', '古诗两首', '方程']);
    expect(screen.getByRole('tab', { name: '全部课件 3' })).toBeTruthy();
    expect(screen.getByRole('tab', { name: '我上传的2' })).toBeTruthy();
    expect(screen.getByText('教室已下载 1 · 待同步 2')).toBeTruthy();
    expect(screen.getByText('共 3 份课件')).toBeTruthy();
    const first = screen.getAllByRole('row')[1];
    expect(within(first).getByText('我')).toBeTruthy();
    expect(first.textContent).toContain('数学2.0 MB · 2026-03-01 08:30');
    expect(within(screen.getAllByRole('row')[2]).queryByText('我')).toBe(null);
    expect(within(screen.getAllByRole('row')[2]).getByText('正在下载 40%')).toBeTruthy();
    await user.click(within(first).getByRole('button', { name: 'v3' }));
    expect(app.showModal).toHaveBeenLastCalledWith('versions', FILES[0]);
    await user.click(screen.getByRole('button', { name: '上传课件' }));
    expect(app.showModal).toHaveBeenLastCalledWith('upload');
  });

  it('filters by search, subject, date and tab; reset clears the two filters only; clear-all also the tab', async () => {
    const { user } = start();
    const search = screen.getByRole('searchbox', { name: '搜索课件或教师' });
    await user.type(search, '张');
    expect(rows()).toEqual(['古诗两首']);
    await user.click(screen.getByRole('button', { name: '清空搜索' }));
    expect(search.value).toBe('');
    const subject = screen.getByRole('combobox', { name: '按学科筛选' });
    expect(
      within(subject)
        .getAllByRole('option')
        .map((o) => o.textContent),
    ).toEqual(['全部学科', '数学', '语文']);
    await user.selectOptions(subject, '数学');
    fireEvent.change(screen.getByLabelText('按上课日期筛选'), { target: { value: '2026-03-08' } });
    expect(rows()).toEqual(['方程']);
    await user.type(search, '方');
    await user.click(screen.getByRole('button', { name: '重置' }));
    expect(subject.value).toBe('');
    expect(search.value).toBe('方');
    expect(rows()).toEqual(['方程']);

    await user.click(screen.getByRole('tab', { name: /我上传的/ }));
    await user.clear(search);
    await user.type(search, '古诗');
    expect(screen.getByRole('heading', { name: '没有找到相关课件' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '清除筛选' }));
    expect(search.value).toBe('');
    expect(screen.getByRole('tab', { name: /全部课件/ }).getAttribute('aria-selected')).toBe('true');
    expect(rows()).toHaveLength(3);
  });

  it('another active class clears search and filters but keeps the tab', async () => {
    const { user, chooseClass } = start();
    await user.click(screen.getByRole('tab', { name: /我上传的/ }));
    await user.type(screen.getByRole('searchbox'), '分');
    await user.selectOptions(screen.getByRole('combobox', { name: '按学科筛选' }), '数学');
    chooseClass('c2');
    expect(screen.getByRole('combobox', { name: '按学科筛选' }).value).toBe('');
    expect(screen.getByRole('searchbox').value).toBe('');
    expect(screen.getByRole('tab', { name: /我上传的/ }).getAttribute('aria-selected')).toBe('true');
    expect(rows()).toEqual(['二班课件']);
  });

  it('a class without items offers an upload', () => {
    start({ files: [] });
    expect(screen.getByRole('heading', { name: '本班暂无课件' })).toBeTruthy();
  });
});

describe('the action menu', () => {
  it('one at a time; own items may be updated or withdrawn, others only show their versions', async () => {
    const { user, app } = start();
    await user.click(screen.getByRole('button', { name: '分数的初步认识更多操作' }));
    expect(screen.getByRole('button', { name: '分数的初步认识更多操作' }).getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByRole('menuitem', { name: '从本班删除' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '古诗两首更多操作' }));
    expect(screen.getAllByRole('menu')).toHaveLength(1);
    expect(screen.getByText('仅上传教师可修改或删除')).toBeTruthy();
    expect(screen.queryByRole('menuitem', { name: '更新课件' })).toBe(null);
    await user.click(screen.getByText('共 3 份课件'));
    expect(screen.queryByRole('menu')).toBe(null);

    await user.click(screen.getByRole('button', { name: '分数的初步认识更多操作' }));
    await user.click(screen.getByRole('menuitem', { name: '更新课件' }));
    expect(app.showModal).toHaveBeenLastCalledWith('upload', FILES[0]);
    expect(screen.queryByRole('menu')).toBe(null);
  });

  it('by keyboard: opens on its first entry, the arrows move and wrap, Escape closes it back on its button', async () => {
    const { user, app } = start();
    const button = screen.getByRole('button', { name: '分数的初步认识更多操作' });
    button.focus();
    await user.keyboard('{Enter}');
    const entries = screen.getAllByRole('menuitem').map((entry) => entry.textContent);
    expect(entries).toEqual(['版本记录', '更新课件', '从本班删除']);
    const focused = () => document.activeElement.textContent;
    expect(focused()).toBe('版本记录');
    // Each key, then the entry it leaves the focus on.
    for (const [key, entry] of [
      ['{ArrowDown}', '更新课件'],
      ['{ArrowDown}', '从本班删除'],
      ['{ArrowDown}', '版本记录'],
      ['{ArrowUp}', '从本班删除'],
      ['{Home}', '版本记录'],
      ['{End}', '从本班删除'],
    ]) {
      await user.keyboard(key);
      expect(focused(), key).toBe(entry);
    }
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBe(null);
    expect(document.activeElement).toBe(button);
    expect(button.getAttribute('aria-expanded')).toBe('false');

    // Another teacher's item, opened by a click: one entry beside the note, the arrows stay on it.
    const other = screen.getByRole('button', { name: '古诗两首更多操作' });
    await user.click(other);
    await user.keyboard('{ArrowDown}');
    expect(focused()).toBe('版本记录');
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBe(null);
    expect(document.activeElement).toBe(other);

    // An entry chosen by Enter leaves the focus on the button, where the dialog it opens gives it back.
    await user.click(button);
    await user.keyboard('{ArrowDown}{Enter}');
    expect(app.showModal).toHaveBeenLastCalledWith('upload', FILES[0]);
    expect(document.activeElement).toBe(button);
  });

  it('withdraws from this class after confirmation, then reloads it', async () => {
    const withdrawCourseware = vi.fn(async () => ({}));
    const listClassCourseware = vi.fn(async () => ({ courseware: [] }));
    const { user, app } = start({ api: createFakeApi({ withdrawCourseware, listClassCourseware }) });
    await user.click(screen.getByRole('button', { name: '分数的初步认识更多操作' }));
    await user.click(screen.getByRole('menuitem', { name: '从本班删除' }));
    const dialog = screen.getByRole('dialog', { name: '从本班删除这份课件？' });
    expect(within(dialog).getByText('「分数的初步认识」将从一班移除。其他已发布班级不受影响。')).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: '确认删除' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBe(null));
    expect(withdrawCourseware).toHaveBeenCalledWith('c1', 'cw-a');
    await waitFor(() => expect(listClassCourseware).toHaveBeenCalledWith('c1'));
    await waitFor(() => expect(app.notify).toHaveBeenCalledWith('已从当前班级删除课件'));
  });

  it('a refused withdraw stays in the dialog with its message', async () => {
    const withdrawCourseware = vi.fn(async () => {
      throw new Error('只能删除自己上传的课件。');
    });
    const { user } = start({ api: createFakeApi({ withdrawCourseware }) });
    await user.click(screen.getByRole('button', { name: '分数的初步认识更多操作' }));
    await user.click(screen.getByRole('menuitem', { name: '从本班删除' }));
    await user.click(screen.getByRole('button', { name: '确认删除' }));
    expect(await screen.findByText('只能删除自己上传的课件。')).toBeTruthy();
    expect(screen.getByRole('dialog', { name: '从本班删除这份课件？' })).toBeTruthy();
  });

  it.each([
    ['answers nothing', () => Promise.resolve({ courseware: [] })],
    ['fails', () => Promise.reject(new Error('课件列表暂时无法读取。'))],
  ])('a withdraw that happened is reported done and its row goes, whether the reload %s', async (outcome, reload) => {
    const withdrawCourseware = vi.fn(async () => ({}));
    const listClassCourseware = vi.fn(reload);
    const { user, app } = start({ api: createFakeApi({ withdrawCourseware, listClassCourseware }) });
    await user.click(screen.getByRole('button', { name: '分数的初步认识更多操作' }));
    await user.click(screen.getByRole('menuitem', { name: '从本班删除' }));
    await user.click(screen.getByRole('button', { name: '确认删除' }));
    await waitFor(() => expect(listClassCourseware).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBe(null));
    expect(withdrawCourseware).toHaveBeenCalledTimes(1);
    // The done report comes first; a failed reload is a notice of its own after it.
    const expected =
      outcome === 'fails' ? ['已从当前班级删除课件', '课件列表暂时无法读取。'] : ['已从当前班级删除课件'];
    await waitFor(() => expect(app.notify.mock.calls.map(([text]) => text)).toEqual(expected));
    expect(rows()).not.toContain('分数的初步认识');
    // Without a reload only the withdrawn row goes.
    if (outcome === 'fails') expect(rows()).toEqual(['古诗两首', '方程']);
  });

  it('the information dialog', async () => {
    const { user } = start();
    await user.click(screen.getByRole('button', { name: '查看分数的初步认识' }));
    const dialog = screen.getByRole('dialog', { name: '课件信息' });
    expect(within(dialog).getByText('确认课件内容与教室同步状态')).toBeTruthy();
    expect(within(dialog).getByText('v3')).toBeTruthy();
    expect(within(dialog).getByText('已下载')).toBeTruthy();
    await user.click(within(dialog).getAllByRole('button', { name: '关闭' }).at(-1));
    expect(screen.queryByRole('dialog')).toBe(null);
  });
});
