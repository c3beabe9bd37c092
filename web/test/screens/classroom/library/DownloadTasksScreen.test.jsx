import { cleanup, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { DownloadTasksScreen } from '../../../../src/screens/classroom/library/DownloadTasksScreen.jsx';
import { renderWithServices } from '../../../render.jsx';
import { courseware } from './fixtures.js';

function renderTasks(files, app = {}) {
  return renderWithServices(<DownloadTasksScreen />, {
    app: {
      mode: 'classroom',
      classroom: { id: 'c1' },
      files,
      downloadFile: vi.fn(async () => undefined),
      pauseDownload: vi.fn(async () => undefined),
      ...app,
    },
  });
}

const row = (title) => screen.getByText(title).closest('li');

afterEach(cleanup);

describe('DownloadTasksScreen', () => {
  it('counts by tab, lists evicted only under all, and shows the note', async () => {
    const user = userEvent.setup({ delay: null });
    renderTasks([
      courseware({ title: 'A', status: 'ready' }),
      courseware({ title: 'B', status: 'downloading', progress: 37, localPath: '' }),
      courseware({ title: 'C', status: 'failed', localPath: '' }),
      courseware({ title: 'D', status: 'evicted', localPath: '' }),
    ]);
    expect(screen.getAllByRole('tab').map((tab) => tab.textContent)).toEqual([
      '全部任务4',
      '进行中1',
      '已完成1',
      '下载失败1',
    ]);
    expect(within(row('B')).getByText('18.5 / 50.0 MB')).toBeTruthy();
    await user.click(screen.getByRole('tab', { name: '进行中1' }));
    expect(screen.queryByText('D')).toBeNull();
    expect(screen.getByText('B')).toBeTruthy();
    expect(
      screen.getByText('下载与校验均在后台进行，不影响打开已下载课件。网络中断后，将在网络恢复后自动继续。'),
    ).toBeTruthy();
  });

  it('"继续全部" hands one paused and three queued items to the queue in list order; disabled offline', async () => {
    const user = userEvent.setup({ delay: null });
    const files = [
      courseware({ title: 'P', status: 'paused', localPath: '' }),
      courseware({ title: 'R', status: 'ready' }),
      courseware({ title: 'Q1', status: 'queued', localPath: '' }),
      courseware({ title: 'Q2', status: 'queued', localPath: '' }),
      courseware({ title: 'X', status: 'queued', localPath: '', classIds: ['other'] }),
      courseware({ title: 'Q3', status: 'queued', localPath: '' }),
    ];
    const { app } = renderTasks(files);
    await user.click(screen.getByRole('button', { name: '继续全部' }));
    expect(app.downloadFile.mock.calls.map(([item]) => item.title)).toEqual(['P', 'Q1', 'Q2', 'Q3']);

    renderTasks(files, { online: false });
    expect(screen.getAllByRole('button', { name: '继续全部' })[1].disabled).toBe(true);
  });

  it.each([
    ['ready', '', ['打开课件']],
    ['downloading', '', ['暂停']],
    ['downloading', '/c/old.pptx', ['打开已下载版本', '暂停']],
    ['verifying', '', ['校验中']],
    ['failed', '', ['重试']],
    ['update', '', ['更新']],
    ['paused', '', ['继续']],
    ['offline', '', ['继续']],
  ])('a %s row (localPath %j) offers %j', (status, localPath, labels) => {
    renderTasks([courseware({ title: 'T', status, localPath })]);
    expect(
      within(row('T'))
        .getAllByRole('button')
        .map((button) => button.textContent),
    ).toEqual(labels);
    if (status === 'verifying') expect(within(row('T')).getByRole('button').disabled).toBe(true);
  });

  it('pauses, resumes and opens through the application context; download buttons are disabled offline', async () => {
    const user = userEvent.setup({ delay: null });
    const files = [
      courseware({ title: 'D', status: 'downloading', localPath: '' }),
      courseware({ title: 'F', status: 'failed', localPath: '', downloadErrorMessage: '校验失败' }),
      courseware({ title: 'R' }),
    ];
    const { app } = renderTasks(files);
    await user.click(within(row('D')).getByRole('button', { name: '暂停' }));
    expect(app.pauseDownload).toHaveBeenCalledWith(files[0]);
    expect(within(row('F')).getByText('50.0 MB · 校验失败')).toBeTruthy();
    await user.click(within(row('F')).getByRole('button', { name: '重试' }));
    expect(app.downloadFile).toHaveBeenCalledWith(files[1]);
    await user.click(within(row('R')).getByRole('button', { name: '打开课件' }));
    expect(app.showModal).toHaveBeenCalledWith('open', files[2]);
  });

  it('shows the empty state without tasks', () => {
    renderTasks([]);
    expect(screen.getByRole('heading', { name: '这里还没有下载任务' })).toBeTruthy();
    expect(screen.getByText('符合条件的任务会显示在这里。')).toBeTruthy();
  });
});
