import { act, cleanup, render, renderHook, screen } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { AppErrorBoundary } from '../../src/frame/AppErrorBoundary.jsx';
import { ACTION_NAMES } from '../../src/frame/context.js';
import App from '../../src/root/App.jsx';
import { useToast } from '../../src/root/useToast.js';
import { preloadAllParts } from '../../src/root/views.jsx';
import { loadReceiver } from '../../src/school/receiver/lazyReceiver.js';
import { preloadRoleParts } from '../../src/sync/roleParts.js';
import { createFakeNative, createFakeRuntime } from '../render.jsx';
import { installFakeLocks } from '../tools/fakeLocks.js';

// The role's realtime channel, download queue and call receiver load on first use; here before the first test.
beforeAll(() => Promise.all([preloadRoleParts(), loadReceiver()]));

// The frame's screens load on first use; here they are loaded before the first render, so each
// test's frame is drawn at once.
beforeAll(preloadAllParts);

// Every screen and the setup wizard are probes that show where the frame put them and keep what the page's
// contexts gave them: `probe.app` all of it in one record, `probe.contexts` each context as it came.
// The upload dialog and the teacher's tool centre are probes that only take the actions, as a dialog and a
// screen that only set things.
const probe = vi.hoisted(() => ({
  app: null,
  contexts: null,
  renders: 0,
  throwIn: null,
  setterRenders: 0,
  setterActions: null,
  setterScreenRenders: 0,
  screenActions: null,
}));

vi.mock('../../src/root/views.jsx', async (importOriginal) => {
  const actual = await importOriginal();
  const { createElement: h, useSyncExternalStore } = await import('react');
  const context = await import('../../src/frame/context.js');
  const useProbe = () => {
    const contexts = {
      services: context.useServices(),
      actions: context.useActions(),
      session: context.useSession(),
      workspace: context.useWorkspaceStore(),
      areas: context.useAreas(),
      syncStatus: context.useSyncStatus(),
    };
    const { workspace, services, areas } = contexts;
    const snapshot = useSyncExternalStore(workspace.subscribe, workspace.getSnapshot);
    probe.contexts = contexts;
    probe.app = {
      runtime: services.runtime,
      api: services.api,
      ...contexts.actions,
      ...contexts.session,
      ...snapshot,
      ...areas,
    };
    return probe.app;
  };
  const make = (name) =>
    function Probe() {
      useProbe();
      probe.renders += 1;
      if (probe.throwIn === name) throw new Error('画面绘制出错');
      return h('p', { 'data-testid': 'screen' }, name);
    };
  function SetterOnlyScreen() {
    probe.screenActions = context.useActions();
    probe.setterScreenRenders += 1;
    return h('p', { 'data-testid': 'screen' }, 'teacher:tools');
  }
  const views = actual.VIEWS.map((row) => ({
    ...row,
    screen: row.mode === 'teacher' && row.id === 'tools' ? SetterOnlyScreen : make(`${row.mode}:${row.id}`),
  }));
  function SetterOnlyDialog() {
    probe.setterActions = context.useActions();
    probe.setterRenders += 1;
    return h('p', { 'data-testid': 'dialog' }, 'upload');
  }
  return {
    ...actual,
    VIEWS: views,
    ...actual.viewTable(views),
    DIALOGS: { ...actual.DIALOGS, upload: SetterOnlyDialog },
    SETUP: {
      SetupWizard: () => h('p', { 'data-testid': 'screen' }, `setup:${useProbe().setupStep}`),
    },
  };
});

const CLASS_A = { id: 'ca', name: '三年级二班', number: '3021', subject: '数学', joinedAt: null };
const CLASS_B = { id: 'cb', name: '四年级一班', number: '4011', subject: '数学', joinedAt: null };
const TEACHER = { id: 't1', teacherNumber: 'T001', name: '王老师', subject: '数学' };
const BOUND = { ...CLASS_A, teacherCount: 2, cacheLimit: 20 };
const SECRETS = { joinPassword: 'join-1234', adminPassword: 'admin-5678', recoveryCode: 'RC-0000-1111' };

