// A classroom page that starts while the service cannot be reached, with everything its secondary senders
// keep: download receipts, a call waiting for its "received" receipt and two downloads the network broke
// off. The keeping-in-step loop is the one probe; the others wait for its answer and then go at once.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { createApiClient, createReachability, RELEASE_SPREAD_MS } from '../../src/client/api.js';
import { ApiError } from '../../src/client/errors.js';
import { createWorkspaceStore } from '../../src/client/workspaceStore.js';
import { createCallReceiver } from '../../src/school/receiver/callReceiver.js';
import { createDownloadQueue } from '../../src/sync/queue.js';
import { preloadRoleParts } from '../../src/sync/roleParts.js';
import { createFakeNative } from '../render.jsx';
import { CLASSROOM, createClassroomSchool, makeCall } from '../school/receiver/classroomSchool.js';
import { plainRuntime, useRefreshProbe } from './refreshProbe.js';

beforeAll(() => preloadRoleParts());

const BROKEN_OFF = '无法连接课件服务器，网络恢复后可以继续下载。';
const brokenItem = (id) => ({
  id,
  publicationId: id,
  versionId: `${id}-v1`,
  originalName: `${id}.pptx`,
  sha256: 'a'.repeat(64),
  sizeBytes: 1000,
  status: 'failed',
  progress: 40,
  downloadErrorCode: 'DOWNLOAD_FAILED',
  downloadErrorMessage: BROKEN_OFF,
});

// What the service holds: its position moved on while the classroom was away (the class was renamed).
const SERVICE_CURSOR = '51';
const ATTEMPT_LIMIT = 200;
const held = (ms, value) => new Promise((resolve) => setTimeout(() => resolve(value), ms));

/**
 * The service's sync: the changes after the page's cursor at once; at its own position, held for the wait
 * asked for (the service's long poll) and then answered with nothing new.
 */
function serviceSync(query) {
  if (query.get('cursor') !== SERVICE_CURSOR) {
    const changes = { class: { id: CLASSROOM.id, name: CLASSROOM.name, number: CLASSROOM.number } };
    return {
      status: 200,
      body: { mode: 'incremental', cursor: SERVICE_CURSOR, events: [{ id: SERVICE_CURSOR }], changes },
    };
  }
  const unchanged = { status: 200, body: { mode: 'incremental', cursor: SERVICE_CURSOR, events: [], changes: {} } };
  return held(Number(query.get('wait') || 0) * 1000, unchanged);
}

const serviceAnswer = (path, query) => (path === '/classroom/sync' ? serviceSync(query) : { status: 200, body: {} });

/**
 * The service behind the native bridge: `service.down` refuses every connection (requests, long polls and
 * downloads); `service.answer(path, query)` gives the envelope otherwise. The long poll answers a change
 * after the page's cursor at once and holds its wait otherwise. Every attempt is logged.
 */
