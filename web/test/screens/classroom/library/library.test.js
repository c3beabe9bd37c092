import { describe, expect, it } from 'vitest';

import { taskLine } from '../../../../src/screens/classroom/library/DownloadTasksScreen.jsx';
import {
  canOpenLocally,
  filterCourseware,
  monthDay,
  recentStart,
} from '../../../../src/screens/classroom/library/library.js';
import { courseware, TODAY } from './fixtures.js';

describe('canOpenLocally', () => {
  it.each([
    ['ready', '', true],
    ['update', '/c/old.pptx', true],
    ['paused', '/c/old.pptx', true],
    ['failed', '/c/old.pptx', true],
    ['update', '', false],
    ['paused', '', false],
    ['evicted', '/c/gone.pptx', false],
    ['queued', '', false],
  ])('%s with localPath %j → %s', (status, localPath, expected) => {
    expect(canOpenLocally({ status, localPath })).toBe(expected);
  });
});

describe('filterCourseware', () => {
  const items = [
    courseware({ id: 'today', date: TODAY, title: 'Fractions 分数' }),
    courseware({ id: 'six', date: '2026-09-04', teacher: '李老师' }),
    courseware({ id: 'seven', date: '2026-09-03', subject: '英语' }),
    courseware({ id: 'future', date: '2026-09-11' }),
  ];
  const ids = (options) => filterCourseware(items, { today: TODAY, ...options }).map((item) => item.id);

  it('tabs: today, the recent seven days including today, everything', () => {
    expect(ids({ tab: 'today' })).toEqual(['today']);
    expect(ids({ tab: 'recent' })).toEqual(['today', 'six']);
    expect(ids({ tab: 'all' })).toEqual(['today', 'six', 'seven', 'future']);
  });

  it('search ignores case and matches title, teacher and subject; lists and date narrow', () => {
    expect(ids({ tab: 'all', search: 'FRACTIONS' })).toEqual(['today']);
    expect(ids({ tab: 'all', search: '李' })).toEqual(['six']);
    expect(ids({ tab: 'all', search: '英语' })).toEqual(['seven']);
    expect(ids({ tab: 'all', subject: '英语' })).toEqual(['seven']);
    expect(ids({ tab: 'all', teacher: '李老师' })).toEqual(['six']);
    expect(ids({ tab: 'all', date: '2026-09-11' })).toEqual(['future']);
  });

  it('the recent range crosses a month end', () => {
    expect(recentStart('2026-03-03')).toBe('2026-02-25');
    expect(monthDay('2026-09-05')).toBe('09月05日');
  });
});

describe('task line', () => {
  it.each([
    [{ status: 'downloading', progress: 37, sizeMB: 50, size: '50.0 MB' }, '18.5 / 50.0 MB'],
    [{ status: 'failed', size: '2 MB', downloadErrorMessage: '校验失败' }, '2 MB · 校验失败'],
    [{ status: 'failed', size: '2 MB' }, '2 MB · 下载失败，请重试'],
    [{ status: 'offline', size: '2 MB' }, '2 MB · 将在网络恢复后自动继续'],
    [{ status: 'ready', size: '2 MB' }, '2 MB'],
  ])('%j → %s', (item, expected) => {
    expect(taskLine(item)).toBe(expected);
  });
});
