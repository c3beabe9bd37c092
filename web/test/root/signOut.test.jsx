// A teacher's sign-out through the real root and settings screen, over the real service client and session
// runtime with a fake service behind fetch and the native session commands: what the signed-out session
// still had out never comes back, and a sign-out the person asked for never reads as a lost login.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { createApiClient, createReachability } from '../../src/client/api.js';
import { http } from '../../src/client/http.js';
import { createSessionRuntime } from '../../src/client/runtime.js';
import App from '../../src/root/App.jsx';
import { preloadAllParts } from '../../src/root/views.jsx';
import { preloadRoleParts } from '../../src/sync/roleParts.js';
import { createFakeNative } from '../render.jsx';
import { deferred } from '../support.js';

beforeAll(() => Promise.all([preloadRoleParts(), preloadAllParts()]));

const CLASS = { id: '5b0c6f0e-8a53-4f7e-9d0a-2c1b3a4d5e6f', name: '三年级二班', number: '3021', subject: '数学' };
const TEACHER = { id: 't-first', teacherNumber: 'T001', displayName: '王老师', defaultSubject: '数学' };
const BOOTSTRAP = {
  teacher: TEACHER,
  classes: [CLASS],
  groups: [
    {
      classId: CLASS.id,
      roster: { revision: 1, students: [{ id: 's1', name: '张三', number: '01', group: '', active: true }] },
      history: [],
      calls: [],
      courseware: [],
    },
  ],
  cursor: 'e-9',
};
const EXPIRED = '教师账号登录已失效，请重新登录。';

const jsonResponse = (status, body) => ({
  status,
  ok: status >= 200 && status < 300,
  headers: { get: (name) => (name.toLowerCase() === 'content-type' ? 'application/json' : null) },
  text: async () => JSON.stringify(body),
});

/**
 * The service behind fetch: the teacher's bootstrap waits for the test (`bootstrap`), honouring an abort
 * or not (an answer already on its way); every other request is held until it is aborted.
 */
function fakeService({ honoursAbort }) {
  const bootstraps = [];
  vi.spyOn(http, 'fetch').mockImplementation((url, init = {}) => {
    const path = new URL(url).pathname;
    return new Promise((resolve, reject) => {
      const aborted = () => reject(Object.assign(new Error('aborted'), { name: 'AbortError' }));
      if (path.endsWith('/teacher/bootstrap')) {
        bootstraps.push({ signal: init.signal, answer: (status, body) => resolve(jsonResponse(status, body)) });
        if (honoursAbort) init.signal?.addEventListener('abort', aborted);
        return;
      }
      init.signal?.addEventListener('abort', aborted);
    });
  });
  return bootstraps;
}

/** The native session commands: the refresh is refused once the sign-out revoked the tokens. */
function sessionCommands() {
  const logout = deferred();
  const state = { revoked: false, refreshes: 0 };
  const transport = vi.fn(async ({ action }) => {
    if (action === 'logout') {
      state.revoked = true;
      await logout.promise;
      return { status: 204, body: {}, requestId: '', retryAfter: '' };
    }
    state.refreshes += 1;
    if (state.revoked)
      return {
        status: 401,
        body: { error: { code: 'UNAUTHORIZED', message: '登录已失效' } },
        requestId: '',
        retryAfter: '',
      };
    return {
      status: 200,
      body: { session: { accessToken: 'token-2', accessExpiresAt: new Date(Date.now() + 3_600_000).toISOString() } },
      requestId: '',
      retryAfter: '',
    };
  });
  return { transport, logout, state };
}

async function signedInTeacher(teacherSessionTransport) {
  const api = createApiClient({
    baseUrl: 'https://svc.test/v1',
    production: false,
    teacherSessionTransport,
    reachability: createReachability(),
  });
  const runtime = createSessionRuntime(api, { deviceId: 'dev-1', deviceName: 'test-pc', hasTeacherSession: true });
  await runtime.activateTeacher({
    session: { accessToken: 'token-1', accessExpiresAt: new Date(Date.now() + 3_600_000).toISOString() },
  });
  Object.assign(runtime, {
    profile: { id: TEACHER.id, teacherNumber: 'T001', name: '王老师', subject: '数学' },
    classes: [CLASS],
    files: [],
    school: { schema: 1, rosters: {}, calls: [] },
  });
  localStorage.setItem('vq-profile', JSON.stringify(runtime.profile));
  return runtime;
}

const pass = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));

/** The window was away a minute and comes back: the teacher's reload goes out. */
async function comeBack() {
  act(() => window.dispatchEvent(new Event('blur')));
  await pass(61_000);
  act(() => window.dispatchEvent(new Event('focus')));
  await pass(0);
}

async function signOut() {
  fireEvent.click(screen.getByRole('button', { name: '退出本机账号' }));
  const dialog = screen.getByRole('dialog');
  fireEvent.click(within(dialog).getByRole('button', { name: '退出账号' }));
  await pass(0);
}

beforeEach(() => vi.useFakeTimers());

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
  window.history.replaceState(null, '', '/');
});

describe('a teacher reload in flight at sign-out', () => {
  it.each([
    [
      'answered after the sign-out, though the request was aborted',
      { honoursAbort: false, status: 200, during: false },
    ],
    ['aborted by the sign-out', { honoursAbort: true, status: 200, during: false }],
    ['refused 401 while the sign-out revokes the tokens', { honoursAbort: false, status: 401, during: true }],
  ])(
    '%s: nothing of the signed-out teacher comes back, and no lost login is shown',
    async (_, { honoursAbort, status, during }) => {
      const bootstraps = fakeService({ honoursAbort });
      const session = sessionCommands();
      const runtime = await signedInTeacher(session.transport);
      window.history.replaceState(null, '', '/?view=settings');
      render(createElement(App, { runtime, native: createFakeNative() }));
      await pass(0);
      await comeBack();
      // The reload of the return, and those of the fallback poll while the event stream would not connect.
      const inFlight = [...bootstraps];
      expect(inFlight.length).toBeGreaterThan(0);

      await signOut();
      const answer = () => {
        for (const request of inFlight)
          request.answer(
            status,
            status === 200 ? BOOTSTRAP : { error: { code: 'UNAUTHORIZED', message: '身份已失效' } },
          );
      };
      if (during) {
        await act(async () => answer());
        await pass(0);
      }
      await act(async () => session.logout.resolve());
      await pass(0);
      if (!during) {
        await act(async () => answer());
        await pass(0);
      }
      await pass(1000);

      for (const request of inFlight) expect(request.signal.aborted).toBe(true);
      expect(screen.getByRole('heading', { name: '登录教师账号' })).toBeTruthy();
      expect(screen.queryByText(EXPIRED)).toBeNull();
      expect(runtime.authenticationError).toBeUndefined();
      // Nothing of the first teacher in web storage on this shared computer.
      for (const key of ['vq-profile', 'vq-classes', 'vq-remote-school-cache']) {
        const kept = localStorage.getItem(key) ?? '';
        expect(kept).not.toContain(TEACHER.id);
        expect(kept).not.toContain(CLASS.id);
        expect(kept).not.toContain('张三');
      }
    },
  );
});