const teacherRuntime = (fields = {}) =>
  createFakeRuntime({
    mode: 'teacher',
    authenticated: true,
    classes: [CLASS_A, CLASS_B],
    files: [],
    profile: TEACHER,
    ...fields,
  });
const classroomRuntime = (fields = {}) =>
  createFakeRuntime({
    mode: 'classroom',
    authenticated: true,
    classroom: BOUND,
    classes: [CLASS_A],
    files: [],
    ...fields,
  });

function renderApp(runtime, { search = '', pageLoad } = {}) {
  window.history.replaceState(null, '', `/${search}`);
  const native = createFakeNative();
  const result = render(
    createElement(AppErrorBoundary, null, createElement(App, { runtime, native, ...(pageLoad ? { pageLoad } : {}) })),
  );
  return { ...result, native };
}

const shown = () => screen.getByTestId('screen').textContent;
const stored = (key) => JSON.parse(localStorage.getItem(key));
const allStorage = () => Object.fromEntries(Object.keys(localStorage).map((key) => [key, localStorage.getItem(key)]));

beforeEach(() => {
  probe.app = null;
  probe.contexts = null;
  probe.setterRenders = 0;
  probe.setterActions = null;
  probe.setterScreenRenders = 0;
  probe.renders = 0;
  probe.throwIn = null;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  window.history.replaceState(null, '', '/');
});

describe('first screen', () => {
  it.each([
    ['an authenticated teacher', () => teacherRuntime(), '', 'teacher:teacher'],
    ['an authenticated classroom', () => classroomRuntime(), '', 'classroom:library'],
    [
      'a teacher without identity: the sign-in, not the mode choice',
      () => createFakeRuntime({ mode: 'teacher', authenticated: false }),
      '',
      'setup:teacher-auth',
    ],
    [
      'a classroom without identity',
      () => createFakeRuntime({ mode: 'classroom', authenticated: false }),
      '',
      'setup:mode',
    ],
    ['the setup query, even when authenticated', () => classroomRuntime(), '?screen=setup', 'setup:mode'],
    ['view=calls for a teacher', () => teacherRuntime(), '?view=calls', 'teacher:calls'],
    ['view=calls ignored for the classroom', () => classroomRuntime(), '?view=calls', 'classroom:library'],
    ['view=management for the classroom', () => classroomRuntime(), '?view=management', 'classroom:management'],
    ['view=management ignored for a teacher', () => teacherRuntime(), '?view=management', 'teacher:teacher'],
  ])('%s', (_name, makeRuntime, search, expected) => {
    renderApp(makeRuntime(), { search });
    expect(shown()).toBe(expected);
  });

  it('takes the role from storage when the runtime has none, and the sidebar shows it', () => {
    renderApp(createFakeRuntime({ authenticated: false }), { pageLoad: { mode: 'teacher', classroom: null } });
    expect(shown()).toBe('setup:teacher-auth');
    expect(probe.app.mode).toBe('teacher');
  });

  it('shows the teacher frame with the classes of the runtime', () => {
    renderApp(teacherRuntime());
    expect(screen.getByText('教师工作台')).toBeTruthy();
    expect(screen.getByText(CLASS_A.name, { selector: '.nav-item-label' })).toBeTruthy();
    expect(probe.app.activeClassId).toBe('ca');
  });
});

