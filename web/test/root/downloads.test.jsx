// The classroom through the real root, library screen and call receiver, over fake services: nothing shown
// as under way may stay so without a download behind it, and a sync does not undo the calls' receipts.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { ApiError } from '../../src/client/errors.js';
import { todayText } from '../../src/client/format.js';
import { mapCalls, mapPublications } from '../../src/client/records.js';
import App from '../../src/root/App.jsx';
import { preloadAllParts } from '../../src/root/views.jsx';
import { loadReceiver } from '../../src/school/receiver/lazyReceiver.js';
import { preloadRoleParts } from '../../src/sync/roleParts.js';
import { pageCall, serviceCall as makeServiceCall } from '../fixtures.js';
import { createFakeNative, createFakeRuntime } from '../render.jsx';
import { deferred, installSynthesis, WAIT } from '../support.js';

// The role's realtime channel, download queue and call receiver load on first use; here before the first test.
beforeAll(() => Promise.all([preloadRoleParts(), loadReceiver()]));

// The frame's screens load on first use; here they are loaded before the first render, so each
// test's frame is drawn at once.
beforeAll(preloadAllParts);

const CLASS = {
  id: '5b0c6f0e-8a53-4f7e-9d0a-2c1b3a4d5e6f',
  name: '三年级二班',
  number: '3021',
  subject: '数学',
  joinedAt: null,
};
const PUBLICATION_ID = '0f5e2d1c-3b4a-4c6d-8e7f-901a2b3c4d5e';
const VERSION_ID = '7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d';

const publication = (status, progress) => ({
  id: PUBLICATION_ID,
  classId: CLASS.id,
  coursewareId: 'c0ffee00-0000-4000-8000-000000000001',
  title: '分数的初步认识',
  subject: '数学',
  lessonDate: todayText(),
  owner: { id: 't1', displayName: '王老师' },
  version: { id: VERSION_ID, number: 1, sizeBytes: 2048, sha256: 'a'.repeat(64), originalName: '分数.pptx' },
  classroom: { status, progress },
});

const cached = {
  publicationId: PUBLICATION_ID,
  versionId: VERSION_ID,
  originalName: '分数.pptx',
  sha256: 'a'.repeat(64),
  sizeBytes: 2048,
  localPath: `/data/courseware/${PUBLICATION_ID}/${VERSION_ID}.pptx`,
  downloadedAt: '1767225600',
};

const hanging = () => new Promise(() => {});

/** A bound classroom whose start-up snapshot gave `files`; the cache holds what `cache` holds at each call. */
function renderClassroom({ files, cache, school, api = {}, native = {}, search = '' }) {
  const runtime = createFakeRuntime(
    {
      mode: 'classroom',
      authenticated: true,
      cursor: '40',
      classroom: { ...CLASS, teacherCount: 1, cacheLimit: 20 },
      classes: [CLASS],
      files,
      school,
    },
    {
      api: {
        classroomEventWait: vi.fn(hanging),
        classroomSyncHead: vi.fn(hanging),
        downloadReceipt: vi.fn(async () => ({ status: 'recorded' })),
        ...api,
      },
    },
  );
  const fakeNative = createFakeNative({ listCoursewareCache: vi.fn(async () => [...cache]), ...native });
  window.history.replaceState(null, '', `/${search}`);
  render(createElement(App, { runtime, native: fakeNative }));
  return { runtime, native: fakeNative };
}

const card = () => document.querySelector(`.courseware-card[data-id="${PUBLICATION_ID}"]`);
const badge = () => within(card()).getByText(/已下载|正在下载|正在校验|等待下载|下载失败/).textContent;
// The card's status badge alone (a card showing an older cached version says more besides).
const statusOf = () => card().querySelector('.status-badge').textContent;

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

