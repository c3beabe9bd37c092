import { act, cleanup, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ClassroomLibraryScreen } from '../../../../src/screens/classroom/library/ClassroomLibraryScreen.jsx';
import { renderWithServices } from '../../../render.jsx';
import { courseware, TODAY } from './fixtures.js';

function renderLibrary(files, { onSync = vi.fn(), syncing = false } = {}) {
  const result = renderWithServices(<ClassroomLibraryScreen />, {
    app: {
      mode: 'classroom',
      classroom: { id: 'c1' },
      files,
      syncing,
      doSync: onSync,
      downloadFile: vi.fn(async () => undefined),
    },
  });
  /** A sync's new list, as the root writes it into the workspace. */
  const replaceFiles = (next) => act(() => result.workspace.setFiles(next));
  return { ...result, onSync, replaceFiles };
}

const card = (title) => screen.getByRole('heading', { name: title }).closest('article');

afterEach(cleanup);

describe('ClassroomLibraryScreen', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 8, 10, 9, 0));
  });
  afterEach(() => vi.useRealTimers());

  it('shows today with counts, the recent section, and finds by case-insensitive search', async () => {
    const user = userEvent.setup({ delay: null });
    const files = [
      courseware({ title: 'Fractions 分数' }),
      courseware({ title: '古诗两首', subject: '语文', teacher: '李老师' }),
      courseware({ title: '昨天的课', date: '2026-09-09' }),
      courseware({ title: '上周的课', date: '2026-09-03' }),
      courseware({ title: '更早', date: '2026-08-01' }),
      courseware({ title: '最早', date: '2026-07-01' }),
    ];
    renderLibrary(files);
    const tabs = screen.getByRole('tablist', { name: '课件范围' });
    expect(
      within(tabs)
        .getAllByRole('tab')
        .map((tab) => tab.textContent),
    ).toEqual(['今日课件2', '最近课件', '全部课件6']);
    expect(screen.getByText('共 2 份课件')).toBeTruthy();
    const recent = screen.getByRole('region', { name: '最近同步' });
    expect(
      within(recent)
        .getAllByRole('row')
        .slice(1)
        .map((row) => within(row).getAllByRole('cell')[0].querySelector('strong').textContent),
    ).toEqual(['昨天的课', '上周的课', '更早']);

    await user.type(screen.getByRole('searchbox', { name: '搜索课件' }), 'FRACTIONS');
    expect(screen.getByText('共 1 份课件')).toBeTruthy();
    expect(screen.queryByRole('region', { name: '最近同步' })).toBeNull();
    await user.click(screen.getByRole('button', { name: '清除搜索' }));
    await user.selectOptions(screen.getByRole('combobox', { name: '筛选教师' }), '李老师');
    expect(screen.getByRole('heading', { name: '古诗两首' })).toBeTruthy();

    await user.click(screen.getByRole('tab', { name: '最近课件' }));
    await user.selectOptions(screen.getByRole('combobox', { name: '筛选教师' }), '全部教师');
    expect(screen.getByText('共 3 份课件')).toBeTruthy();
  });

  it('draws no "最近同步" section when every item is today\'s (no header row over an empty table)', () => {
    renderLibrary([courseware({ title: '今天的课' }), courseware({ title: '今天的第二节' })]);
    expect(screen.getByRole('heading', { name: '今天的课' })).toBeTruthy();
    expect(screen.queryByRole('region', { name: '最近同步' })).toBeNull();
  });

  it('empty: "今天还没有课件" without filters, "没有找到相关课件" with one, and "查看全部课件" resets everything', async () => {
    const user = userEvent.setup({ delay: null });
    const files = [courseware({ title: '昨天的课', date: '2026-09-09' })];
    const { replaceFiles } = renderLibrary(files);
    expect(screen.getByRole('heading', { name: '今天还没有课件' })).toBeTruthy();
    expect(screen.getByText('可以换个关键词，或查看全部课件。')).toBeTruthy();
    await user.type(screen.getByRole('searchbox', { name: '搜索课件' }), 'x');
    expect(screen.getByRole('heading', { name: '没有找到相关课件' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '查看全部课件' }));
    expect(screen.getByRole('tab', { name: '全部课件1' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getByRole('searchbox', { name: '搜索课件' }).value).toBe('');
    expect(screen.getByRole('heading', { name: '昨天的课' })).toBeTruthy();

    await user.selectOptions(screen.getByRole('combobox', { name: '筛选学科' }), '数学');
    replaceFiles([courseware({ title: '英语课', subject: '英语', date: '2026-09-09' })]);
    expect(screen.getByRole('heading', { name: '没有找到相关课件' })).toBeTruthy();
  });

  it.each([
    [{ status: 'ready' }, '打开课件', 'open'],
    [{ status: 'update', openingPreviousVersion: true, localPath: '/c/old.pptx' }, '打开已下载版本', 'open'],
    [{ status: 'update', localPath: '' }, '下载新版本', 'download'],
    [{ status: 'failed', localPath: '' }, '重新下载', 'download'],
    [{ status: 'evicted', localPath: '' }, '重新下载', 'download'],
    [{ status: 'queued', localPath: '' }, '下载完成后可打开', 'download'],
    [{ status: 'paused', localPath: '' }, '下载完成后可打开', 'disabled'],
    [{ status: 'downloading', localPath: '' }, '下载完成后可打开', 'disabled'],
  ])('card of %j: "%s" (%s)', async (over, label, action) => {
    const user = userEvent.setup({ delay: null });
    const item = courseware({ title: '分数', ...over });
    const { app } = renderLibrary([item]);
    const button = within(card('分数')).getByRole('button', { name: label });
    if (action === 'disabled') {
      expect(button.disabled).toBe(true);
      return;
    }
    await user.click(button);
    if (action === 'open') expect(app.showModal).toHaveBeenCalledWith('open', item);
    else expect(app.downloadFile).toHaveBeenCalledWith(item);
  });

  it('a card shows subject, version and size, teacher, date, badge and upload time', () => {
    renderLibrary([
      courseware({
        title: '分数',
        version: 3,
        size: '2.5 MB',
        date: TODAY,
        status: 'downloading',
        progress: 40,
        localPath: '',
      }),
    ]);
    const shown = within(card('分数'));
    expect(shown.getByText('V3·2.5 MB')).toBeTruthy();
    expect(shown.getByText('09月10日')).toBeTruthy();
    expect(shown.getByText('正在下载 40%')).toBeTruthy();
    expect(shown.getByText('08:25 上传')).toBeTruthy();
    expect(shown.getByRole('heading', { name: '分数' }).getAttribute('title')).toBe('分数');
  });

  it('the list layout and the sync button', async () => {
    const user = userEvent.setup({ delay: null });
    const files = [
      courseware({ title: '课A' }),
      courseware({ title: '课B', status: 'queued', localPath: '' }),
      courseware({ title: '课C', status: 'verifying', localPath: '' }),
    ];
    const { app, onSync } = renderLibrary(files);
    await user.click(screen.getByRole('button', { name: '列表视图' }));
    expect(screen.getByRole('button', { name: '列表视图' }).getAttribute('aria-pressed')).toBe('true');
    const table = screen.getAllByRole('table')[0];
    expect(
      within(table)
        .getAllByRole('columnheader')
        .map((th) => th.textContent),
    ).toEqual(['课件名称', '上传教师', '上课日期', '下载状态', '操作']);
    const row = (title) => within(table).getByText(title).closest('tr');
    await user.click(within(row('课B')).getByRole('button', { name: '开始下载' }));
    expect(app.downloadFile).toHaveBeenCalledWith(files[1]);
    await user.click(within(row('课C')).getByRole('button', { name: '查看任务' }));
    expect(app.setView).toHaveBeenCalledWith('downloads');
    await user.click(within(row('课A')).getByRole('button', { name: '打开课件' }));
    expect(app.showModal).toHaveBeenCalledWith('open', files[0]);
    await user.click(screen.getByRole('button', { name: '同步课件' }));
    expect(onSync).toHaveBeenCalledTimes(1);
  });
});