function startClassroom({ answer = serviceAnswer, down = true } = {}) {
  const service = { down, log: [], answer };
  // A page that asked without pause would never let the fake clock move: past this many attempts the
  // service refuses, so such a loop fails the counts instead of hanging the run.
  const attempt = (kind, extra = {}) => {
    if (service.log.length >= ATTEMPT_LIMIT) throw 'NATIVE_API_NETWORK_ERROR';
    service.log.push({ kind, at: Date.now(), down: service.down, ...extra });
  };
  // Each released sender at the middle of its part of the release's spread.
  const reachability = createReachability({ random: () => 0.5 });
  const api = createApiClient({
    reachability,
    classroomRequestTransport: async ({ path, body }) => {
      const [bare, query] = path.split('?');
      const kind = bare.endsWith('/receipt')
        ? bare.includes('/calls/')
          ? 'call-receipt'
          : 'download-receipt'
        : 'sync';
      attempt(kind, { path: bare, stage: body?.stage ?? body?.status });
      if (service.down) throw 'NATIVE_API_NETWORK_ERROR';
      return service.answer(bare, new URLSearchParams(query));
    },
    classroomEventWaitTransport: ({ cursor, waitSeconds, signal }) => {
      attempt('long-poll');
      return new Promise((resolve, reject) => {
        let timer = null;
        if (service.down) timer = setTimeout(() => reject('EVENT_WAIT_NETWORK_ERROR'), 500);
        else if (BigInt(cursor) < BigInt(SERVICE_CURSOR))
          resolve({ status: 'changed', cursor: SERVICE_CURSOR, recovery: false, event: null });
        else
          timer = setTimeout(
            () => resolve({ status: 'idle', cursor, recovery: false, event: null }),
            waitSeconds * 1000,
          );
        signal?.addEventListener('abort', () => {
          clearTimeout(timer);
          reject('EVENT_WAIT_CANCELLED');
        });
      });
    },
  });
  api.setCredentialKind('classroom');
  const runtime = plainRuntime({ remote: true, authenticated: true, mode: 'classroom', api, cursor: '50' });

  const items = [brokenItem('p1'), brokenItem('p2')];
  const workspace = createWorkspaceStore({ classroom: { id: CLASSROOM.id, cacheLimit: 20 }, files: items });
  const native = createFakeNative({
    downloadCourseware: vi.fn(async ({ publicationId, versionId }) => {
      attempt('download', { path: publicationId });
      if (service.down) throw new Error(BROKEN_OFF);
      return { entry: { versionId, localPath: `/cache/${publicationId}`, sizeBytes: 1000 } };
    }),
  });
  const queue = createDownloadQueue({
    runtime,
    native,
    workspace,
    mode: () => 'classroom',
    isOnline: () => true,
    notify: () => {},
    random: () => 0.5,
  });

  // The call receiver's receipts go through the same client.
  const school = createClassroomSchool([makeCall('call-1')]);
  const serviceAction = school.action.getMockImplementation();
  school.action.mockImplementation(async (id, stage, classId, receiverId) => {
    await api.callReceipt(id, { stage, receiverInstanceId: receiverId });
    return serviceAction(id, stage, classId, receiverId);
  });
  const receiver = createCallReceiver({ school, notify: () => {}, reachability });

  // The root's refresh hook over the same workspace store and native wrappers, its applied syncs handed to
  // the queue as the root's download hook does.
  const probe = renderHook(() => useRefreshProbe({ runtime, mode: 'classroom', workspace, native }));
  const unsubscribe = probe.result.current.onApplied((answer, mode) => queue.afterSync(answer, mode));
  receiver.configure({ mode: 'classroom', setupStep: null, classroomId: CLASSROOM.id, online: true });
  queue.start();
  queue.autoStart(workspace.getSnapshot().files);
  // The receipts the page had kept for the two items: their "failed" states.
  for (const item of items) queue.sendDownloadReceipt(item, 'failed', 40, BROKEN_OFF, true);
  return {
    service,
    school,
    workspace,
    runtime,
    stop() {
      unsubscribe();
      queue.stop();
      receiver.stop();
      probe.unmount();
    },
  };
}

async function advance(ms) {
  for (let elapsed = 0; elapsed < ms; elapsed += 500) await act(() => vi.advanceTimersByTimeAsync(500));
}

const of = (log, ...kinds) => log.filter((entry) => kinds.includes(entry.kind));
// Each attempt as "kind path stage", sorted: the same receipt twice shows twice.
const tries = (log) =>
  log.map((entry) => `${entry.kind} ${entry.path.replace('/classroom/', '')} ${entry.stage ?? ''}`.trim()).sort();

