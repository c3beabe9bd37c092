import { act, cleanup, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { ServicesContext, SessionContext, useSession } from '../../src/frame/context.js';
import { AppShell } from '../../src/root/AppShell.jsx';
import { DIALOGS, SLOTS } from '../../src/root/views.jsx';
import { renderWithServices } from '../render.jsx';

vi.mock('../../src/root/views.jsx', async () => (await import('../frame/stubs.jsx')).stubTables());

afterEach(() => {
  cleanup();
  SLOTS.IncomingCallBanner = null;
  for (const type of Object.keys(DIALOGS)) DIALOGS[type] = null;
});

const CLASSES = [
  { id: 'c1', name: '高一（1）班', number: '100001' },
  { id: 'c2', name: '高一（2）班', number: '100002' },
];
const CLASSROOM = { id: 'c1', name: '高一（1）班', number: '100001', cacheLimit: 20 };

/**
 * The frame inside the page's contexts, started from one fake app (`state`: session and workspace fields
 * such as mode, view, setupStep, online, classes, activeClassId, classroom), with the root's own props
 * (`props`: modal, setModal, toast, setToast). `rerenderShell` changes those props only; the setters and
 * `workspace` (in act) change the stores and the session, as the root's do.
 */
function renderShell(state = {}, props = {}) {
  const mode = state.mode ?? 'teacher';
  let given = { modal: null, setModal: vi.fn(), toast: null, setToast: vi.fn(), ...props };
  const result = renderWithServices(<AppShell {...given} />, {
    app: {
      mode,
      view: mode === 'teacher' ? 'teacher' : 'library',
      classes: CLASSES,
      activeClassId: 'c1',
      classroom: mode === 'classroom' ? CLASSROOM : null,
      ...state,
    },
  });
  // Re-render inside the same providers, so only what the frame itself changes is remounted.
  const rerenderShell = (more) => {
    given = { ...given, ...more };
    result.rerender(
      <ServicesContext.Provider value={result.services}>
        <AppShell {...given} />
      </ServicesContext.Provider>,
    );
  };
  return { ...result, props: () => given, rerenderShell };
}

const shownScreen = () => screen.getByTestId('screen');

describe('AppShell during setup', () => {
  it('shows only the setup wizard, and still the toast', () => {
    SLOTS.IncomingCallBanner = () => <div>来电横幅</div>;
    renderShell({ mode: 'classroom', setupStep: 'mode', online: false }, { toast: { message: '已保存', key: 1 } });
    expect(shownScreen().dataset.screen).toBe('setup');
    expect(screen.queryByRole('navigation')).toBeNull();
    expect(screen.queryByRole('banner')).toBeNull();
    expect(screen.queryByText(/当前网络不可用/)).toBeNull();
    expect(screen.queryByText('来电横幅')).toBeNull();
    expect(screen.getByRole('status').textContent).toContain('已保存');
  });
});

describe('AppShell after setup', () => {
  // The session's setup step as the root holds it, changed by re-rendering with another.
  function Shell({ step }) {
    const session = useSession();
    return (
      <SessionContext.Provider value={{ ...session, setupStep: step }}>
        <AppShell modal={null} setModal={vi.fn()} toast={null} setToast={vi.fn()} />
      </SessionContext.Provider>
    );
  }

  it.each([
    ['teacher', '班级课件'],
    ['classroom', '课件库'],
  ])('the %s frame that follows the setup has the focus on the entry of its view', (mode, entry) => {
    const { rerender, services } = renderWithServices(<Shell step="mode" />, {
      app: {
        mode,
        view: mode === 'teacher' ? 'teacher' : 'library',
        classes: CLASSES,
        activeClassId: 'c1',
        classroom: mode === 'classroom' ? CLASSROOM : null,
      },
    });
    rerender(
      <ServicesContext.Provider value={services}>
        <Shell step={null} />
      </ServicesContext.Provider>,
    );
    const focused = document.activeElement;
    expect(focused.getAttribute('aria-current')).toBe('page');
    expect(focused.textContent).toContain(entry);
  });

  it('a frame drawn without a setup before it leaves the focus alone', () => {
    renderShell();
    expect(document.activeElement).toBe(document.body);
  });
});

describe('AppShell screens', () => {
  it.each([
    ['teacher', 'teacher', 'teacher'],
    ['teacher', 'students', 'students'],
    ['teacher', 'calls', 'calls'],
    ['teacher', 'settings', 'settings'],
    ['teacher', 'tools', 'teacher-tools'],
    ['teacher', 'nowhere', 'teacher'],
    ['classroom', 'library', 'library'],
    ['classroom', 'notices', 'notices'],
    ['classroom', 'downloads', 'downloads'],
    ['classroom', 'management', 'management'],
    ['classroom', 'tools', 'classroom-tools'],
    ['classroom', 'constructor', 'teacher'],
    // The view decides, not the role.
    ['teacher', 'library', 'library'],
    ['teacher', 'management', 'management'],
    ['classroom', 'settings', 'settings'],
    ['classroom', 'students', 'students'],
    ['classroom', 'teacher', 'teacher'],
  ])('in the %s role the view %s shows the %s screen', (mode, view, name) => {
    renderShell({ mode, view });
    expect(shownScreen().dataset.screen).toBe(name);
    expect(screen.getByTestId('screen-mode').textContent).toBe(mode);
  });

  it.each([['students'], ['calls']])('the %s screen starts afresh when the active class changes', (view) => {
    const { rerenderShell, workspace } = renderShell({ view });
    const first = shownScreen().dataset.mount;
    rerenderShell({ toast: { message: '无关变化', key: 5 } });
    expect(shownScreen().dataset.mount).toBe(first);
    act(() => workspace.setActiveClassId('c2'));
    expect(shownScreen().dataset.mount).not.toBe(first);
  });

  it('keeps the courseware screen when the active class changes', () => {
    const { workspace } = renderShell({ view: 'teacher' });
    const first = shownScreen().dataset.mount;
    act(() => workspace.setActiveClassId('c2'));
    expect(shownScreen().dataset.mount).toBe(first);
    expect(screen.getByText('班级号 100002')).toBeTruthy();
  });

  it('switching class on the students view keeps the view: the sidebar asks for the class only', async () => {
    const { app } = renderShell({ view: 'students' });
    await userEvent.click(screen.getByRole('button', { name: '高一（2）班' }));
    expect(app.setActiveClassId).toHaveBeenCalledWith('c2');
    expect(app.setView).not.toHaveBeenCalled();
    expect(app.activeClassId).toBe('c2');
    expect(shownScreen().dataset.screen).toBe('students');
  });

  it.each([
    [false, true],
    [true, false],
  ])('online %s: offline banner shown %s', (online, shown) => {
    renderShell({ online });
    const banner = screen.queryByText('当前网络不可用，已下载课件仍可正常打开。下载将在网络恢复后自动继续。');
    expect(banner !== null).toBe(shown);
    if (shown) expect(within(screen.getByRole('main')).getByText(/当前网络不可用/)).toBe(banner);
  });

  it.each([
    ['teacher', 'calls'],
    ['classroom', 'notices'],
  ])('in the %s role the bell leads to the %s view', async (mode, view) => {
    const { app } = renderShell({ mode });
    await userEvent.click(screen.getByRole('button', { name: '消息通知' }));
    expect(app.setView).toHaveBeenCalledWith(view);
    expect(shownScreen().dataset.screen).toBe(view);
  });

  it.each([
    ['the classroom with its call receiver', { mode: 'classroom', receiver: { activeCall: null } }, true],
    ['the classroom before its call receiver runs', { mode: 'classroom' }, false],
    ['the teacher', { mode: 'teacher', receiver: { activeCall: null } }, false],
  ])('the incoming-call banner: %s, shown %s', (_, state, shown) => {
    SLOTS.IncomingCallBanner = () => <div>来电横幅</div>;
    renderShell(state);
    expect(screen.queryByText('来电横幅') !== null).toBe(shown);
  });

  it('renders nothing for an empty incoming-call slot', () => {
    const { container } = renderShell({ mode: 'classroom' });
    expect(container.querySelectorAll('.app-shell')).toHaveLength(1);
    expect(container.children).toHaveLength(1);
  });
});

describe('AppShell toast', () => {
  it('shows the message, closes it, and draws a new toast as a new element', async () => {
    const { props, rerenderShell } = renderShell({}, { toast: { message: '课件已发布', key: 100 } });
    const first = screen.getByRole('status');
    expect(first.textContent).toBe('课件已发布');
    expect(first.querySelector('svg').getAttribute('width')).toBe('20');
    await userEvent.click(screen.getByRole('button', { name: '关闭提示' }));
    expect(props().setToast).toHaveBeenCalledWith(null);
    rerenderShell({ toast: { message: '课件已发布', key: 101 } });
    const second = screen.getByRole('status');
    expect(second.textContent).toBe('课件已发布');
    expect(second).not.toBe(first);
    rerenderShell({ toast: null });
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('AppShell dialogs', () => {
  it('shows the help dialog and closes it with 知道了', async () => {
    const { props } = renderShell({}, { modal: { type: 'help' } });
    const dialog = screen.getByRole('dialog', { name: '使用帮助' });
    const text = dialog.textContent;
    for (const part of [
      '教师提前发布，教室自动准备。上课时找到课件，点击「打开课件」即可。',
      '1. 教室创建班级',
      '获取唯一班级号',
      '2. 教师上传课件',
      '一次发布到多个班级',
      '3. 教室点击打开',
      '提前下载，离线可用',
      '课件、学生名单和课堂通告会通过同步服务在教师端与教室端之间更新。已下载课件断网后仍可打开。',
    ]) {
      expect(text).toContain(part);
    }
    await userEvent.click(within(dialog).getByRole('button', { name: '知道了' }));
    expect(props().setModal).toHaveBeenCalledWith(null);
  });

  it('shows the teacher identity', () => {
    renderShell({}, { modal: { type: 'identity' } });
    const dialog = screen.getByRole('dialog', { name: '当前教师身份' });
    expect(within(dialog).getByRole('heading', { level: 3, name: '王老师' })).toBeTruthy();
    expect(within(dialog).getByText('数学教师 · 已加入 2 个班级')).toBeTruthy();
    expect(within(dialog).queryByText(/此设备只服务当前班级/)).toBeNull();
  });

  it('shows the classroom identity and closes on Escape', async () => {
    const { props } = renderShell({ mode: 'classroom' }, { modal: { type: 'identity' } });
    const dialog = screen.getByRole('dialog', { name: '当前教室设备' });
    expect(within(dialog).getByRole('heading', { level: 3, name: '高一（1）班' })).toBeTruthy();
    expect(within(dialog).getByText('班级号 100001 · 固定绑定主设备')).toBeTruthy();
    expect(within(dialog).getByText('此设备只服务当前班级。管理班级信息需要验证教室管理密码。')).toBeTruthy();
    await userEvent.keyboard('{Escape}');
    expect(props().setModal).toHaveBeenCalledWith(null);
  });

  it('renders a plugged-in dialog with the payload and its close', async () => {
    DIALOGS.open = ({ payload, onClose }) => (
      <div role="dialog" aria-label="打开课件">
        {payload.title}
        <button onClick={onClose}>取消</button>
      </div>
    );
    const { props } = renderShell({}, { modal: { type: 'open', payload: { title: '函数' } } });
    expect(screen.getByRole('dialog', { name: '打开课件' }).textContent).toContain('函数');
    await userEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(props().setModal).toHaveBeenCalledWith(null);
  });

  it.each([['join'], ['unknown']])('a dialog "%s" that is not available yet shows a plain notice', async (type) => {
    const { props } = renderShell({}, { modal: { type } });
    const dialog = screen.getByRole('dialog', { name: '暂未开放' });
    expect(dialog.textContent).toContain('该功能暂未开放。');
    await userEvent.click(within(dialog).getByRole('button', { name: '知道了' }));
    expect(props().setModal).toHaveBeenCalledWith(null);
  });

  it('shows no dialog without a modal record', () => {
    renderShell({}, { modal: null });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