describe('persistence', () => {
  it('writes files, classes and profile, and the classroom without its secrets', async () => {
    renderApp(classroomRuntime({ files: [{ id: 'p1', classIds: ['ca'], status: 'ready' }] }));
    expect(stored('vq-files')).toEqual([{ id: 'p1', classIds: ['ca'], status: 'ready' }]);
    expect(stored('vq-classes')).toEqual([CLASS_A]);
    expect(stored('vq-classroom')).toEqual(BOUND);

    act(() => probe.app.setClassroom({ ...BOUND, name: '三年级二班（新）', teachers: [], ...SECRETS }));
    expect(stored('vq-classroom')).toEqual({ ...BOUND, name: '三年级二班（新）', teachers: [] });
    for (const secret of Object.values(SECRETS)) expect(localStorage.getItem('vq-classroom')).not.toContain(secret);
    // In memory the screens still have them.
    expect(probe.app.classroom).toMatchObject(SECRETS);

    act(() => probe.app.setClasses([CLASS_B]));
    act(() => probe.app.setProfile({ ...TEACHER, name: '李老师' }));
    expect(stored('vq-classes')).toEqual([CLASS_B]);
    expect(stored('vq-profile')).toMatchObject({ name: '李老师' });
  });

  it('never takes the secrets from a stored classroom', () => {
    localStorage.setItem('vq-classroom', JSON.stringify({ ...BOUND, ...SECRETS }));
    renderApp(classroomRuntime({ classroom: undefined }));
    expect(probe.app.classroom).toEqual(BOUND);
  });

  it('writes no classroom while none is bound, and ignores failing writes', () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    renderApp(teacherRuntime());
    expect(shown()).toBe('teacher:teacher');
    expect(setItem.mock.calls.map(([key]) => key)).not.toContain('vq-classroom');
  });

  it('finishSetup switches the runtime, stores the mode and opens the first view', () => {
    const runtime = createFakeRuntime({ authenticated: false });
    const use = vi.spyOn(runtime, 'use');
    renderApp(runtime);
    expect(shown()).toBe('setup:mode');
    act(() => probe.app.finishSetup('teacher'));
    expect(use).toHaveBeenCalledWith('teacher');
    expect(localStorage.getItem('vq-mode')).toBe('"teacher"');
    expect(shown()).toBe('teacher:teacher');
    expect(() => probe.app.finishSetup('admin')).toThrow();
  });
});

describe('stored records with a field of another type', () => {
  const bad = { text: '坏' };
  it.each([
    ['classes', 'vq-classes', [CLASS_B, { id: 'cx', name: bad }], teacherRuntime, { classes: [] }],
    ['files', 'vq-files', [{ id: 'p1', classIds: ['ca'], title: bad }], teacherRuntime, { files: [] }],
    ['profile', 'vq-profile', { ...TEACHER, subject: bad }, teacherRuntime, { profile: { id: 'teacher-local' } }],
    ['classroom', 'vq-classroom', { ...BOUND, name: bad }, classroomRuntime, { classroom: null }],
  ])(
    '%s: neither the stored value nor the runtime\u2019s copy of it is used at start',
    (member, key, value, makeRuntime, expected) => {
      localStorage.setItem(key, JSON.stringify(value));
      // First only storage holds it; then also the runtime, which read it when the service could not be reached.
      for (const fromRuntime of [undefined, value]) {
        renderApp(makeRuntime({ [member]: fromRuntime }));
        expect(screen.queryByText('页面暂时无法显示')).toBeNull();
        expect(probe.app).toMatchObject(expected);
        cleanup();
      }
    },
  );
});

describe('storage events from other windows', () => {
  const fire = (key, newValue) => act(() => window.dispatchEvent(new StorageEvent('storage', { key, newValue })));

  it.each([
    ['classes of the wrong type', 'vq-classes', '{"id":"cx"}'],
    ['classes holding a non-record', 'vq-classes', '[{"id":"cx"},"x"]'],
    ['unparsable classes', 'vq-classes', '[{'],
    ['a removed key', 'vq-classes', null],
    ['a profile that is a list', 'vq-profile', '[]'],
    ['a classroom of another class', 'vq-classroom', JSON.stringify({ ...BOUND, id: 'other', name: '别的班' })],
    ['a classroom that is text', 'vq-classroom', '"ca"'],
    [
      'classes with a name that is no text',
      'vq-classes',
      JSON.stringify([CLASS_B, { id: 'cx', name: { text: '坏' } }]),
    ],
    ['a profile with a name that is no text', 'vq-profile', JSON.stringify({ ...TEACHER, name: ['赵老师'] })],
    [
      'the same classroom with a number that is no text',
      'vq-classroom',
      JSON.stringify({ ...BOUND, number: { n: 1 } }),
    ],
  ])('ignores %s', (_name, key, value) => {
    renderApp(classroomRuntime());
    const before = probe.app;
    fire(key, value);
    expect(probe.app.classes).toBe(before.classes);
    expect(probe.app.profile).toBe(before.profile);
    expect(probe.app.classroom).toBe(before.classroom);
  });

  it('takes classes, profile and the same classroom (without its secrets)', () => {
    renderApp(classroomRuntime());
    fire('vq-classes', JSON.stringify([CLASS_B]));
    fire('vq-profile', JSON.stringify({ ...TEACHER, name: '赵老师' }));
    fire('vq-classroom', JSON.stringify({ ...BOUND, name: '改名后的班', ...SECRETS }));
    expect(probe.app.classes).toEqual([CLASS_B]);
    expect(probe.app.profile.name).toBe('赵老师');
    expect(probe.app.classroom).toEqual({ ...BOUND, name: '改名后的班' });
  });
});

