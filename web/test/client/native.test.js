import { describe, expect, it, vi } from 'vitest';

import { channel, installBridge, invoke, isDesktop, listen } from '../../src/client/bridge.js';
import {
  classroomRequest,
  deleteDeviceToken,
  DOWNLOAD_PROGRESS_EVENT,
  downloadCourseware,
  establishDeviceIdentity,
  isAutostartEnabled,
  listCoursewareCache,
  loadDeviceIdentity,
  onDownloadProgress,
  openCourseware,
  pauseCoursewareDownload,
  pickUploadDirectory,
  pruneCoursewareCache,
  resumeCoursewareDownload,
  setAutostart,
  teacherSessionAction,
  waitClassroomEvent,
} from '../../src/client/native.js';
import { deferred, fakeBridge, flush, UUID } from '../support.js';

const answerAll = (value) => new Proxy({}, { get: () => () => value, has: () => true });

describe('bridge', () => {
  it('rejects with a clear text outside the desktop host', async () => {
    expect(isDesktop()).toBe(false);
    await expect(invoke('load_device_identity')).rejects.toBe('当前页面不在Vellora桌面程序中运行，无法使用本机功能。');
    await expect(listen('x', () => {})).rejects.toBeTypeOf('string');
    expect(() => channel(() => {})).toThrow();
  });

  it('uses window.__vellora when the host defined it', async () => {
    window.__vellora = {
      invoke: vi.fn(async (name, args) => ({ name, args })),
      listen: vi.fn(),
      channel: vi.fn(() => ({ __channel: 7 })),
    };
    expect(isDesktop()).toBe(true);
    await expect(invoke('list_courseware_cache')).resolves.toEqual({ name: 'list_courseware_cache', args: {} });
    expect(channel(() => {})).toEqual({ __channel: 7 });
  });

  it('passes the native failure text unchanged and turns a thrown failure into a rejection', async () => {
    installBridge({ invoke: () => Promise.reject('NATIVE_CACHE_BUSY') });
    await expect(invoke('list_courseware_cache')).rejects.toBe('NATIVE_CACHE_BUSY');
    installBridge({
      invoke: () => {
        throw 'sync failure';
      },
    });
    await expect(invoke('x')).rejects.toBe('sync failure');
  });

  it('prefers an installed bridge over the host one', async () => {
    window.__vellora = { invoke: async () => 'host' };
    installBridge({ invoke: async () => 'fake' });
    await expect(invoke('x')).resolves.toBe('fake');
  });
});

describe('command wrappers send their exact argument records', () => {
  const DOWNLOAD = {
    publicationId: '11111111-1111-4111-8111-111111111111',
    versionId: '22222222-2222-4222-8222-222222222222',
    originalName: '勾股定理.pptx',
    sha256: 'ab'.repeat(32),
    sizeBytes: 1024,
  };

  it.each([
    ['openCourseware', () => openCourseware('/cache/p/v.pptx'), 'open_courseware', { path: '/cache/p/v.pptx' }],
    ['loadDeviceIdentity', () => loadDeviceIdentity(), 'load_device_identity', {}],
    [
      'establishDeviceIdentity',
      () => establishDeviceIdentity({ flow: 'teacher-login', body: { teacherNumber: 'T1' }, idempotencyKey: '' }),
      'establish_device_identity',
      { request: { flow: 'teacher-login', body: { teacherNumber: 'T1' }, idempotencyKey: '' } },
    ],
    [
      'establishDeviceIdentity with defaults',
      () => establishDeviceIdentity({ flow: 'classroom-create' }),
      'establish_device_identity',
      { request: { flow: 'classroom-create', body: null, idempotencyKey: '' } },
    ],
    ['teacherSessionAction refresh', () => teacherSessionAction('refresh'), 'refresh_teacher_access', {}],
    ['teacherSessionAction logout', () => teacherSessionAction('logout'), 'logout_teacher_identity', {}],
    [
      'classroomRequest',
      () =>
        classroomRequest({
          method: 'PUT',
          path: '/classroom/calls/c1/receipt',
          body: { stage: 'received' },
          idempotencyKey: 'k',
        }),
      'classroom_api_request',
      {
        request: {
          method: 'PUT',
          path: '/classroom/calls/c1/receipt',
          body: { stage: 'received' },
          idempotencyKey: 'k',
        },
      },
    ],
    [
      'classroomRequest without body',
      () => classroomRequest({ method: 'GET', path: '/classroom/me', idempotencyKey: '' }),
      'classroom_api_request',
      { request: { method: 'GET', path: '/classroom/me', body: null, idempotencyKey: '' } },
    ],
    [
      'deleteDeviceToken',
      () => deleteDeviceToken('teacher-refresh'),
      'delete_device_token',
      { kind: 'teacher-refresh' },
    ],
    ['listCoursewareCache', () => listCoursewareCache(), 'list_courseware_cache', {}],
    [
      'pruneCoursewareCache',
      () => pruneCoursewareCache(1000, ['v1', 'v2']),
      'prune_courseware_cache',
      { maxBytes: 1000, protectedVersionIds: ['v1', 'v2'] },
    ],
    [
      'pruneCoursewareCache without a list',
      () => pruneCoursewareCache(0),
      'prune_courseware_cache',
      { maxBytes: 0, protectedVersionIds: [] },
    ],
    [
      'pruneCoursewareCache with a set',
      () => pruneCoursewareCache(5, new Set(['v3'])),
      'prune_courseware_cache',
      { maxBytes: 5, protectedVersionIds: ['v3'] },
    ],
    [
      'downloadCourseware',
      () => downloadCourseware({ ...DOWNLOAD, extra: 'dropped' }),
      'download_courseware',
      { request: DOWNLOAD },
    ],
    [
      'pauseCoursewareDownload',
      () => pauseCoursewareDownload('p1'),
      'pause_courseware_download',
      { publicationId: 'p1' },
    ],
    [
      'resumeCoursewareDownload',
      () => resumeCoursewareDownload('p1'),
      'resume_courseware_download',
      { publicationId: 'p1' },
    ],
  ])('%s', async (_name, call, command, args) => {
    const bridge = fakeBridge(answerAll('answer'));
    await expect(call()).resolves.toBe('answer');
    expect(bridge.invocations).toEqual([{ name: command, args }]);
  });

  it('refuses any other teacher session action and invokes nothing', async () => {
    const bridge = fakeBridge(answerAll(null));
    await expect(teacherSessionAction('delete')).rejects.toThrow('原生教师会话操作无效。');
    await expect(teacherSessionAction('toString')).rejects.toThrow('原生教师会话操作无效。');
    expect(bridge.invocations).toEqual([]);
  });

  it('passes failures of the other commands through as the native text', async () => {
    fakeBridge({
      list_courseware_cache: () => {
        throw '本机课件索引暂时不可用。';
      },
    });
    await expect(listCoursewareCache()).rejects.toBe('本机课件索引暂时不可用。');
  });
});

