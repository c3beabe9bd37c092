import { describe, expect, it } from 'vitest';
import { ApiError, cancelledError, isCancelled, toEventWaitError, toNativeRequestError, toRequestError } from '../../src/client/errors.js';
import { looksCancelled } from '../../src/kit/cancelled.js';

// The kit reads the marks of a cancellation without the client; every failure the client makes must be
// judged the same by both.
const abort = new DOMException('The operation was aborted.', 'AbortError');

describe('looksCancelled agrees with the client\'s isCancelled', () => {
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
  ])('%s', (_name, failure) => {
    expect(looksCancelled(failure)).toBe(isCancelled(failure));
  });
});
