import { act, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { SIGNED_OUT_EVENT } from '../../src/client/runtime.js';
import { STORAGE_KEYS } from '../../src/client/workspace.js';
import { SETUP, SLOTS, VIEWS } from '../../src/root/views.jsx';
import { bootPage, stopPages } from '../page.js';
import { deferred, fakeBridge } from '../support.js';

const failing = vi.hoisted(() => ({ error: null }));

vi.mock('../../src/client/runtime.js', async (importOriginal) => {
  const actual = await importOriginal();
  return {
    ...actual,
    bootstrapRuntime: (options) => (failing.error ? Promise.reject(failing.error) : actual.bootstrapRuntime(options)),
  };
});

afterEach(() => {
  failing.error = null;
  document.body.innerHTML = '';
  localStorage.clear();
  vi.restoreAllMocks();
});

// A device bound to nothing: no classroom, no teacher session.
const UNBOUND = Object.freeze({
  deviceId: 'dev-1',
  classroomDeviceId: '',
  deviceName: 'pc',
  hasLegacyTeacherToken: false,
  hasTeacherSession: false,
  hasClassroomIdentity: false,
});

describe('boot', () => {
  it.each([
    ['the role of the last run: its home screen', 'classroom', ['library', 'FavoriteToolsNav', 'IncomingCallBanner']],
    ['no role stored: nothing, the identity decides', null, []],
  ])('loads, while the device identity is read, %s', async (_, stored, expected) => {
    if (stored) localStorage.setItem(STORAGE_KEYS.mode, JSON.stringify(stored));
    const parts = {
      ...Object.fromEntries(VIEWS.map((row) => [row.id, row.screen])),
      setup: SETUP.SetupWizard,
      ...SLOTS,
    };
    const spies = Object.entries(parts).map(([name, part]) => [
      name,
      vi.spyOn(part, 'preload').mockResolvedValue(null),
    ]);
    const bridge = fakeBridge({ load_device_identity: () => deferred().promise });
    // The loads start before the identity is asked for, which never answers here.
    await bootPage();
    expect(
      spies
        .filter(([, spy]) => spy.mock.calls.length > 0)
        .map(([name]) => name)
        .sort(),
    ).toEqual([...expected].sort());
    await waitFor(() => expect(bridge.invocations.map((call) => call.name)).toEqual(['load_device_identity']));
    expect(document.querySelector('#root').textContent).toBe('');
  });

  const CLASSROOM = { id: 'ca', name: '三年级二班', number: '3021', cacheLimit: 20 };
  const FILE = {
    id: 'p1',
    publicationId: 'p1',
    versionId: 'v1',
    classIds: ['ca'],
    title: '分数的初步认识',
    subject: '数学',
    status: 'ready',
  };
  const PROFILE = { id: 't1', name: '王老师', subject: '数学' };
  const CLASS = { id: 'ca', name: '三年级二班', number: '3021', subject: '数学' };
  const store = (values) => {
    for (const [key, value] of Object.entries(values)) localStorage.setItem(STORAGE_KEYS[key], JSON.stringify(value));
  };

  it.each([
    [
      'the classroom: its library with the stored items',
      { mode: 'classroom', classroom: CLASSROOM, files: [FILE] },
      ['课件库', '分数的初步认识'],
    ],
    [
      'the teacher: the class courseware of the first stored class',
      { mode: 'teacher', profile: PROFILE, classes: [CLASS], files: [FILE] },
      ['班级课件', '三年级二班'],
    ],
  ])('draws at once, before the runtime has started, %s, inert until the page runs', async (_, values, texts) => {
    store(values);
    const identity = deferred();
    const bridge = fakeBridge({ load_device_identity: () => identity.promise });
    await bootPage();
    await waitFor(() => expect(document.querySelector('.app-shell')).not.toBeNull());
    for (const text of texts) expect(screen.getAllByText(text).length).toBeGreaterThan(0);
    const frame = document.querySelector('.starting-frame');
    expect(frame.hasAttribute('inert')).toBe(true);
    expect(frame.getAttribute('aria-busy')).toBe('true');
    // The runtime starts after that first frame; its identity says the device is no longer bound.
    await waitFor(() => expect(bridge.invocations.map((call) => call.name)).toContain('load_device_identity'));
    await act(async () => {
      identity.resolve(UNBOUND);
    });
    await waitFor(() => expect(document.querySelector('.starting-frame')).toBeNull());
    // The first-run setup takes its place.
    await waitFor(() => expect(document.querySelector('#root').textContent).not.toBe(''));
    expect(document.querySelector('.app-shell')).toBeNull();
  });

  it('starts the runtime after the stored frame also when no animation frame comes (a page not shown)', async () => {
    store({ mode: 'classroom', classroom: CLASSROOM, files: [FILE] });
    vi.spyOn(globalThis, 'requestAnimationFrame').mockImplementation(() => 0);
    const bridge = fakeBridge({ load_device_identity: () => deferred().promise });
    await bootPage();
    await waitFor(() => expect(bridge.invocations.map((call) => call.name)).toEqual(['load_device_identity']));
    expect(document.querySelector('.starting-frame')).not.toBeNull();
  });

  it.each([
    ["the setup's address", { mode: 'classroom', classroom: CLASSROOM, files: [FILE] }, '?screen=setup'],
    ['a classroom role without its classroom record', { mode: 'classroom', files: [FILE] }, ''],
    ['a teacher role without a profile', { mode: 'teacher', classes: [CLASS] }, ''],
  ])('waits for the runtime on %s', async (_, values, search) => {
    store(values);
    window.history.replaceState(null, '', `/${search}`);
    const bridge = fakeBridge({ load_device_identity: () => deferred().promise });
    await bootPage();
    await waitFor(() => expect(bridge.invocations.map((call) => call.name)).toEqual(['load_device_identity']));
    expect(document.querySelector('#root').textContent).toBe('');
    window.history.replaceState(null, '', '/');
  });

  it.each([
    ['answers after the stop', (identity) => identity.resolve(UNBOUND)],
    ['never answers', () => {}],
  ])(
    'a page stopped while its identity is read ends there: nothing drawn, no sign-out listener, its boot settled; the identity %s',
    async (_, answer) => {
      store({ mode: 'classroom', classroom: CLASSROOM, files: [FILE] });
      const identity = deferred();
      const bridge = fakeBridge({ load_device_identity: () => identity.promise });
      const added = vi.spyOn(window, 'addEventListener');
      const removed = vi.spyOn(window, 'removeEventListener');
      const signOut = (spy) =>
        spy.mock.calls.filter(([type]) => type === SIGNED_OUT_EVENT).map(([, handler]) => handler);
      const { container, started } = await bootPage();
      await waitFor(() => expect(container.querySelector('.starting-frame')).not.toBeNull());
      await waitFor(() => expect(bridge.invocations.map((call) => call.name)).toEqual(['load_device_identity']));
      expect(signOut(added)).toHaveLength(1);

      await stopPages();
      expect(container.innerHTML).toBe('');
      expect(signOut(removed)).toEqual(signOut(added));
      await act(async () => answer(identity));
      await started;
      expect(container.innerHTML).toBe('');
    },
  );

  it('starts the runtime and shows the first-run setup on a new device', async () => {
    const bridge = fakeBridge({
      load_device_identity: () => UNBOUND,
    });
    await act(async () => {
      await (
        await bootPage()
      ).started;
    });
    expect(bridge.invocations.map((call) => call.name)).toEqual(['load_device_identity']);
    await waitFor(() => expect(document.querySelector('#root').textContent).not.toBe(''));
    expect(screen.queryByText('页面暂时无法显示')).toBeNull();
    expect(document.querySelector('.app-shell')).toBeNull();
  });

  it('shows the fatal screen with the failure when the boot itself fails', async () => {
    failing.error = new Error('运行环境初始化失败');
    await act(async () => {
      await (
        await bootPage()
      ).started;
    });
    expect(screen.getByRole('heading', { name: '页面暂时无法显示' })).toBeTruthy();
    expect(screen.getByText('运行环境初始化失败')).toBeTruthy();
  });
});
