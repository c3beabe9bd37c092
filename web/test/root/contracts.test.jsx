// Contracts across the page's modules, through the real root and screens over fake services: a sync
// replaces the synced records, never what a screen fetched or what the user is typing; and every state of
// the connection chip is drawn.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import App from '../../src/root/App.jsx';
import { preloadAllParts } from '../../src/root/views.jsx';
import { loadReceiver } from '../../src/school/receiver/lazyReceiver.js';
import { preloadRoleParts } from '../../src/sync/roleParts.js';
import { CHIP } from '../../src/sync/texts.js';
import { createFakeNative, createFakeRuntime } from '../render.jsx';
import { deferred, WAIT } from '../support.js';

// The role's realtime channel, download queue and call receiver load on first use; here before the first test.
beforeAll(() => Promise.all([preloadRoleParts(), loadReceiver()]));

beforeAll(preloadAllParts);

const CLASS = {
  id: '5b0c6f0e-8a53-4f7e-9d0a-2c1b3a4d5e6f',
  name: '三年级二班',
  number: '3021',
  subject: '数学',
  joinedAt: null,
};
// The profile as a loaded workspace holds it (client/records.js mapTeacherProfile).
const TEACHER = {
  id: 't1',
  teacherNumber: 'T001',
  name: '王老师',
  subject: '数学',
  directory: '',
  startup: true,
  notifications: true,
  callLocation: '',
};
const hanging = () => new Promise(() => {});

function renderApp(runtime, view) {
  window.history.replaceState(null, '', `/?view=${view}`);
  render(createElement(App, { runtime, native: createFakeNative() }));
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
  window.history.replaceState(null, '', '/');
});

describe('a sync never takes what a screen holds', () => {
  it('the classroom management screen, unlocked, keeps its teacher list and the revealed recovery code through a sync that renames the class', async () => {
    const wake = deferred();
    const classroomSync = vi.fn(async () => ({
      mode: 'incremental',
      cursor: '41',
      events: [{ classId: CLASS.id, eventId: '41', type: 'class.updated', payload: {} }],
      changes: { class: { ...CLASS, name: '三年级二班（实验）', teacherCount: 1 } },
    }));
    const runtime = createFakeRuntime(
      {
        mode: 'classroom',
        authenticated: true,
        cursor: '40',
        classroom: { ...CLASS, teacherCount: 1, cacheLimit: 20 },
        classes: [CLASS],
        files: [],
      },
      {
        api: {
          classroomEventWait: vi
            .fn()
            .mockImplementationOnce(() => wake.promise)
            .mockImplementation(hanging),
          classroomSyncHead: vi.fn(hanging),
          classroomSync,
          verifyClassroomAdmin: vi.fn(async () => ({ ok: true })),
          listClassroomTeachers: vi.fn(async () => ({
            teachers: [{ id: 't9', teacherNumber: 'T009', displayName: '李老师', subject: '语文' }],
          })),
          viewRecoveryCode: vi.fn(async () => ({ recoveryCode: 'RC-7F3K-2M9Q' })),
        },
      },
    );
    renderApp(runtime, 'management');
    fireEvent.change(await screen.findByLabelText('管理密码', {}, WAIT), { target: { value: 'admin-5678' } });
    fireEvent.click(screen.getByRole('button', { name: /验证并进入/ }));
    fireEvent.click(await screen.findByRole('button', { name: '已加入教师' }, WAIT));
    expect(await screen.findByText('李老师', {}, WAIT)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '安全与恢复' }));
    fireEvent.click(screen.getByRole('button', { name: /验证查看/ }));
    fireEvent.change(await screen.findByLabelText('教室管理密码', {}, WAIT), { target: { value: 'admin-5678' } });
    fireEvent.click(screen.getByRole('button', { name: /验证并查看/ }));
    expect(await screen.findByText('RC-7F3K-2M9Q', {}, WAIT)).toBeTruthy();

    await act(async () =>
      wake.resolve({
        status: 'changed',
        cursor: '41',
        recovery: false,
        event: { classId: CLASS.id, eventId: '41', type: 'class.updated', payload: {} },
      }),
    );
    await waitFor(() => expect(screen.getAllByText('三年级二班（实验）').length).toBeGreaterThan(0), WAIT);
    expect(classroomSync).toHaveBeenCalledTimes(1);
    expect(screen.getByText('RC-7F3K-2M9Q')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '已加入教师' }));
    expect(screen.getByText('李老师')).toBeTruthy();
  });

  it('the teacher settings form keeps the edits through a sync that brings the same profile in a new record', async () => {
    vi.useFakeTimers();
    const added = { id: 'c2', name: '四年级一班', number: '4011', subject: '数学', joinedAt: null };
    const teacherBootstrap = vi.fn(async () => ({
      teacher: {
        id: TEACHER.id,
        teacherNumber: TEACHER.teacherNumber,
        displayName: TEACHER.name,
        defaultSubject: TEACHER.subject,
      },
      classes: [CLASS, added],
      groups: [],
      cursor: 'e-2',
    }));
    const runtime = createFakeRuntime(
      { mode: 'teacher', authenticated: true, classes: [CLASS], files: [], profile: { ...TEACHER } },
      {
        api: { ensureAuth: vi.fn(hanging), teacherSyncHead: vi.fn(async () => ({ cursor: 'e-2' })), teacherBootstrap },
      },
    );
    renderApp(runtime, 'settings');
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.change(screen.getByLabelText('教师姓名'), { target: { value: '王晓老师' } });

    // The head poll finds a newer position and the workspace is loaded again.
    await act(() => vi.advanceTimersByTimeAsync(120_000));
    expect(teacherBootstrap).toHaveBeenCalled();
    expect(screen.getAllByText('四年级一班').length).toBeGreaterThan(0);
    expect(screen.getByLabelText('教师姓名').value).toBe('王晓老师');
  });
});

describe('the connection chip', () => {
  // The page's style sheets, read as text: jsdom does not load them.
  const sheets = (folder) =>
    readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) return sheets(path);
      return entry.name.endsWith('.css') ? [readFileSync(path, 'utf8')] : [];
    });
  const css = sheets(join(import.meta.dirname, '../../src')).join('\n');

  it.each(Object.entries(CHIP).filter(([, chip]) => chip.className))('"%s" has a style of its own', (_, chip) => {
    expect(css).toMatch(new RegExp(`\\.connection-chip\\.${chip.className}\\b`));
  });
});
