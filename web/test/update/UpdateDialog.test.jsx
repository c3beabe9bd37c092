import { act, cleanup, renderHook, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { Sidebar } from '../../src/frame/Sidebar.jsx';
import { UPDATE_STATUS_TEXTS } from '../../src/update/texts.js';
import { UpdateDialog } from '../../src/update/UpdateDialog.jsx';
import { useUpdates } from '../../src/update/useUpdates.js';
import { renderWithServices } from '../render.jsx';
import { installFakePlugin, updateAnswer } from './fakePlugin.js';

vi.mock('../../src/root/views.jsx', async () => (await import('../frame/stubs.jsx')).stubTables());

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const MB = 1024 * 1024;
const RELEASE = { version: '1.8.2', notes: '第一行\n第二行 <script>alert(1)</script>', date: null, size: 2.5 * MB };

function stateOf(patch = {}) {
  return {
    kind: 'desktop',
    currentVersion: '1.8.1',
    status: 'idle',
    message: '',
    preferences: { autoCheck: true, autoDownload: true, autoInstall: true },
    release: null,
    progress: null,
    checkedAt: null,
    ...patch,
  };
}

function renderDialog(patch, { error = '' } = {}) {
  const action = vi.fn(async () => undefined);
  const onClose = vi.fn();
  const updates = { state: stateOf(patch), error, action, canCancel: false, hasUpdate: false };
  renderWithServices(<UpdateDialog onClose={onClose} />, { app: { updates } });
  const dialog = screen.getByRole('dialog', { name: '软件更新' });
  return { action, onClose, dialog, status: within(dialog).getByRole('status') };
}

const footerButtons = (dialog) =>
  [...dialog.querySelectorAll('.modal-footer button')].map((button) => ({
    text: button.textContent,
    disabled: button.disabled,
  }));

describe('UpdateDialog', () => {
  it('shows the running version and the Windows edition', () => {
    const { dialog } = renderDialog();
    expect(dialog.querySelector('.update-version').textContent).toBe('当前版本 1.8.1 Linux 桌面版');
    expect(within(dialog).getByText('1.8.1').tagName).toBe('STRONG');
  });

  it.each(Object.entries(UPDATE_STATUS_TEXTS))('status %s reads "%s"', (status, text) => {
    const { status: block } = renderDialog({
      status,
      progress: status === 'downloading' ? { percent: 3, transferred: 0, total: 0, bytesPerSecond: 0 } : null,
    });
    expect(within(block).getByText(text)).toBeTruthy();
  });

  it('an unknown status reads "等待更新"', () => {
    expect(within(renderDialog({ status: 'paused' }).status).getByText('等待更新')).toBeTruthy();
  });

  it.each([
    [
      'idle',
      {},
      [
        { text: '关闭', disabled: false },
        { text: '检查更新', disabled: false },
      ],
      'check',
    ],
    [
      'error without a release',
      { status: 'error', message: '更新未完成，请重试；若仍失败，请联系软件维护者。' },
      [
        { text: '关闭', disabled: false },
        { text: '重试', disabled: false },
      ],
      'check',
    ],
    [
      'checking',
      { status: 'checking' },
      [
        { text: '关闭', disabled: false },
        { text: '检查更新', disabled: true },
      ],
      null,
    ],
    [
      'installing',
      { status: 'installing' },
      [
        { text: '关闭', disabled: false },
        { text: '检查更新', disabled: true },
      ],
      null,
    ],
    [
      'unsupported',
      { status: 'unsupported' },
      [
        { text: '关闭', disabled: false },
        { text: '检查更新', disabled: true },
      ],
      null,
    ],
    [
      'available',
      { status: 'available', release: RELEASE },
      [
        { text: '稍后', disabled: false },
        { text: '下载更新', disabled: false },
      ],
      'download',
    ],
    [
      'error with a release',
      { status: 'error', release: RELEASE },
      [
        { text: '关闭', disabled: false },
        { text: '重新下载', disabled: false },
      ],
      'download',
    ],
    [
      'downloaded',
      { status: 'downloaded', release: RELEASE },
      [
        { text: '稍后', disabled: false },
        { text: '重启并更新', disabled: false },
      ],
      'install',
    ],
    [
      'downloading',
      {
        status: 'downloading',
        release: RELEASE,
        progress: { percent: 40, transferred: MB, total: 2.5 * MB, bytesPerSecond: MB / 2 },
      },
      [
        { text: '关闭', disabled: false },
        { text: '后台下载中', disabled: true },
      ],
      null,
    ],
  ])('%s: footer and primary action', async (_, patch, buttons, actionName) => {
    const { dialog, action, onClose } = renderDialog(patch);
    expect(footerButtons(dialog)).toEqual(buttons);
    const user = userEvent.setup();
    const [secondary, primary] = dialog.querySelectorAll('.modal-footer button');
    await user.click(secondary);
    expect(onClose).toHaveBeenCalled();
    if (actionName) {
      await user.click(primary);
      expect(action).toHaveBeenCalledWith(actionName);
    }
  });

  it('shows the download progress with sizes and speed', () => {
    const { dialog } = renderDialog({
      status: 'downloading',
      release: RELEASE,
      progress: { percent: 42.9, transferred: 1.05 * MB, total: 2.5 * MB, bytesPerSecond: 0.5 * MB },
    });
    const bar = within(dialog).getByRole('progressbar', { name: '更新下载进度' });
    expect(bar.getAttribute('max')).toBe('100');
    expect(within(dialog).getByText('42% · 1.1 MB / 2.5 MB')).toBeTruthy();
    expect(within(dialog).getByText('0.5 MB/s')).toBeTruthy();
  });

  it('at 100 % reads "正在校验安装包…" with a disabled "校验中"; unknown sizes show "—"', () => {
    const { dialog, status } = renderDialog({
      status: 'downloading',
      progress: { percent: 100, transferred: 300, total: 0, bytesPerSecond: 0 },
    });
    expect(within(status).getByText('正在校验安装包…')).toBeTruthy();
    expect(footerButtons(dialog)[1]).toEqual({ text: '校验中', disabled: true });
    expect(within(dialog).getByText('100% · 0.0 MB / —')).toBeTruthy();
    expect(within(dialog).getByText('—/s')).toBeTruthy();
  });

  it.each([
    [true, '关闭软件时将自动安装，也可以立即更新。'],
    [false, '更新已准备好，可以立即安装或稍后处理。'],
  ])('downloaded with no message and automatic install %s', (autoInstall, text) => {
    const { status } = renderDialog({
      status: 'downloaded',
      preferences: { autoCheck: true, autoDownload: true, autoInstall },
    });
    expect(within(status).getByText(text)).toBeTruthy();
  });

  it('a message replaces the ready text', () => {
    const { status } = renderDialog({ status: 'downloaded', message: '有内容开始编辑，请保存后再更新。' });
    expect(status.textContent).toBe('新版本已准备好有内容开始编辑，请保存后再更新。');
  });

  it('shows the release with its size and its notes as plain text with line breaks', () => {
    const { dialog } = renderDialog({ status: 'available', release: RELEASE });
    expect(dialog.querySelector('.update-release-line').textContent).toBe('新版本 1.8.22.5 MB');
    const notes = dialog.querySelector('.update-notes');
    expect(notes.textContent).toBe(RELEASE.notes);
    expect(notes.querySelector('script')).toBeNull();
    cleanup();
    const noSize = renderDialog({ status: 'available', release: { ...RELEASE, size: 0 } }).dialog;
    expect(noSize.querySelector('.update-size')).toBeNull();
  });

  it('switches each option at once', async () => {
    const { dialog, action } = renderDialog({
      preferences: { autoCheck: true, autoDownload: false, autoInstall: true },
    });
    const user = userEvent.setup();
    expect(within(dialog).getByRole('checkbox', { name: '发现新版后自动下载' }).checked).toBe(false);
    await user.click(within(dialog).getByRole('checkbox', { name: '发现新版后自动下载' }));
    await user.click(within(dialog).getByRole('checkbox', { name: '关闭软件时自动安装' }));
    await user.click(within(dialog).getByRole('checkbox', { name: '自动检查更新' }));
    expect(action.mock.calls).toEqual([
      ['setPreferences', { autoDownload: true }],
      ['setPreferences', { autoInstall: false }],
      ['setPreferences', { autoCheck: false }],
    ]);
  });

  it('shows the note, the last check in 24-hour zh-CN time and the hook error', () => {
    const at = new Date(2026, 2, 2, 21, 5, 9).getTime();
    const { dialog } = renderDialog({ checkedAt: at }, { error: '操作未完成，请重试。' });
    expect(within(dialog).getByText('安装包会先验证签名；自动安装不会在编辑、上传或课件下载过程中启动。')).toBeTruthy();
    expect(dialog.querySelector('.update-checked').textContent).toBe(
      `上次检查：${new Date(at).toLocaleString('zh-CN', { hour12: false })}`,
    );
    expect(dialog.querySelector('.update-checked').textContent).toContain('21:05:09');
    expect(within(dialog).getByRole('alert').textContent).toBe('操作未完成，请重试。');
  });
});

describe('the update through the hook, the sidebar and the dialog', () => {
  let plugin;
  beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    plugin = installFakePlugin();
  });

  function UpdateCorner({ app }) {
    return (
      <>
        <Sidebar
          mode="teacher"
          profile={app.profile}
          showModal={app.showModal}
          cacheEntries={[]}
          hasUpdate={app.updates.hasUpdate}
        />
        <UpdateDialog onClose={() => {}} />
      </>
    );
  }

  it('with automatic download off a found update stays "available", the sidebar says "有更新", the option downloads at once', async () => {
    localStorage.setItem('vq-desktop-update-preferences', JSON.stringify({ autoDownload: false }));
    plugin.check.mockResolvedValue(updateAnswer({ size: 3 * MB }));
    const hook = renderHook(() => useUpdates(false));
    const draw = () =>
      renderWithServices((app) => <UpdateCorner app={app} />, { app: { updates: hook.result.current } });
    let view = draw();
    expect(view.container.querySelector('.version-update-state').textContent).toBe('检查更新');
    view.unmount();

    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(hook.result.current.state.status).toBe('available');
    view = draw();
    expect(view.container.querySelector('.version-update-state').textContent).toBe('有更新');
    const dialog = screen.getByRole('dialog', { name: '软件更新' });
    expect(within(dialog).getByRole('status').textContent).toBe('发现新版本');
    expect(plugin.download).not.toHaveBeenCalled();

    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await user.click(within(dialog).getByRole('checkbox', { name: '发现新版后自动下载' }));
    expect(plugin.download).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(hook.result.current.state.status).toBe('downloaded');
  });
});
