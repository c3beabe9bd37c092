import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  APP_VERSION,
  CHECK_INTERVAL_MS,
  classifyUpdateError,
  createUpdateClient,
  ERROR_RETRY_MS,
  handleCloseRequest,
  manifestSize,
  PREFERENCES_KEY,
  preferencesOf,
  releaseInfoOf,
} from '../../src/update/client.js';
import { deferred } from '../support.js';
import { installFakePlugin, updateAnswer } from './fakePlugin.js';

const SIGNATURE = '安装包签名校验失败，已停止更新。请联系软件维护者。';
const DISK = '磁盘空间不足，请清理空间后重试。';
const NOT_FOUND = '更新文件暂不可用，请稍后重试。';
const NETWORK = '无法连接更新服务，将在网络恢复后重试。';
const OTHER = '更新未完成，请重试；若仍失败，请联系软件维护者。';

let plugin;
beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-02T09:00:00Z') });
  plugin = installFakePlugin();
});
afterEach(() => {
  vi.useRealTimers();
});

/** Lets the fake timers run `ms` and every promise that follows. */
const elapse = (ms) => vi.advanceTimersByTimeAsync(ms);

function startedClient(preferences) {
  if (preferences) localStorage.setItem(PREFERENCES_KEY, JSON.stringify(preferences));
  const client = createUpdateClient();
  const states = [];
  client.subscribe((state) => states.push(state));
  return { client, states };
}

/** A client whose update has been checked and downloaded. */
async function downloadedClient(preferences) {
  plugin.check.mockResolvedValue(updateAnswer());
  const made = startedClient(preferences);
  await made.client.check();
  expect(made.client.snapshot().status).toBe('downloaded');
  return made;
}

describe('classifyUpdateError', () => {
  it.each([
    ['minisign signature does not verify', SIGNATURE],
    ['the update signature failed, network was fine', SIGNATURE],
    ['Invalid Public Key', SIGNATURE],
    ['unknown archive format', SIGNATURE],
    ['No space left on device (os error 28)', DISK],
    ['写入失败：磁盘已满 (os error 112)', DISK],
    ['disk quota exceeded; 404', DISK],
    ['feed answered status code 404', NOT_FOUND],
    ['package Not Found', NOT_FOUND],
    ['operation timed out after 15000 ms', NETWORK],
    ['Timeout was reached', NETWORK],
    ['could not connect to 127.0.0.1:8444', NETWORK],
    ['DNS lookup failed', NETWORK],
    ['request failed', NETWORK],
    ['Command plugin:updater|check is not supported', OTHER],
    ['', OTHER],
  ])('%j → %s', (message, expected) => {
    expect(classifyUpdateError(message)).toBe(expected);
  });

  it('reads an error object by its message and anything else as text', () => {
    expect(classifyUpdateError(new Error('network is unreachable'))).toBe(NETWORK);
    expect(classifyUpdateError(404)).toBe(NOT_FOUND);
    expect(classifyUpdateError(null)).toBe(OTHER);
  });
});

describe('the release offered', () => {
  it('takes the notes without tags, cut to 12,000 characters', () => {
    const long = `<h1>版本说明</h1>${'新'.repeat(7000)}<br/>${'改'.repeat(8000)}`;
    const info = releaseInfoOf({ version: '1.8.2', notes: long, date: '', rawJson: {} });
    expect(info.notes).toHaveLength(12_000);
    expect(info.notes).toBe(`版本说明${'新'.repeat(7000)}${'改'.repeat(12_000 - 7004)}`);
    expect(info.date).toBeNull();
    expect(releaseInfoOf({ version: '2', notes: 'a <b>bold</b> and 3 < 4', rawJson: {} }).notes).toBe(
      'a bold and 3 < 4',
    );
  });

  it.each([
    ['the manifest size', { size: 900, platforms: { a: { size: 5 } } }, 900],
    [
      'the first platform with a numeric size',
      { platforms: { a: { url: 'x' }, b: { size: '7' }, c: { size: 42 }, d: { size: 9 } } },
      42,
    ],
    ['nothing numeric', { size: 'big', platforms: { a: {} } }, 0],
    ['no manifest', null, 0],
  ])('size from %s', (_, manifest, size) => {
    expect(manifestSize(manifest)).toBe(size);
  });

  it('keeps each preference on unless stored as exactly false', () => {
    expect(preferencesOf({ autoCheck: false, autoDownload: 'false', autoInstall: 0 })).toEqual({
      autoCheck: false,
      autoDownload: true,
      autoInstall: true,
    });
    expect(preferencesOf('garbage')).toEqual({ autoCheck: true, autoDownload: true, autoInstall: true });
  });
});