describe('shell operations', () => {
  it.each([
    [
      'without a default path',
      () => pickUploadDirectory(),
      { options: { title: '选择默认上传目录', directory: true, multiple: false } },
    ],
    [
      'with a default path',
      () => pickUploadDirectory('/home/li'),
      { options: { title: '选择默认上传目录', directory: true, multiple: false, defaultPath: '/home/li' } },
    ],
  ])('the folder picker %s', async (_name, call, args) => {
    const bridge = fakeBridge({ 'plugin:dialog|open': () => '/home/li/课件' });
    await expect(call()).resolves.toBe('/home/li/课件');
    expect(bridge.invocations).toEqual([{ name: 'plugin:dialog|open', args }]);
    expect(Object.hasOwn(bridge.invocations[0].args.options, 'defaultPath')).toBe(
      args.options.defaultPath !== undefined,
    );
  });

  it('the folder picker answers null when the user cancels', async () => {
    fakeBridge({ 'plugin:dialog|open': () => null });
    await expect(pickUploadDirectory()).resolves.toBeNull();
  });

  it.each([
    [true, 'plugin:autostart|enable'],
    [false, 'plugin:autostart|disable'],
  ])('setAutostart(%s) calls %s', async (enabled, name) => {
    const bridge = fakeBridge(answerAll(null));
    await expect(setAutostart(enabled)).resolves.toBeUndefined();
    expect(bridge.invocations).toEqual([{ name, args: {} }]);
  });

  it('isAutostartEnabled answers a boolean', async () => {
    const bridge = fakeBridge({ 'plugin:autostart|is_enabled': () => true });
    await expect(isAutostartEnabled()).resolves.toBe(true);
    expect(bridge.invocations).toEqual([{ name: 'plugin:autostart|is_enabled', args: {} }]);
  });

  it('passes a refused shell operation through as its text', async () => {
    fakeBridge({
      'plugin:dialog|open': () => {
        throw 'Command plugin:dialog|open not allowed by ACL';
      },
    });
    await expect(pickUploadDirectory()).rejects.toBe('Command plugin:dialog|open not allowed by ACL');
  });
});