describe('notices', () => {
  it('keeps the second of two notices 3 s apart for 4.8 s from when it was raised', () => {
    vi.useFakeTimers();
    renderApp(teacherRuntime());
    // The same text twice: the second notice is a new one all the same.
    act(() => probe.app.notify('已发送呼叫'));
    act(() => vi.advanceTimersByTime(3000));
    act(() => probe.app.notify('已发送呼叫'));
    act(() => vi.advanceTimersByTime(4799));
    expect(screen.getByText('已发送呼叫')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('已发送呼叫')).toBeNull();
  });

  it('gives two notices raised in the same millisecond different keys', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useToast());
    act(() => result.current.notify('甲'));
    const first = result.current.toast.key;
    act(() => result.current.notify('甲'));
    expect(result.current.toast.key).not.toBe(first);
    expect(result.current.toast.message).toBe('甲');
  });

  it('does not hand the screens a new context for a notice or a dialog', () => {
    renderApp(teacherRuntime());
    const before = probe.contexts;
    act(() => before.actions.notify('已复制'));
    act(() => before.actions.showModal('help'));
    expect(screen.getByText('已复制')).toBeTruthy();
    for (const name of Object.keys(before)) expect(probe.contexts[name], name).toBe(before[name]);
  });
});

describe('the contexts', () => {
  it('have every member', async () => {
    renderApp(classroomRuntime());
    const { services, actions, session, workspace, areas, syncStatus } = probe.contexts;
    expect(Object.keys(services).sort()).toEqual(['api', 'native', 'runtime']);
    expect(Object.keys(actions).sort()).toEqual([...ACTION_NAMES].sort());
    for (const name of ACTION_NAMES) expect(actions[name], name).toBeTypeOf('function');
    expect(Object.keys(session).sort()).toEqual(['activeTool', 'mode', 'online', 'setupStep', 'view']);
    expect(Object.keys(workspace.getSnapshot()).sort()).toEqual([
      'activeClassId',
      'cacheEntries',
      'classes',
      'classroom',
      'files',
      'profile',
    ]);
    expect(Object.keys(areas).sort()).toEqual(['plugins', 'receiver', 'school', 'subjects', 'updates']);
    expect(Object.keys(syncStatus).sort()).toEqual(['connection', 'doSync', 'lastSync', 'syncing']);
  });

  it('a component that only sets things is not drawn again when the workspace changes, by itself or by a sync', async () => {
    const teacherBootstrap = vi.fn(async () => ({
      teacher: { id: TEACHER.id, displayName: TEACHER.name, teacherNumber: TEACHER.teacherNumber },
      classes: [CLASS_A, CLASS_B, { ...CLASS_B, id: 'cc', name: '五年级三班' }],
      groups: [],
      cursor: 'e-3',
    }));
    renderApp(
      createFakeRuntime(
        { mode: 'teacher', authenticated: true, classes: [CLASS_A, CLASS_B], files: [], profile: TEACHER },
        { api: { teacherBootstrap } },
      ),
    );
    act(() => probe.contexts.actions.showModal('upload'));
    expect(screen.getByTestId('dialog').textContent).toBe('upload');
    const drawn = probe.setterRenders;
    const actions = probe.setterActions;
    act(() => actions.setFiles([{ id: 'p1', classIds: ['ca'], status: 'ready' }]));
    act(() => actions.setProfile((current) => ({ ...current, name: '李老师' })));
    act(() => actions.setCacheEntries([{ versionId: 'v1' }]));
    await act(() => actions.refreshRemote({ full: true, force: true }));
    // The sync landed (the sidebar lists the new class); the setter-only dialog was left alone.
    expect(teacherBootstrap).toHaveBeenCalled();
    expect(screen.getByText('五年级三班', { selector: '.nav-item-label' })).toBeTruthy();
    expect(probe.setterRenders).toBe(drawn);
    expect(probe.setterActions).toBe(actions);
  });

  it('a screen that only sets things is not drawn again when the workspace changes', () => {
    renderApp(teacherRuntime(), { search: '?view=tools' });
    expect(shown()).toBe('teacher:tools');
    const drawn = probe.setterScreenRenders;
    const actions = probe.screenActions;
    act(() => actions.setFiles([{ id: 'p1', classIds: ['ca'], status: 'ready' }]));
    act(() => actions.setClasses([CLASS_A, CLASS_B, { ...CLASS_B, id: 'cc', name: '五年级三班' }]));
    act(() => actions.setProfile((current) => ({ ...current, name: '李老师' })));
    act(() => actions.setCacheEntries([{ versionId: 'v1' }]));
    // The frame shows the change; the screen was left alone.
    expect(screen.getByText('五年级三班', { selector: '.nav-item-label' })).toBeTruthy();
    expect(probe.setterScreenRenders).toBe(drawn);
    expect(probe.screenActions).toBe(actions);
  });

  it('the actions stay one object while the workspace, the session and the areas change', async () => {
    renderApp(teacherRuntime());
    const { actions, workspace } = probe.contexts;
    act(() => actions.setClasses([CLASS_B]));
    act(() => actions.setView('calls'));
    act(() => workspace.setFiles([{ id: 'p1', classIds: ['cb'] }]));
    expect(probe.app).toMatchObject({ classes: [CLASS_B], view: 'calls', files: [{ id: 'p1', classIds: ['cb'] }] });
    expect(probe.contexts.actions).toBe(actions);
    expect(probe.contexts.workspace).toBe(workspace);
  });

  it.each([
    [
      'a teacher not signed in',
      'vq-subjects-v1:local',
      () => createFakeRuntime({ mode: 'teacher', authenticated: false }),
    ],
    ['the classroom', 'vq-subjects-v1:local', () => classroomRuntime()],
    ['a signed-in teacher', 'vq-subjects-v1:t1', () => teacherRuntime()],
  ])('keeps the custom subjects of %s under %s', async (_name, key, makeRuntime) => {
    const restoreLocks = installFakeLocks();
    try {
      renderApp(makeRuntime());
      await act(() => probe.app.subjects.create('物理'));
      expect(Object.keys(localStorage).filter((name) => name.startsWith('vq-subjects-v1:'))).toEqual([key]);
    } finally {
      restoreLocks();
    }
  });

  it('signs a teacher out into the sign-in with an empty workspace', async () => {
    const runtime = teacherRuntime({ files: [{ id: 'p1', classIds: ['ca'] }] });
    const logout = vi.spyOn(runtime, 'logoutTeacher').mockResolvedValue(undefined);
    renderApp(runtime);
    await act(() => probe.app.logoutTeacher({ purgeAccountData: true }));
    expect(logout).toHaveBeenCalledWith({ purgeAccountData: true });
    expect(shown()).toBe('setup:teacher-auth');
    expect(probe.app).toMatchObject({ classes: [], files: [], activeClassId: '', mode: 'teacher', view: 'teacher' });
    expect(probe.app.profile.id).toBe('');
  });
});

describe('a screen that throws', () => {
  it('shows the fatal screen and leaves storage as it was', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem('vq-files', '[{"id":"old"}]');
    localStorage.setItem('vq-classroom', JSON.stringify({ id: 'ca', name: '旧名字' }));
    localStorage.setItem('vq-mode', '"classroom"');
    const before = allStorage();
    probe.throwIn = 'classroom:library';
    renderApp(classroomRuntime({ files: [{ id: 'new', classIds: ['ca'] }] }));
    expect(screen.getByRole('heading', { name: '页面暂时无法显示' })).toBeTruthy();
    expect(screen.getByText('画面绘制出错')).toBeTruthy();
    expect(allStorage()).toEqual(before);
    expect(error.mock.calls.some(([first]) => first === '应用渲染失败')).toBe(true);
  });
});
