import { describe, expect, it } from 'vitest';

import {
  ApiError,
  cancelledError,
  isCancelled,
  toEventWaitError,
  toNativeRequestError,
  toRequestError,
} from '../../src/client/errors.js';
import { eventWaitCancelledError } from '../../src/client/native.js';
import { looksCancelled } from '../../src/kit/cancelled.js';
import { cancelledSyncError, SyncRequestError } from '../../src/sync/helpers.js';

// The kit reads the marks of a cancellation without the client; every failure the client makes must be
// judged the same by both.
const abort = new DOMException('The operation was aborted.', 'AbortError');

describe("looksCancelled agrees with the client's isCancelled", () => {
  it.each([
    ['a cancelled request', cancelledError()],
    ['an aborted fetch made a request error', toRequestError(abort)],
    ['an AbortError itself', abort],
    ['a cancelled native request', toNativeRequestError('EVENT_WAIT_CANCELLED')],
    ['a cancelled upload', new ApiError('上传已取消。', { code: 'UPLOAD_CANCELLED' })],
    ['the long poll cancelled', 'EVENT_WAIT_CANCELLED'],
    ['the long poll cancelled, made an error', toEventWaitError('EVENT_WAIT_CANCELLED')],
    ['a network failure', toRequestError(new TypeError('Failed to fetch'))],
    ['a refusal', new ApiError('班级不存在。', { code: 'NOT_FOUND', status: 404 })],
    ['a long poll interruption', toEventWaitError('EVENT_WAIT_NETWORK_ERROR')],
    ['a native text', 'NATIVE_FAILED'],
    ['a plain error', new Error('x')],
    ['nothing', undefined],
    ['null', null],
    ['a sync request cancelled', cancelledSyncError()],
    ['a sync request timed out', new SyncRequestError('同步请求超时，软件将自动重新连接。', 'SYNC_TIMEOUT')],
    ['the event wait cancelled', eventWaitCancelledError()],
    ['a plain record with the cancellation text as its message', { message: 'EVENT_WAIT_CANCELLED' }],
    ['a plain record with an upload cancellation code', { code: 'UPLOAD_CANCELLED' }],
    ['a code that only ends like a cancellation', { code: 'DOWNLOAD_CANCELLED' }],
    ['a code that only ends like a cancellation, on an ApiError', new ApiError('x', { code: 'JOIN_CANCELLED' })],
    ['the cancellation text inside a longer text', 'EVENT_WAIT_CANCELLED later'],
    ['an empty text', ''],
  ])('%s', (_name, failure) => {
    expect(looksCancelled(failure)).toBe(isCancelled(failure));
  });
});
