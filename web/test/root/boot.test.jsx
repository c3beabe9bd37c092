import { act, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SETUP, SLOTS, VIEWS } from '../../src/root/views.jsx';
import { STORAGE_KEYS } from '../../src/client/workspace.js';
import { deferred, fakeBridge } from '../support.js';

const failing = vi.hoisted(() => ({ error: null }));

vi.mock('../../src/client/runtime.js', async (importOriginal) => {
  const actual = await importOriginal();
  return {
    ...actual,
    bootstrapRuntime: (options) => (failing.error ? Promise.reject(failing.error) : actual.bootstrapRuntime(options)),
  };
});

const { boot } = await import('../../src/root/boot.jsx');

let root = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  failing.error = null;
  document.body.innerHTML = '';
});

function container() {
  const element = document.createElement('div');
  element.id = 'root';
  document.body.append(element);
  return element;
}

describe('boot', () => {
  it.each([
    ['the role of the last run: its home screen', 'classroom', ['library', 'FavoriteToolsNav', 'IncomingCallBanner']],
    ['no role stored: nothing, the identity decides', null, []],
  ])('loads, while the device identity is read, %s', async (_, stored, expected) => {
    if (stored) localStorage.setItem(STORAGE_KEYS.mode, JSON.stringify(stored));
    const parts = { ...Object.fromEntries(VIEWS.map((row) => [row.id, row.screen])), setup: SETUP.SetupWizard, ...SLOTS };
    const spies = Object.entries(parts).map(([name, part]) => [name, vi.spyOn(part, 'preload').mockResolvedValue(null)]);
    fakeBridge({ load_device_identity: () => deferred().promise });
    // The loads start before the identity is asked for, which never answers here.
    boot(container());
    expect(spies.filter(([, spy]) => spy.mock.calls.length > 0).map(([name]) => name).sort()).toEqual([...expected].sort());
  });

  it('starts the runtime and shows the first-run setup on a new device', async () => {
    const bridge = fakeBridge({
      load_device_identity: () => ({
        deviceId: 'dev-1',
        classroomDeviceId: '',
        deviceName: 'pc',
        hasLegacyTeacherToken: false,
        hasTeacherSession: false,
        hasClassroomIdentity: false,
      }),
    });
    await act(async () => {
      root = await boot(container());
    });
    expect(bridge.invocations.map((call) => call.name)).toEqual(['load_device_identity']);
    await waitFor(() => expect(document.querySelector('#root').textContent).not.toBe(''));
    expect(screen.queryByText('页面暂时无法显示')).toBeNull();
    expect(document.querySelector('.app-shell')).toBeNull();
  });

  it('shows the fatal screen with the failure when the boot itself fails', async () => {
    failing.error = new Error('运行环境初始化失败');
    await act(async () => {
      root = await boot(container());
    });
    expect(screen.getByRole('heading', { name: '页面暂时无法显示' })).toBeTruthy();
    expect(screen.getByText('运行环境初始化失败')).toBeTruthy();
  });
});
