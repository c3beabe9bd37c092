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
import { cancelledSyncError, SyncRequestError, withSyncTimeout } from '../../src/sync/helpers.js';

const abort = new DOMException('The operation was aborted.', 'AbortError');
const aborted = () => {
  const controller = new AbortController();
  controller.abort();
  return controller.signal;
};

// The page's one rule for "stopped, nothing to show": every cancellation any part of the page makes, and
// nothing else, whichever module asks.
describe('isCancelled', () => {
  it.each([
    ['a cancelled request', cancelledError()],
    ['an aborted fetch', abort],
    ['an aborted fetch made a request error', toRequestError(abort)],
    ['a cancelled native request', toNativeRequestError('EVENT_WAIT_CANCELLED')],
    ['the long poll cancelled', 'EVENT_WAIT_CANCELLED'],
    ['the long poll cancelled, made an error', toEventWaitError('EVENT_WAIT_CANCELLED')],
    ['the long poll cancelled, as an Error', new Error('EVENT_WAIT_CANCELLED')],
    ['the event wait stopped', eventWaitCancelledError()],
    ['a cancelled upload', new ApiError('上传已取消。', { code: 'UPLOAD_CANCELLED' })],
    ['a cancelled sync request', cancelledSyncError()],
  ])('%s is a cancellation', (_name, failure) => {
    expect(isCancelled(failure)).toBe(true);
  });

  it.each([
    ['a network failure', toRequestError(new TypeError('Failed to fetch'))],
    ['a refusal', new ApiError('班级不存在。', { code: 'NOT_FOUND', status: 404 })],
    ['a sync time-out', new SyncRequestError('同步请求超时，软件将自动重新连接。', 'SYNC_TIMEOUT')],
    ['a long poll interruption', toEventWaitError('EVENT_WAIT_NETWORK_ERROR')],
    ['a code that only ends like a cancellation', { code: 'DOWNLOAD_CANCELLED' }],
    ['the cancellation text inside a longer text', 'EVENT_WAIT_CANCELLED later'],
    ['a native text', 'NATIVE_FAILED'],
    ['an empty text', ''],
    ['nothing', undefined],
    ['null', null],
  ])('%s is not a cancellation', (_name, failure) => {
    expect(isCancelled(failure)).toBe(false);
  });

  it('holds for the cancellation of a sync request whose signal was already stopped', async () => {
    const failure = await withSyncTimeout(() => Promise.resolve('answer'), { signal: aborted() }).catch(
      (error) => error,
    );
    expect(isCancelled(failure)).toBe(true);
  });
});