describe('the check schedule', () => {
  it('checks 10 s after start, then every 6 h, with the plug-in time-out and no downgrades', async () => {
    const { client } = startedClient();
    client.start();
    await elapse(9_999);
    expect(plugin.check).not.toHaveBeenCalled();
    await elapse(1);
    expect(plugin.named('plugin:updater|check')).toEqual([
      { name: 'plugin:updater|check', args: { timeout: 15_000, allowDowngrades: false } },
    ]);
    expect(client.snapshot()).toMatchObject({ status: 'latest', release: null, checkedAt: Date.now() });
    await elapse(CHECK_INTERVAL_MS - 1);
    expect(plugin.check).toHaveBeenCalledTimes(1);
    await elapse(1);
    expect(plugin.check).toHaveBeenCalledTimes(2);
    client.stop();
    await elapse(CHECK_INTERVAL_MS * 2);
    expect(plugin.check).toHaveBeenCalledTimes(2);
  });

  it('retries 15 min after a failure, or 3 s after the network returns', async () => {
    plugin.check.mockRejectedValue('error sending request: operation timed out');
    const { client } = startedClient();
    client.start();
    await elapse(10_000);
    expect(client.snapshot()).toMatchObject({ status: 'error', message: NETWORK, checkedAt: null });
    await elapse(ERROR_RETRY_MS - 1);
    expect(plugin.check).toHaveBeenCalledTimes(1);
    await elapse(1);
    expect(plugin.check).toHaveBeenCalledTimes(2);

    client.networkRestored();
    await elapse(2_999);
    expect(plugin.check).toHaveBeenCalledTimes(2);
    await elapse(1);
    expect(plugin.check).toHaveBeenCalledTimes(3);

    plugin.check.mockResolvedValue(null);
    await elapse(ERROR_RETRY_MS);
    expect(client.snapshot().status).toBe('latest');
    client.networkRestored(); // only after an error or before any check
    await elapse(3_000);
    expect(plugin.check).toHaveBeenCalledTimes(4);
    client.stop();
  });

  it('with automatic checks off checks nothing; switching them on checks 6 h later, not at once', async () => {
    const { client } = startedClient({ autoCheck: false });
    client.start();
    client.networkRestored();
    await elapse(CHECK_INTERVAL_MS);
    expect(plugin.check).not.toHaveBeenCalled();

    client.setPreferences({ autoCheck: true });
    await elapse(CHECK_INTERVAL_MS - 1);
    expect(plugin.check).not.toHaveBeenCalled();
    await elapse(1);
    expect(plugin.check).toHaveBeenCalledTimes(1);

    client.setPreferences({ autoCheck: false });
    await elapse(CHECK_INTERVAL_MS * 2);
    expect(plugin.check).toHaveBeenCalledTimes(1);
    client.stop();
  });

  it('checks no more once an update is downloaded', async () => {
    const { client } = await downloadedClient();
    client.start();
    await elapse(CHECK_INTERVAL_MS * 3);
    expect(plugin.check).toHaveBeenCalledTimes(1);
    expect(await client.check()).toMatchObject({ status: 'downloaded' });
    expect(plugin.check).toHaveBeenCalledTimes(1);
  });
});

