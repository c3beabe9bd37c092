// The management screen inside the real root, with its real refresh machinery over fake services: a
// classroom event brings an incremental sync that carries the class while the screen is unlocked.
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { createElement } from 'react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';

import { AppErrorBoundary } from '../../../../src/frame/AppErrorBoundary.jsx';
import App from '../../../../src/root/App.jsx';
import { preloadAllParts } from '../../../../src/root/views.jsx';
import { createFakeNative, createFakeRuntime } from '../../../render.jsx';
import { deferred } from '../../../support.js';

// The frame's screens load on first use; here they are loaded before the first render, so each
// test's frame is drawn at once.
beforeAll(preloadAllParts);

vi.mock('../../../../src/client/save.js', async (importOriginal) => ({
  ...(await importOriginal()),
  downloadTextFile: vi.fn(),
}));
const { downloadTextFile } = await import('../../../../src/client/save.js');

const SERVICE_CLASS = {
  id: 'ca',
  name: '三年级二班',
  number: '3021',
  subject: '数学',
  joinedAt: null,
  teacherCount: 1,
};

beforeEach(() => {
  window.history.replaceState(null, '', '/?view=management');
  downloadTextFile.mockClear();
});

afterEach(() => {
  cleanup();
  window.history.replaceState(null, '', '/');
});

it('a sync that carries the class keeps the teachers and the revealed code of the unlocked screen', async () => {
  const waits = [];
  const classroomEventWait = vi.fn(() => {
    const wait = deferred();
    waits.push(wait);
    return wait.promise;
  });
  const classroomSync = vi.fn(async (cursor) => ({
    mode: 'incremental',
    cursor: String(Number(cursor) + 1),
    events: [{ id: Number(cursor) + 1 }],
    changes: { class: SERVICE_CLASS },
  }));
  const runtime = createFakeRuntime(
    {
      mode: 'classroom',
      authenticated: true,
      remote: true,
      cursor: '1',
      classroom: { ...SERVICE_CLASS, cacheLimit: 20 },
      classes: [SERVICE_CLASS],
      files: [],
    },
    {
      api: {
        classroomEventWait,
        classroomSync,
        classroomSyncHead: vi.fn(() => new Promise(() => {})),
        verifyClassroomAdmin: vi.fn(async () => ({ verified: true })),
        listClassroomTeachers: vi.fn(async () => ({
          teachers: [{ id: 't1', displayName: '李老师', subject: '数学' }],
        })),
        viewRecoveryCode: vi.fn(async () => ({ recoveryCode: 'ABCD-EFGH-JKLM' })),
      },
    },
  );
  const user = userEvent.setup();
  render(createElement(AppErrorBoundary, null, createElement(App, { runtime, native: createFakeNative() })));

  /** The classroom's long poll wakes with a class change; resolves once that sync has been applied. */
  async function classChangedElsewhere() {
    const calls = classroomSync.mock.calls.length;
    await waitFor(() => expect(waits.length).toBeGreaterThan(calls));
    const cursor = runtime.cursor;
    const next = String(Number(cursor) + 1);
    await act(async () =>
      waits.at(-1).resolve({
        status: 'changed',
        cursor: next,
        event: { classId: 'ca', eventId: next, type: 'class.updated', payload: {} },
      }),
    );
    await waitFor(() => expect(runtime.cursor).toBe(next));
  }

  await user.type(await screen.findByPlaceholderText('输入创建班级时设置的密码'), 'admin2026');
  await user.click(screen.getByRole('button', { name: '验证并进入' }));
  await user.click(await screen.findByRole('button', { name: '已加入教师' }));
  expect(screen.getByText('共 1 位教师')).toBeTruthy();

  await classChangedElsewhere();
  expect(classroomSync).toHaveBeenCalledTimes(1);
  expect(screen.getByText('共 1 位教师')).toBeTruthy();
  expect(screen.getByText('李老师')).toBeTruthy();

  await user.click(screen.getByRole('button', { name: '安全与恢复' }));
  await user.click(screen.getByRole('button', { name: '验证查看' }));
  await user.type(within(screen.getByRole('dialog')).getByPlaceholderText('请输入教室管理密码'), 'admin2026');
  await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: '验证并查看' }));
  await screen.findByText('ABCD-EFGH-JKLM');

  await classChangedElsewhere();
  expect(classroomSync).toHaveBeenCalledTimes(2);
  expect(screen.getByText('ABCD-EFGH-JKLM')).toBeTruthy();
  await user.click(screen.getByRole('button', { name: '保存恢复码' }));
  expect(downloadTextFile).toHaveBeenCalledWith(
    '三年级二班-恢复码.txt',
    '班级：三年级二班\n班级号：3021\n恢复码：ABCD-EFGH-JKLM\n请勿提供给普通教师或学生。',
  );
});