describe('onDownloadProgress', () => {
  const payload = {
    publicationId: 'p1',
    versionId: 'v1',
    downloadedBytes: 5,
    totalBytes: 10,
    progress: 50,
    status: 'downloading',
  };

  it('delivers payloads, whether the host wraps them in an event record or not', async () => {
    const bridge = fakeBridge();
    const handler = vi.fn();
    const unsubscribe = onDownloadProgress(handler);
    await flush();
    expect(bridge.listeners).toHaveLength(1);
    expect(bridge.listeners[0].event).toBe(DOWNLOAD_PROGRESS_EVENT);
    bridge.listeners[0].handler({ event: DOWNLOAD_PROGRESS_EVENT, id: 3, payload });
    bridge.listeners[0].handler(payload);
    expect(handler.mock.calls).toEqual([[payload], [payload]]);
    unsubscribe();
    expect(bridge.listeners[0].removed).toBe(true);
    bridge.listeners[0].handler(payload);
    expect(handler).toHaveBeenCalledTimes(2);
  });

  it('removes the listener once registered when unsubscribed before', async () => {
    const registration = deferred();
    const unlisten = vi.fn();
    installBridge({ invoke: vi.fn(), listen: vi.fn(() => registration.promise) });
    const handler = vi.fn();
    const unsubscribe = onDownloadProgress(handler);
    unsubscribe();
    expect(unlisten).not.toHaveBeenCalled();
    registration.resolve(unlisten);
    await flush();
    expect(unlisten).toHaveBeenCalledTimes(1);
    unsubscribe();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it('reports a failed registration to onError', async () => {
    installBridge({ invoke: vi.fn(), listen: () => Promise.reject('Command plugin:event|listen not allowed by ACL') });
    const onError = vi.fn();
    onDownloadProgress(() => {}, onError);
    await flush();
    expect(onError).toHaveBeenCalledWith('Command plugin:event|listen not allowed by ACL');
  });
});

describe('waitClassroomEvent', () => {
  const RESULT = { status: 'changed', cursor: '42', recovery: false, event: { type: 'courseware.published' } };

  it('fails at once and invokes nothing when the signal is already aborted', async () => {
    const bridge = fakeBridge(answerAll(RESULT));
    const controller = new AbortController();
    controller.abort();
    await expect(
      waitClassroomEvent({ cursor: '41', waitSeconds: 50, signal: controller.signal }),
    ).rejects.toMatchObject({
      name: 'AbortError',
      code: 'REQUEST_CANCELLED',
      message: '事件等待已取消。',
    });
    expect(bridge.invocations).toEqual([]);
  });

  it('sends a fresh request id with the cursor and the wait', async () => {
    const bridge = fakeBridge({ classroom_event_wait: () => RESULT });
    await expect(waitClassroomEvent({ cursor: '41', waitSeconds: 48 })).resolves.toEqual(RESULT);
    await waitClassroomEvent({ cursor: '' });
    const [first, second] = bridge.invocations;
    expect(first.name).toBe('classroom_event_wait');
    expect(Object.keys(first.args.request)).toEqual(['requestId', 'cursor', 'waitSeconds']);
    expect(first.args.request).toMatchObject({ cursor: '41', waitSeconds: 48 });
    expect(first.args.request.requestId).toMatch(UUID);
    expect(second.args.request).toMatchObject({ cursor: '0', waitSeconds: 50 });
    expect(second.args.request.requestId).not.toBe(first.args.request.requestId);
  });

  it('cancels once with the same request id on abort and ignores the late answer', async () => {
    const answer = deferred();
    const bridge = fakeBridge({
      classroom_event_wait: () => answer.promise,
      cancel_classroom_event_wait: () => {
        throw 'NATIVE_EVENT_WAIT_UNKNOWN';
      },
    });
    const controller = new AbortController();
    const pending = waitClassroomEvent({ cursor: '41', waitSeconds: 50, signal: controller.signal });
    controller.abort();
    controller.abort();
    answer.resolve(RESULT);
    await expect(pending).rejects.toMatchObject({ code: 'REQUEST_CANCELLED' });
    await flush();
    const cancels = bridge.invocations.filter((call) => call.name === 'cancel_classroom_event_wait');
    expect(cancels).toEqual([
      { name: 'cancel_classroom_event_wait', args: { requestId: bridge.invocations[0].args.request.requestId } },
    ]);
  });

  it('removes its abort listener when the wait completes, so a later abort sends no cancel', async () => {
    const bridge = fakeBridge({ classroom_event_wait: () => RESULT, cancel_classroom_event_wait: () => null });
    const controller = new AbortController();
    const remove = vi.spyOn(controller.signal, 'removeEventListener');
    await expect(waitClassroomEvent({ cursor: '1', waitSeconds: 50, signal: controller.signal })).resolves.toEqual(
      RESULT,
    );
    expect(remove).toHaveBeenCalledWith('abort', expect.any(Function));
    controller.abort();
    await flush();
    expect(bridge.invocations.map((call) => call.name)).toEqual(['classroom_event_wait']);
  });

  it('passes the native failure of a wait through', async () => {
    fakeBridge({
      classroom_event_wait: () => {
        throw 'EVENT_WAIT_UNAUTHORIZED';
      },
    });
    const controller = new AbortController();
    await expect(waitClassroomEvent({ cursor: '1', signal: controller.signal })).rejects.toBe(
      'EVENT_WAIT_UNAUTHORIZED',
    );
  });
});
