// The classroom through the real root, library screen and call receiver, over fake services: nothing shown
// as under way may stay so without a download behind it, and a sync does not undo the calls' receipts.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { mapPublications } from '../../src/client/records.js';
import { todayText } from '../../src/client/format.js';
import App from '../../src/root/App.jsx';
import { createFakeNative, createFakeRuntime } from '../render.jsx';
import { WAIT, deferred } from '../support.js';
import { preloadAllParts } from '../../src/root/views.jsx';
import { loadReceiverHost } from '../../src/school/receiver/lazyReceiver.js';
import { preloadRoleParts } from '../../src/sync/roleParts.js';

// The role's realtime channel, download queue and call receiver load on first use; here before the first test.
beforeAll(() => Promise.all([preloadRoleParts(), loadReceiverHost()]));

// The frame's screens load on first use; here they are loaded before the first render, so each
// test's frame is drawn at once.
beforeAll(preloadAllParts);

const CLASS = { id: '5b0c6f0e-8a53-4f7e-9d0a-2c1b3a4d5e6f', name: '三年级二班', number: '3021', subject: '数学', joinedAt: null };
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
function renderClassroom({ files, cache, school, api = {}, native = {} }) {
  const runtime = createFakeRuntime(
    { mode: 'classroom', authenticated: true, cursor: '40', classroom: { ...CLASS, teacherCount: 1, cacheLimit: 20 }, classes: [CLASS], files, school },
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
  window.history.replaceState(null, '', '/');
  render(createElement(App, { runtime, native: fakeNative }));
  return { runtime, native: fakeNative };
}

const card = () => document.querySelector(`.courseware-card[data-id="${PUBLICATION_ID}"]`);
const badge = () => within(card()).getByText(/已下载|正在下载|正在校验|等待下载|下载失败/).textContent;

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

describe('the classroom library after a restart or a sync', () => {
  it.each([
    ['downloading', 40, '正在下载 40%'],
    ['verifying', 100, '正在校验'],
  ])('a start-up snapshot with the service\'s last "%s" receipt resumes the download and ends downloaded', async (status, progress, shown) => {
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
  });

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
      snapshot.resolve({ cursor: '41', snapshot: { class: CLASS, courseware: [publication('downloading', 40)], roster: null, calls: [] } }),
    );
    await waitFor(() => expect(screen.getByText('已与服务器完整核对，待下载课件将在后台继续。')).toBeTruthy(), WAIT);
    expect(badge()).toBe('已下载');
    expect(native.downloadCourseware).toHaveBeenCalledTimes(1);
  });
});

describe('a download that failed just before the program was killed', () => {
  const storedFailure = (message) => [
    { ...mapPublications([publication('failed', 40)], [], { localCache: true })[0], downloadErrorCode: 'DOWNLOAD_FAILED', downloadErrorMessage: message },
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

describe('the call receiver across a sync', () => {
  it('a sync after the receipts keeps them: no call is received or displayed a second time', async () => {
    vi.useFakeTimers();
    const now = Date.now();
    const call = {
      id: 'a1b2c3d4-0000-4000-8000-00000000c411',
      classId: CLASS.id,
      className: CLASS.name,
      classNumber: CLASS.number,
      students: [{ id: 's1', name: '张三', number: '01' }],
      teacherId: 't1',
      teacherName: '王老师',
      content: '请张三同学到二楼数学办公室找王老师。',
      location: '',
      speechRequested: false,
      createdAt: now - 1000,
      expiresAt: now + 10 * 60_000,
      ...Object.fromEntries(['cancelledAt', 'arrivedAt', 'deliveredAt', 'displayedAt', 'ackAt', 'dismissedAt', 'spokenAt'].map((key) => [key, null])),
      receiverId: '',
      audioStatus: 'not_requested',
      audioError: '',
    };
    const delivery = { audioStatus: 'not_requested' };
    const callReceipt = vi.fn(async (_id, body) => {
      const at = new Date().toISOString();
      delivery.deliveredAt ??= at;
      delivery.receiverInstanceId = body.receiverInstanceId;
      if (body.stage === 'displayed') delivery.displayedAt ??= at;
      return { status: 'recorded', delivery: { ...delivery } };
    });
    const wake = deferred();
    const classroomEventWait = vi.fn().mockImplementationOnce(() => wake.promise).mockImplementation(hanging);
    const classroomSync = vi.fn(async () => ({
      mode: 'incremental',
      cursor: '41',
      events: [{ classId: CLASS.id, eventId: '41', type: 'roster.updated', payload: {} }],
      changes: { roster: { revision: 2, students: [{ id: 's1', name: '张三', number: '01', group: '', active: true }] } },
    }));
    renderClassroom({
      files: [],
      cache: [],
      school: { schema: 1, rosters: {}, calls: [call] },
      api: { callReceipt, classroomEventWait, classroomSync },
    });
    const stages = () => callReceipt.mock.calls.map(([, body]) => body.stage);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(stages()).toEqual(['received', 'displayed']);

    // Another teacher saves the roster: the long poll wakes and the classroom syncs.
    await act(async () => {
      wake.resolve({ status: 'changed', cursor: '41', recovery: false, event: { classId: CLASS.id, eventId: '41', type: 'roster.updated', payload: {} } });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(classroomSync).toHaveBeenCalledWith('40', expect.anything());
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(stages()).toEqual(['received', 'displayed']);
  });
});
