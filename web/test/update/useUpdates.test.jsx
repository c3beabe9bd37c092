import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createUpdateClient } from '../../src/update/client.js';
import { useUpdates } from '../../src/update/useUpdates.js';
import { deferred } from '../support.js';
import { installFakePlugin, updateAnswer } from './fakePlugin.js';

let plugin;
beforeEach(() => {
  vi.useFakeTimers();
  plugin = installFakePlugin();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const elapse = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));

function renderUpdates(busy = false, options) {
  return renderHook(({ busy: flag }) => useUpdates(flag, options), { initialProps: { busy } });
}

describe('useUpdates', () => {
  it('starts the client: the first check 10 s later, hasUpdate once a release is offered', async () => {
    localStorage.setItem('vq-desktop-update-preferences', JSON.stringify({ autoDownload: false }));
    plugin.check.mockResolvedValue(updateAnswer());
    const { result } = renderUpdates();
    expect(result.current).toMatchObject({ state: { status: 'idle' }, error: '', canCancel: false, hasUpdate: false });
    await elapse(10_000);
    expect(result.current.state.status).toBe('available');
    expect(result.current.hasUpdate).toBe(true);
  });

  it('checks 3 s after the network returns when the last check failed', async () => {
    plugin.check.mockRejectedValue('failed to connect');
    const { result } = renderUpdates();
    await elapse(10_000);
    expect(result.current.state).toMatchObject({ status: 'error', message: '无法连接更新服务，将在网络恢复后重试。' });
    act(() => {
      window.dispatchEvent(new Event('online'));
    });
    await elapse(3_000);
    expect(plugin.check).toHaveBeenCalledTimes(2);
  });

  it('shows "unsupported" when the first state cannot be read', async () => {
    const create = () => {
      const client = createUpdateClient();
      client.getState = () => Promise.reject(new Error('no plug-in'));
      return client;
    };
    const { result } = renderUpdates(false, { create });
    await elapse(0);
    expect(result.current.state).toMatchObject({
      status: 'unsupported',
      message: '无法读取桌面更新状态，请重新启动软件。',
    });
  });

  it('turns action failures into the hook texts', async () => {
    const { result } = renderUpdates();
    await act(() => result.current.action('setPreferences', { autoCheck: 1 }));
    expect(result.current.error).toBe('设置未保存，请检查本机存储空间后重试。');
    await act(() => result.current.action('stop'));
    expect(result.current.error).toBe('操作未完成，请重试。');
    await act(() => result.current.action('setPreferences', { autoInstall: false }));
    expect(result.current.error).toBe('');
    expect(result.current.state.preferences.autoInstall).toBe(false);
  });

  it('refuses to install while busy', async () => {
    plugin.check.mockResolvedValue(updateAnswer());
    const { result, rerender } = renderUpdates(false);
    await act(() => result.current.action('check'));
    expect(result.current.state.status).toBe('downloaded');
    rerender({ busy: true });
    await act(() => result.current.action('install'));
    expect(result.current.error).toBe('操作未完成，请重试。');
    expect(plugin.message).not.toHaveBeenCalled();
    rerender({ busy: false });
    plugin.message.mockResolvedValue(false);
    await act(() => result.current.action('install'));
    expect(result.current.error).toBe('');
    expect(plugin.message).toHaveBeenCalledTimes(1);
  });
});

describe('the window close request', () => {
  async function downloaded(busy) {
    plugin.check.mockResolvedValue(updateAnswer());
    const view = renderUpdates(busy);
    await act(() => view.result.current.action('check'));
    expect(view.result.current.state.status).toBe('downloaded');
    return view;
  }

  it('installs a downloaded update when nothing is busy', async () => {
    await downloaded(false);
    expect(await plugin.requestClose()).toBe(1);
    expect(plugin.named('plugin:updater|install')).toHaveLength(1);
    expect(plugin.destroy).not.toHaveBeenCalled();
  });

  it('during a courseware download closes the window without installing', async () => {
    await downloaded(true);
    await plugin.requestClose();
    expect(plugin.install).not.toHaveBeenCalled();
    expect(plugin.named('plugin:window|destroy')).toEqual([{ name: 'plugin:window|destroy', args: {} }]);
  });

  it('closes the window when the installer does not start', async () => {
    plugin.install.mockRejectedValue('no installed layout');
    const { result } = await downloaded(false);
    await act(() => plugin.requestClose());
    expect(plugin.destroy).toHaveBeenCalledTimes(1);
    expect(result.current.state).toMatchObject({ status: 'downloaded', message: 'no installed layout' });
  });

  it('stops listening on teardown, also when the registration completes only afterwards', async () => {
    const registered = deferred();
    plugin.listen.mockReturnValue(registered.promise);
    const { unmount } = renderUpdates();
    unmount();
    await act(async () => registered.resolve());
    expect(plugin.listeners).toHaveLength(1);
    expect(plugin.listeners[0].removed).toBe(true);
    await plugin.requestClose();
    expect(plugin.destroy).not.toHaveBeenCalled();
  });

  it('a failed registration leaves the page working', async () => {
    plugin.bridge.listen.mockRejectedValueOnce('Command plugin:event|listen not allowed by ACL');
    const { result } = renderUpdates();
    await elapse(10_000);
    expect(result.current.state.status).toBe('latest');
  });
});