describe('finding and downloading an update', () => {
  it('downloads a found update at once, with the handle, an ordered channel and the 600 s time-out', async () => {
    plugin.check.mockResolvedValue(updateAnswer({ body: '<p>新增</p>\n修复' }));
    const { client, states } = startedClient();
    const done = await client.check();
    expect(done).toMatchObject({
      status: 'downloaded',
      message: '',
      progress: null,
      release: { version: '1.8.2', notes: '新增\n修复', date: '2026-03-01T08:00:00Z', size: 4 * 1024 * 1024 },
    });
    const [download] = plugin.named('plugin:updater|download');
    expect(download.args).toEqual({ rid: 7, onEvent: { __channel: expect.any(Number) }, timeout: 600_000 });
    expect(states.map((state) => state.status)).toEqual([
      'checking',
      'available',
      'downloading', // progress {0, 0, size, 0}
      'downloading', // started
      'downloading', // finished; the chunk in between came within 500 ms
      'downloaded',
    ]);
    expect(states.at(-2).progress).toEqual({ percent: 100, transferred: 100, total: 100, bytesPerSecond: 0 });
  });

  it('reports progress at most every 500 ms, with the speed over the interval, and 100 % at the end', async () => {
    const finish = deferred();
    let send;
    plugin.check.mockResolvedValue(updateAnswer({ size: 8000 }));
    plugin.download.mockImplementation((args, deliver) => {
      send = deliver;
      return finish.promise;
    });
    const { client, states } = startedClient();
    const checked = client.check();
    await elapse(0);
    expect(client.snapshot().progress).toEqual({ percent: 0, transferred: 0, total: 8000, bytesPerSecond: 0 });

    send({ event: 'Started', data: { contentLength: null } }); // no length from the server: the manifest's
    const reports = [];
    client.subscribe((state) => reports.push({ at: Date.now(), progress: state.progress }));
    for (let step = 0; step < 20; step += 1) {
      await elapse(100);
      send({ event: 'Progress', data: { chunkLength: 200 } });
    }
    expect(reports.map((report) => report.at - reports[0].at)).toEqual([0, 500, 1000, 1500]);
    expect(reports[0].progress).toEqual({ percent: 12.5, transferred: 1000, total: 8000, bytesPerSecond: 2000 });
    expect(reports.at(-1).progress).toEqual({ percent: 50, transferred: 4000, total: 8000, bytesPerSecond: 2000 });

    send({ event: 'Finished' });
    expect(client.snapshot().progress.percent).toBe(100);
    expect(client.snapshot().status).toBe('downloading');
    finish.resolve(null);
    await checked;
    expect(client.snapshot()).toMatchObject({ status: 'downloaded', progress: null });
    expect(states.some((state) => state.progress?.percent > 100)).toBe(false);
  });

  it('with automatic download off the update stays available; switching it on downloads at once', async () => {
    plugin.check.mockResolvedValue(updateAnswer());
    const { client } = startedClient({ autoDownload: false });
    expect(await client.check()).toMatchObject({ status: 'available', release: { version: '1.8.2' } });
    expect(plugin.download).not.toHaveBeenCalled();

    const state = client.setPreferences({ autoDownload: true });
    expect(state.status).toBe('downloading');
    expect(JSON.parse(localStorage.getItem(PREFERENCES_KEY))).toEqual({
      autoCheck: true,
      autoDownload: true,
      autoInstall: true,
    });
    await elapse(0);
    expect(client.snapshot().status).toBe('downloaded');
  });

  it('a failed download keeps the release for "重新下载" and tries again 15 min later', async () => {
    plugin.check.mockResolvedValue(updateAnswer());
    plugin.download.mockRejectedValueOnce('signature verification failed: key id mismatch');
    const { client } = startedClient();
    expect(await client.check()).toMatchObject({ status: 'error', message: SIGNATURE, release: { version: '1.8.2' } });
    expect(await client.download()).toMatchObject({ status: 'downloaded' });
    expect(plugin.download).toHaveBeenCalledTimes(2);
  });

  it('a failed check forgets the handle, so nothing can be downloaded from it', async () => {
    plugin.check.mockResolvedValueOnce(updateAnswer()).mockRejectedValueOnce('dns error');
    const { client } = startedClient({ autoDownload: false });
    await client.check();
    expect(await client.check()).toMatchObject({ status: 'error', message: NETWORK, release: null });
    expect(await client.download()).toMatchObject({ status: 'error' });
    expect(plugin.download).not.toHaveBeenCalled();
  });

  it('runs one operation at a time', async () => {
    const finish = deferred();
    plugin.check.mockResolvedValue(updateAnswer());
    plugin.download.mockReturnValue(finish.promise);
    const { client } = startedClient();
    const first = client.check();
    await elapse(0);
    await client.check();
    await client.download();
    expect(plugin.check).toHaveBeenCalledTimes(1);
    expect(plugin.download).toHaveBeenCalledTimes(1);
    finish.resolve(null);
    await first;
  });

  it('hands out copies, never its own state', async () => {
    const { client, states } = startedClient();
    const copy = client.snapshot();
    copy.preferences.autoInstall = false;
    await client.check();
    states[0].status = 'downloaded';
    expect(client.snapshot()).toMatchObject({ kind: 'desktop', currentVersion: APP_VERSION, status: 'latest' });
    expect(client.snapshot().preferences.autoInstall).toBe(true);
  });
});