describe('the classroom library after a restart or a sync', () => {
  it.each([
    ['downloading', 40, '正在下载 40%'],
    ['verifying', 100, '正在校验'],
  ])(
    'a start-up snapshot with the service\'s last "%s" receipt resumes the download and ends downloaded',
    async (status, progress, shown) => {
      const cache = [];
      const download = deferred();
      const { native } = renderClassroom({
        files: mapPublications([publication(status, progress)], [], { localCache: true }),
        cache,
        native: { downloadCourseware: vi.fn(() => download.promise) },
      });
      expect(badge()).toBe(shown);
      await waitFor(() => expect(native.downloadCourseware).toHaveBeenCalledTimes(1), WAIT);
      expect(native.downloadCourseware).toHaveBeenCalledWith({
        publicationId: PUBLICATION_ID,
        versionId: VERSION_ID,
        originalName: '分数.pptx',
        sha256: 'a'.repeat(64),
        sizeBytes: 2048,
      });
      cache.push(cached);
      await act(async () => download.resolve({ entry: cached, resumed: true, paused: false }));
      await waitFor(() => expect(badge()).toBe('已下载'), WAIT);
    },
  );

  it('a manual sync answered after the download finished shows it downloaded, not the older receipt', async () => {
    const cache = [];
    const download = deferred();
    const snapshot = deferred();
    const { native } = renderClassroom({
      files: mapPublications([publication('queued', 0)], [], { localCache: true }),
      cache,
      api: { classroomSnapshot: vi.fn(() => snapshot.promise) },
      native: { downloadCourseware: vi.fn(() => download.promise) },
    });
    await waitFor(() => expect(badge()).toBe('正在下载 0%'), WAIT);
    fireEvent.click(screen.getByRole('button', { name: /同步课件/ }));
    cache.push(cached);
    await act(async () => download.resolve({ entry: cached, resumed: false, paused: false }));
    await waitFor(() => expect(badge()).toBe('已下载'), WAIT);
    // The service answers with the receipt it had when the sync was asked for.
    await act(async () =>
      snapshot.resolve({
        cursor: '41',
        snapshot: { class: CLASS, courseware: [publication('downloading', 40)], roster: null, calls: [] },
      }),
    );
    await waitFor(() => expect(screen.getByText('已与服务器完整核对，待下载课件将在后台继续。')).toBeTruthy(), WAIT);
    expect(badge()).toBe('已下载');
    expect(native.downloadCourseware).toHaveBeenCalledTimes(1);
  });
});

describe('a download that failed just before the program was killed', () => {
  const storedFailure = (message) => [
    {
      ...mapPublications([publication('failed', 40)], [], { localCache: true })[0],
      downloadErrorCode: 'DOWNLOAD_FAILED',
      downloadErrorMessage: message,
    },
  ];

  it.each([
    ['broken off by the network', true, '课件下载中断，稍后可以继续。'],
    ['refused by the service while it was overloaded', true, '课件服务器返回错误（HTTP 503）。'],
    ['a changed byte (verification)', false, '课件校验失败，已删除不完整文件，请重新下载。'],
    ['without a stored reason', false, ''],
  ])('%s: resumed by itself after the restart and its back-off: %s', async (_, resumes, message) => {
    vi.useFakeTimers();
    localStorage.setItem('vq-files', JSON.stringify(storedFailure(message)));
    const cache = [];
    const download = deferred();
    // The service's view after the restart: the last receipt said "failed", without the page's reason.
    const { native } = renderClassroom({
      files: mapPublications([publication('failed', 40)], [], { localCache: true }),
      cache,
      native: { downloadCourseware: vi.fn(() => download.promise) },
    });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(badge()).toBe('下载失败');
    // Not at once: the retry waits its back-off (5 s, jittered by at most a fifth).
    await act(() => vi.advanceTimersByTimeAsync(3900));
    expect(native.downloadCourseware).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(120_000));
    if (!resumes) {
      expect(native.downloadCourseware).not.toHaveBeenCalled();
      expect(badge()).toBe('下载失败');
      return;
    }
    expect(native.downloadCourseware).toHaveBeenCalledTimes(1);
    cache.push(cached);
    await act(async () => download.resolve({ entry: cached, resumed: true, paused: false }));
    expect(badge()).toBe('已下载');
  });
});

const CALL_TEXT = '请张三同学到二楼数学办公室找王老师。';

// A long poll that waits until `wakeUp()` (a change of `type` the classroom fetches) and then holds, and
// a sync answering that change with `changes()`.
function wakeOnChange(type, changes) {
  const event = () => ({ classId: CLASS.id, eventId: '41', type, payload: {} });
  const wake = deferred();
  const classroomEventWait = vi
    .fn()
    .mockImplementationOnce(() => wake.promise)
    .mockImplementation(hanging);
  const classroomSync = vi.fn(async () => ({
    mode: 'incremental',
    cursor: '41',
    events: [event()],
    changes: changes(),
  }));
  const wakeUp = () => wake.resolve({ status: 'changed', cursor: '41', recovery: false, event: event() });
  return { classroomEventWait, classroomSync, wakeUp };
}

