import { cleanup, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { VersionHistoryDialog } from '../../../../src/screens/teacher/courseware/VersionHistoryDialog.jsx';
import { createFakeApi, renderWithServices } from '../../../render.jsx';

afterEach(cleanup);

const PROFILE = { id: 't1', name: '李老师' };
const MINE = {
  id: 'p1',
  coursewareId: 'cw-1',
  title: '分数',
  teacher: '李老师',
  ownerId: 't1',
  version: 'v3',
  size: '2.0 MB',
  uploadedAt: '2026-03-03T09:15:00Z',
  status: 'ready',
  progress: 100,
  classIds: ['c1'],
};
const DETAILS = {
  courseware: {
    versions: [
      { number: 3, uploadedAt: '2026-03-03T09:15:00Z', sizeBytes: 2097152 },
      { number: 2, uploadedAt: '2026-03-02T10:00:00Z', sizeBytes: 1048576 },
      { number: 1, uploadedAt: '2026-03-01T08:00:00Z', sizeBytes: 512 },
    ],
  },
};

function start({ payload = MINE, files = [MINE], coursewareDetails = vi.fn(async () => DETAILS) } = {}) {
  const user = userEvent.setup();
  const result = renderWithServices(<VersionHistoryDialog payload={payload} onClose={vi.fn()} />, {
    app: { profile: PROFILE, files },
    services: { api: createFakeApi({ coursewareDetails }) },
  });
  return { ...result, user, coursewareDetails };
}

describe('version history', () => {
  it('lists the owner’s earlier versions with their labels, times and sizes', async () => {
    const { user, app, coursewareDetails } = start();
    expect(screen.getByText('正在读取版本记录…')).toBeTruthy();
    expect(await screen.findByText('历史版本 2')).toBeTruthy();
    expect(coursewareDetails).toHaveBeenCalledWith('cw-1');
    const rows = screen.getAllByRole('listitem').map((row) => row.textContent);
    expect(rows).toEqual(['v22026-03-02 10:00 · 李老师1.0 MB', 'v12026-03-01 08:00 · 李老师512 B']);
    expect(screen.getByText('v3')).toBeTruthy();
    expect(screen.getByText('2026-03-03 09:15 · 李老师 · 2.0 MB')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '更新课件' }));
    expect(app.showModal).toHaveBeenCalledWith('upload', MINE);
  });

  it('shows the current copy of the item from the workspace', async () => {
    start({ payload: { ...MINE, title: 'old' }, files: [{ ...MINE, title: '分数（新）' }] });
    expect(screen.getByRole('dialog', { name: '课件版本' }).textContent).toContain('分数（新）');
    await screen.findByText('历史版本 2');
  });

  it('another teacher’s courseware: no request, the empty text, no update', () => {
    const theirs = { ...MINE, ownerId: 't9', teacher: '张老师' };
    const { coursewareDetails } = start({ payload: theirs, files: [theirs] });
    expect(coursewareDetails).not.toHaveBeenCalled();
    expect(screen.getByText('暂无历史版本。更新现有课件后，会在这里保留版本记录。')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '更新课件' })).toBe(null);
  });

  it.each([
    ['its message', new Error('没有找到这份课件。'), '没有找到这份课件。'],
    ['the fallback', new Error(''), '版本记录加载失败。'],
  ])('a failed lookup shows %s', async (_, failure, text) => {
    start({
      coursewareDetails: vi.fn(async () => {
        throw failure;
      }),
    });
    const alert = await screen.findByRole('alert');
    expect(within(alert.parentElement).getByRole('alert').textContent).toBe(text);
  });
});