describe('installing', () => {
  it('asks first, then installs with restart', async () => {
    plugin.message.mockResolvedValue('重启并更新');
    plugin.install.mockReturnValue(new Promise(() => {})); // the program ends here
    const { client } = await downloadedClient();
    void client.install();
    await elapse(0);
    expect(plugin.named('plugin:dialog|message')[0].args).toEqual({
      title: '重启并更新',
      message: '现在关闭软件并安装新版本？请先保存正在编辑的内容。',
      kind: 'info',
      okLabel: '重启并更新',
      cancelLabel: '稍后',
    });
    expect(plugin.named('plugin:updater|install')[0].args).toEqual({ rid: 7, restart: true });
    expect(client.snapshot().status).toBe('installing');
  });

  it('answered "稍后" leaves the update downloaded without a message', async () => {
    plugin.message.mockResolvedValue(false);
    const { client } = await downloadedClient();
    expect(await client.install()).toMatchObject({ status: 'downloaded', message: '' });
    expect(plugin.install).not.toHaveBeenCalled();
  });

  it('is refused while busy, and stops when work began during the question', async () => {
    const { client } = await downloadedClient();
    client.setBusy(true);
    await expect(client.install()).rejects.toThrow();
    expect(plugin.message).not.toHaveBeenCalled();

    client.setBusy(false);
    const answer = deferred();
    plugin.message.mockReturnValue(answer.promise);
    const asked = client.install();
    client.setBusy(true);
    answer.resolve(true);
    expect(await asked).toMatchObject({ status: 'downloaded', message: '有内容开始编辑，请保存后再更新。' });
    expect(plugin.install).not.toHaveBeenCalled();
  });

  it.each([
    [
      'its message',
      'not running from the installed layout; nothing was changed',
      'not running from the installed layout; nothing was changed',
    ],
    ['the fallback text', '', '暂时无法安装，请稍后重试。'],
  ])('a failed install returns to downloaded with %s', async (_, failure, message) => {
    plugin.install.mockRejectedValue(failure);
    const { client } = await downloadedClient();
    expect(await client.install()).toMatchObject({ status: 'downloaded', message });
    plugin.install.mockResolvedValue(null);
    await client.install();
    expect(plugin.install).toHaveBeenCalledTimes(2);
  });
});

describe('preferences', () => {
  it.each([[{ autoUpdate: true }], [{ autoCheck: 'yes' }], [null], [['autoCheck']]])('refuses %j', (patch) => {
    const { client } = startedClient();
    expect(() => client.setPreferences(patch)).toThrow('更新设置无效。');
    expect(localStorage.getItem(PREFERENCES_KEY)).toBeNull();
  });

  it('a storage failure fails the call and keeps the previous preferences', () => {
    const { client } = startedClient();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    expect(() => client.setPreferences({ autoInstall: false })).toThrow();
    expect(client.snapshot().preferences.autoInstall).toBe(true);
  });

  it('are read from storage when the client is made', () => {
    localStorage.setItem(PREFERENCES_KEY, '{not json');
    expect(createUpdateClient().snapshot().preferences).toEqual({
      autoCheck: true,
      autoDownload: true,
      autoInstall: true,
    });
    localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ autoInstall: false }));
    expect(createUpdateClient().snapshot().preferences).toEqual({
      autoCheck: true,
      autoDownload: true,
      autoInstall: false,
    });
  });
});

describe('the close request', () => {
  const closeEvent = () => ({ preventDefault: vi.fn() });

  it('installs a downloaded update when nothing is busy and automatic install is on', async () => {
    const { client } = await downloadedClient();
    const event = closeEvent();
    const close = vi.fn();
    expect(await handleCloseRequest(client, event, close)).toBe(true);
    expect(event.preventDefault).toHaveBeenCalled();
    expect(plugin.named('plugin:updater|install')[0].args).toEqual({ rid: 7, restart: true });
    expect(close).not.toHaveBeenCalled();
  });

  it.each([
    ['a courseware download is running', { autoInstall: true }, true],
    ['automatic install is off', { autoInstall: false }, false],
  ])('closes without installing when %s', async (_, preferences, busy) => {
    const { client } = await downloadedClient(preferences);
    client.setBusy(busy);
    const event = closeEvent();
    expect(await handleCloseRequest(client, event, vi.fn())).toBe(false);
    expect(event.preventDefault).not.toHaveBeenCalled();
    expect(plugin.install).not.toHaveBeenCalled();
  });

  it.each([
    ['its message', 'could not start the new version', 'could not start the new version'],
    ['the fallback text', '', '自动安装未能启动，下次关闭软件时将再次尝试。'],
  ])('an install that does not start still closes the window, keeping %s', async (_, failure, message) => {
    plugin.install.mockRejectedValue(failure);
    const { client } = await downloadedClient();
    const close = vi.fn();
    expect(await handleCloseRequest(client, closeEvent(), close)).toBe(true);
    expect(close).toHaveBeenCalledTimes(1);
    expect(client.snapshot()).toMatchObject({ status: 'downloaded', message });
  });
});