// The classroom side of the service for one call: receipts recorded into `delivery` (an audio result
// fails while `down()`), and a long poll that waits until `wakeUp` (another teacher saves the roster)
// and then holds, with a sync answering that change with `changes`.
function callService({ delivery, down = () => false, changes }) {
  const callReceipt = vi.fn(async (_id, body) => {
    if (body.audioStatus && down())
      throw new ApiError('无法连接Vellora服务器，请检查网络后重试。', { code: 'NETWORK_ERROR' });
    const at = new Date().toISOString();
    delivery.deliveredAt ??= at;
    delivery.receiverInstanceId = body.receiverInstanceId ?? delivery.receiverInstanceId;
    if (body.stage === 'displayed') delivery.displayedAt ??= at;
    if (body.audioStatus) Object.assign(delivery, { audioStatus: body.audioStatus, audioError: body.audioError });
    return { status: 'recorded', delivery: { ...delivery } };
  });
  const { wakeUp, ...poll } = wakeOnChange('roster.updated', changes);
  return { api: { callReceipt, ...poll }, wakeUp };
}

describe('the call receiver across a sync', () => {
  it('a sync after the receipts keeps them: no call is received or displayed a second time', async () => {
    vi.useFakeTimers();
    const now = Date.now();
    const call = pageCall(
      'a1b2c3d4-0000-4000-8000-00000000c411',
      {
        classId: CLASS.id,
        className: CLASS.name,
        classNumber: CLASS.number,
        content: CALL_TEXT,
        createdAt: now - 1000,
      },
      now,
    );
    const service = callService({
      delivery: { audioStatus: 'not_requested' },
      changes: () => ({
        roster: { revision: 2, students: [{ id: 's1', name: '张三', number: '01', group: '', active: true }] },
      }),
    });
    const { callReceipt, classroomSync } = service.api;
    renderClassroom({
      files: [],
      cache: [],
      school: { schema: 1, rosters: {}, calls: [call] },
      api: service.api,
    });
    const stages = () => callReceipt.mock.calls.map(([, body]) => body.stage);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(stages()).toEqual(['received', 'displayed']);

    // Another teacher saves the roster: the long poll wakes and the classroom syncs.
    await act(async () => {
      service.wakeUp();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(classroomSync).toHaveBeenCalledWith('40', expect.anything());
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(stages()).toEqual(['received', 'displayed']);
  });
});

const VERSION_2 = '8b7c6d5e-4f3a-4b2c-8d9e-0f1a2b3c4d5e';
const version2 = (status, progress) => ({
  ...publication(status, progress),
  version: { id: VERSION_2, number: 2, sizeBytes: 4096, sha256: 'b'.repeat(64), originalName: '分数.pptx' },
});
const cachedVersion2 = {
  ...cached,
  versionId: VERSION_2,
  sha256: 'b'.repeat(64),
  sizeBytes: 4096,
  localPath: `/data/courseware/${PUBLICATION_ID}/${VERSION_2}.pptx`,
  downloadedAt: '1767229200',
};
// The long poll's wake for a change the classroom fetches, then waits held by the service.
const wakeThenHold = (cursor) =>
  vi
    .fn()
    .mockImplementationOnce(async () => ({
      status: 'changed',
      cursor,
      recovery: false,
      event: { classId: CLASS.id, eventId: cursor, type: 'courseware.published', payload: {} },
    }))
    .mockImplementation(hanging);

describe('a new version published while the old one downloads', () => {
  it('the finished old version does not make the new one "已下载": it is an update of the cached copy and downloads next', async () => {
    const cache = [];
    const downloads = [];
    let progress = null;
    const { wakeUp, ...poll } = wakeOnChange('courseware.published', () => ({
      courseware: [version2('queued', 0)],
    }));
    const { native } = renderClassroom({
      files: mapPublications([publication('queued', 0)], [], { localCache: true }),
      cache,
      api: poll,
      native: {
        downloadCourseware: vi.fn((request) => {
          const pending = deferred();
          downloads.push({ request, pending });
          return pending.promise;
        }),
        onDownloadProgress: vi.fn((handler) => {
          progress = handler;
          return () => {};
        }),
      },
    });
    await waitFor(() => expect(statusOf()).toBe('正在下载 0%'), WAIT);
    expect(downloads.map(({ request }) => request.versionId)).toEqual([VERSION_ID]);
    // The teacher publishes version 2: the long poll wakes and the classroom syncs.
    await act(async () => wakeUp());
    await waitFor(() => expect(statusOf()).toBe('等待下载'), WAIT);
    // Version 1's progress does not draw on version 2's card.
    act(() => progress({ publicationId: PUBLICATION_ID, versionId: VERSION_ID, status: 'downloading', progress: 70 }));
    expect(statusOf()).toBe('等待下载');

    cache.push(cached);
    await act(async () => downloads[0].pending.resolve({ entry: cached, resumed: false, paused: false }));
    // Version 2 downloads at once; until then the card offers version 1's file as what it is.
    await waitFor(
      () => expect(downloads.map(({ request }) => request.versionId)).toEqual([VERSION_ID, VERSION_2]),
      WAIT,
    );
    expect(statusOf()).not.toBe('已下载');
    expect(within(card()).getByText('打开已下载版本')).toBeTruthy();
    cache.push(cachedVersion2);
    await act(async () => downloads[1].pending.resolve({ entry: cachedVersion2, resumed: false, paused: false }));
    await waitFor(() => expect(statusOf()).toBe('已下载'), WAIT);
    expect(within(card()).queryByText('打开已下载版本')).toBeNull();
    expect(native.downloadCourseware).toHaveBeenCalledTimes(2);
  });
});

describe("a sync answered in full at a cursor below the page's (the service's data restored from a copy)", () => {
  it('is applied as the whole state, and the long poll waits from its cursor', async () => {
    const classroomSync = vi.fn(async () => ({
      mode: 'full',
      cursor: '6',
      events: [],
      snapshot: {
        class: { ...CLASS, teacherCount: 1 },
        courseware: [publication('queued', 0)],
        roster: null,
        calls: [],
      },
    }));
    const classroomEventWait = wakeThenHold('41');
    renderClassroom({
      files: [],
      cache: [],
      api: { classroomEventWait, classroomSync },
      native: { downloadCourseware: vi.fn(hanging) },
    });
    await waitFor(() => expect(card()).toBeTruthy(), WAIT);
    expect(classroomSync).toHaveBeenCalledWith('40', expect.anything());
    expect(card().textContent).toContain('分数的初步认识');
    await waitFor(() => expect(classroomEventWait).toHaveBeenCalledTimes(2), WAIT);
    expect(classroomEventWait.mock.calls[1][0]).toBe('6');
    expect(screen.getByText('已连接，同步正常')).toBeTruthy();
  });
});

describe('a download state whose receipt the service has not got', () => {
  const VERIFY_FAILED = '课件校验失败，已删除不完整文件，请重新下载。';

  it.each([
    ['paused by the person', 'paused', '已暂停'],
    ['failed verification', 'failed', '下载失败'],
  ])(
    '%s during an outage is not undone by the older receipt a later sync carries; its receipt goes out then',
    async (_, receipt, shown) => {
      let away = false;
      const sent = [];
      const downloadReceipt = vi.fn(async (_id, body) => {
        if (away) throw new ApiError('实时连接暂时中断', { code: 'NETWORK_ERROR', status: 0 });
        sent.push(body.status);
        return { status: 'recorded' };
      });
      const download = deferred();
      // The service still has the receipt "downloading 40" it got before the outage.
      const { wakeUp, ...poll } = wakeOnChange('roster.updated', () => ({
        courseware: [publication('downloading', 40)],
      }));
      const { classroomSync } = poll;
      const { native } = renderClassroom({
        files: mapPublications([publication('queued', 0)], [], { localCache: true }),
        cache: [],
        search: '?view=downloads',
        api: { downloadReceipt, ...poll },
        native: { downloadCourseware: vi.fn(() => download.promise) },
      });
      const row = () => document.querySelector(`.task-row[data-id="${PUBLICATION_ID}"]`);
      await waitFor(() => expect(native.downloadCourseware).toHaveBeenCalledTimes(1), WAIT);
      await waitFor(() => expect(sent).toEqual(['downloading']), WAIT);
      away = true;
      if (receipt === 'paused') {
        fireEvent.click(within(row()).getByRole('button', { name: '暂停' }));
        await act(async () => download.resolve({ entry: null, resumed: false, paused: true }));
      } else {
        await act(async () => download.reject(VERIFY_FAILED));
      }
      await waitFor(() => expect(within(row()).getByText(shown)).toBeTruthy(), WAIT);
      expect(downloadReceipt.mock.calls.at(-1)[1].status).toBe(receipt);

      // The service answers again: the long poll wakes and the classroom syncs.
      away = false;
      await act(async () => wakeUp());
      await waitFor(() => expect(classroomSync).toHaveBeenCalledTimes(1), WAIT);
      await waitFor(() => expect(sent).toEqual(['downloading', receipt]), WAIT);
      expect(within(row()).getByText(shown)).toBeTruthy();
      expect(native.downloadCourseware).toHaveBeenCalledTimes(1);
    },
  );
});

describe('a speech result across an outage and a sync', () => {
  it('a "spoken" the service did not get stays the call\'s state through a sync and goes out once the service answers', async () => {
    vi.useFakeTimers();
    localStorage.setItem('vq-speech-enabled', 'true');
    const synth = installSynthesis();
    const now = Date.now();
    const serviceCall = makeServiceCall(
      'a1b2c3d4-0000-4000-8000-00000000c412',
      { classId: CLASS.id, content: CALL_TEXT, speechRequested: true, createdAt: new Date(now - 1000).toISOString() },
      now,
    );
    const [call] = mapCalls([serviceCall], [CLASS]);
    const delivery = { audioStatus: 'pending', audioError: '' };
    let serviceDown = false;
    // The service's list: the call as the service holds it, without the speech result it never got.
    const service = callService({
      delivery,
      down: () => serviceDown,
      changes: () => ({ calls: [{ ...serviceCall, deliveries: [{ ...delivery }] }] }),
    });
    const { callReceipt, classroomSync } = service.api;
    renderClassroom({
      files: [],
      cache: [],
      school: { schema: 1, rosters: {}, calls: [call] },
      api: service.api,
    });
    const bodies = () =>
      callReceipt.mock.calls.map(([, body]) => body.stage ?? `${body.audioStatus}:${body.audioError}`);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(synth.spoken).toHaveLength(1);
    const banner = () => screen.getByRole('region', { name: '收到学生呼叫' });
    // The speech ends while the service gives no answer.
    serviceDown = true;
    await act(async () => {
      synth.spoken[0].onstart();
      synth.spoken[0].onend();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(within(banner()).getByText('播报完成')).toBeTruthy();
    expect(screen.getByText('播报状态未能保存，请检查网络连接')).toBeTruthy();

    // A sync carries the call as the service holds it: the result that waits stays.
    await act(async () => {
      // (Another teacher's roster change wakes the long poll; the answer carries the calls too.)
      service.wakeUp();
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(classroomSync).toHaveBeenCalled();
    expect(within(banner()).getByText('播报完成')).toBeTruthy();
    expect(within(banner()).queryByText('正在播报')).toBeNull();

    // The service answers again: the kept result goes out, and only until the service has it.
    serviceDown = false;
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(bodies().filter((body) => body === 'spoken:').length).toBeGreaterThan(1);
    expect(bodies().some((body) => body.startsWith('failed:'))).toBe(false);
    expect(delivery.audioStatus).toBe('spoken');
    const tries = bodies().length;
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(
      bodies()
        .slice(tries)
        .filter((body) => body.startsWith('spoken')),
    ).toEqual([]);
  });
});

describe('a call shown just before a restart', () => {
  it('comes back in the banner for what is left of its time, then is dismissed', async () => {
    vi.useFakeTimers();
    const now = Date.now();
    const serviceCall = makeServiceCall(
      'a1b2c3d4-0000-4000-8000-00000000c413',
      {
        classId: CLASS.id,
        content: CALL_TEXT,
        createdAt: new Date(now - 5000).toISOString(),
        // The page before the restart had it on screen 3 s ago.
        deliveries: [
          {
            receiverInstanceId: 'before-restart',
            deliveredAt: new Date(now - 4000).toISOString(),
            displayedAt: new Date(now - 3000).toISOString(),
          },
        ],
      },
      now,
    );
    const callReceipt = vi.fn(async (_id, body) => ({
      status: 'recorded',
      delivery: {
        ...serviceCall.deliveries[0],
        receiverInstanceId: body.receiverInstanceId,
        ...(body.stage === 'dismissed' ? { dismissedAt: new Date().toISOString() } : {}),
      },
    }));
    renderClassroom({
      files: [],
      cache: [],
      school: { schema: 1, rosters: {}, calls: mapCalls([serviceCall], [CLASS]) },
      api: { callReceipt },
    });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByRole('region', { name: '收到学生呼叫' })).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(screen.getByRole('region', { name: '收到学生呼叫' })).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(screen.queryByRole('region', { name: '收到学生呼叫' })).toBeNull();
    expect(callReceipt.mock.calls.map(([, body]) => body.stage)).toEqual(['displayed', 'dismissed']);
  });
});