describe('a classroom that starts while the service is away', () => {
  beforeEach(() => vi.useFakeTimers({ now: new Date(2024, 4, 6, 9, 0, 0).getTime() }));
  afterEach(() => vi.useRealTimers());

  it('leaves probing to the keeping-in-step loop, then sends everything kept once it answers', async () => {
    const classroom = startClassroom();
    await advance(60_000);
    const down = classroom.service.log;
    const secondary = of(down, 'download-receipt', 'call-receipt', 'download');
    // The probe's attempts plus a few (before: 35 more, as each sender probed on its own timer).
    expect(secondary.length).toBeLessThanOrEqual(5);
    // The receipts were tried as they arose (one that found nobody else probing within its back-off once
    // more), and no broken-off download was tried: after the probe's first failures they all waited for it.
    expect(of(secondary, 'download')).toEqual([]);
    expect(tries(of(secondary, 'download-receipt'))).toEqual([
      'download-receipt publications/p1/receipt failed',
      'download-receipt publications/p2/receipt failed',
    ]);
    expect(of(secondary, 'call-receipt').length).toBeLessThanOrEqual(3);
    const thirdProbe = of(down, 'sync', 'long-poll')[2].at;
    expect(secondary.filter((entry) => entry.at > thirdProbe)).toEqual([]);

    classroom.service.down = false;
    const before = classroom.service.log.length;
    await advance(60_000);
    const after = classroom.service.log.slice(before);
    const firstAnswer = after.find((entry) => entry.kind === 'sync').at;
    // Everything kept went out after the probe's answer, each sender in its own part of the release's
    // spread, not all in one burst (the banner's later automatic dismissal is a receipt of its own).
    const kept = of(after, 'download-receipt', 'call-receipt', 'download').filter((entry) => entry.stage !== 'dismiss');
    for (const entry of kept) {
      expect(entry.at).toBeGreaterThanOrEqual(firstAnswer);
      expect(entry.at).toBeLessThanOrEqual(firstAnswer + RELEASE_SPREAD_MS);
    }
    const instants = (kind) => new Set(of(kept, kind).map((entry) => entry.at));
    expect([...instants('call-receipt')].some((at) => instants('download').has(at))).toBe(false);
    expect(
      of(kept, 'download')
        .map((entry) => entry.path)
        .sort(),
    ).toEqual(['p1', 'p2']);
    expect(
      of(kept, 'call-receipt')
        .map((entry) => entry.stage)
        .sort(),
    ).toEqual(['display', 'receive']);
    expect(of(kept, 'download-receipt').filter((entry) => entry.stage === 'downloaded')).toHaveLength(2);
    const call = classroom.school.getState().calls[0];
    expect([call.deliveredAt, call.displayedAt].every((at) => at != null)).toBe(true);
    expect(classroom.workspace.getSnapshot().files.map((item) => item.status)).toEqual(['ready', 'ready']);
    // The sync's answer was applied to the page's store: the class as the service has it now (the cache
    // limit kept), and the service's position.
    expect(classroom.workspace.getSnapshot().classroom).toMatchObject({
      id: CLASSROOM.id,
      name: CLASSROOM.name,
      cacheLimit: 20,
    });
    expect(classroom.runtime.cursor).toBe('51');
    // Caught up, the fallback poll is paced by the service's wait: the answer, the first held sync, then
    // one every 25 s.
    expect(of(after, 'sync').length).toBeLessThanOrEqual(4);
    classroom.stop();
  });

  it('still waits out a Retry-After: a 503 is an answer, and the receipts keep their own wait', async () => {
    const unavailable = { status: 503, body: { error: { code: 'SERVICE_UNAVAILABLE' } }, retryAfter: '40' };
    const classroom = startClassroom({ answer: () => unavailable, down: false });
    await advance(39_000);
    // One try of each receipt as it arose (the 503 asked for 40 s), though the probe was answered meanwhile;
    // the downloads' own receipts made meanwhile wait with the kept ones.
    const receipts = (log) => tries(of(log, 'download-receipt', 'call-receipt'));
    expect(receipts(classroom.service.log)).toEqual([
      'call-receipt calls/call-1/receipt display',
      'call-receipt calls/call-1/receipt receive',
      'download-receipt publications/p1/receipt failed',
      'download-receipt publications/p2/receipt failed',
    ]);
    // The broken-off downloads wait out the service's Retry-After as well.
    expect(of(classroom.service.log, 'download')).toEqual([]);
    const before = classroom.service.log.length;
    await advance(3_000);
    // Then again: the call's, and the download receipts' round with the first version's kept state,
    // which the service's 503 ends again (and so asks the downloads to wait once more).
    expect(receipts(classroom.service.log.slice(before))).toEqual([
      'call-receipt calls/call-1/receipt display',
      'call-receipt calls/call-1/receipt receive',
      'download-receipt publications/p1/receipt failed',
    ]);
    expect(of(classroom.service.log, 'download')).toEqual([]);
    classroom.stop();
  });
});
