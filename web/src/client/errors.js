// The one error record of the service client, and how every kind of failure (HTTP answers, fetch
// failures, native rejections, the long poll's codes) becomes one.
import { httpFallbackMessage, TEXT } from './texts.js';
import { failureText, isPlainObject, text } from './values.js';

// The longest wait a service may ask for. Far above any back-off of the page, and well inside what a
// timer holds (a delay above 2^31 − 1 ms fires at once, which would turn a long Retry-After into a flood).
export const MAX_RETRY_AFTER_MS = 3_600_000;

/** A wait taken from outside input, in ms: a number in [0, MAX_RETRY_AFTER_MS]; anything else is 0. */
export function boundedRetryAfter(ms) {
  const value = typeof ms === 'number' ? ms : Number.NaN;
  if (Number.isNaN(value) || value <= 0) return 0;
  return Math.min(MAX_RETRY_AFTER_MS, Math.round(value));
}

export class ApiError extends Error {
  constructor(message, { code, status, requestId, details, retryAfterMs, cause } = {}) {
    super(String(message ?? ''), cause === undefined ? undefined : { cause });
    this.name = 'ApiError';
    this.code = code ? String(code) : 'REQUEST_FAILED';
    this.status = Number.isFinite(Number(status)) ? Number(status) : 0;
    this.requestId = requestId ? String(requestId) : '';
    if (details !== undefined) this.details = details;
    this.retryAfterMs = boundedRetryAfter(retryAfterMs);
  }
}

export function isUnauthorizedError(error) {
  return error instanceof ApiError && error.status === 401;
}

// The codes of the page's cancellation errors: a stopped request and a stopped upload.
const CANCELLED_CODES = new Set(['REQUEST_CANCELLED', 'UPLOAD_CANCELLED']);

/**
 * A request, upload or wait that was stopped (by the person, a newer request, a sign-out or a stop of the
 * engine): an error named "AbortError", one with a cancellation code, or the long poll's
 * "EVENT_WAIT_CANCELLED" as the failure's text. Nothing to show, and not a failure of the service.
 */
export function isCancelled(failure) {
  if (!failure) return false;
  if (typeof failure === 'object' && (failure.name === 'AbortError' || CANCELLED_CODES.has(failure.code))) {
    return true;
  }
  return failureText(failure) === 'EVENT_WAIT_CANCELLED';
}

/** The text to show for a failure: '' for a cancellation, else its own text (a string or a message), else `fallback`. */
export function failureMessage(failure, fallback = '') {
  if (isCancelled(failure)) return '';
  const message = typeof failure === 'string' ? failure : failure?.message;
  return typeof message === 'string' && message !== '' ? message : fallback;
}

export function cancelledError(cause) {
  return new ApiError(TEXT.requestCancelled, { code: 'REQUEST_CANCELLED', status: 0, cause });
}

export function toRequestError(failure) {
  if (isCancelled(failure)) return cancelledError(failure);
  return new ApiError(TEXT.networkError, { code: 'NETWORK_ERROR', status: 0, cause: failure });
}

export function toNativeRequestError(failure) {
  if (failure instanceof ApiError) return failure;
  const nativeText = failureText(failure);
  if (nativeText.includes('NATIVE_IDENTITY_MISSING')) {
    return new ApiError(TEXT.nativeIdentityMissing, { code: 'UNAUTHORIZED', status: 401, cause: nativeText });
  }
  // Only the native text is kept as the cause.
  if (isCancelled(failure)) return cancelledError(nativeText);
  return new ApiError(TEXT.networkError, { code: 'NETWORK_ERROR', status: 0, cause: nativeText });
}

/** A failure of the native long poll: its "EVENT_WAIT_" codes have sentences of their own. */
export function toEventWaitError(failure) {
  if (failure instanceof ApiError) return failure;
  if (isCancelled(failure)) return cancelledError(failure);
  const code = failureText(failure).trim() || 'EVENT_WAIT_NETWORK_ERROR';
  if (code === 'EVENT_WAIT_UNAUTHORIZED') {
    return new ApiError(TEXT.eventWaitUnauthorized, { code: 'UNAUTHORIZED', status: 401, cause: code });
  }
  if (code === 'EVENT_WAIT_RATE_LIMITED') {
    return new ApiError(TEXT.eventWaitRateLimited, {
      code: 'RATE_LIMITED',
      status: 429,
      retryAfterMs: 6000,
      cause: code,
    });
  }
  return new ApiError(TEXT.eventWaitInterrupted, {
    code: code.startsWith('EVENT_WAIT_') ? code : 'NETWORK_ERROR',
    status: 0,
    cause: code,
  });
}

const RETRY_AFTER_SECONDS = /^[+-]?(\d+(\.\d*)?|\.\d+)$/;

/** Retry-After (seconds, possibly fractional, or an HTTP date) in milliseconds, within [0, MAX_RETRY_AFTER_MS]. */
export function parseRetryAfter(value, now = Date.now()) {
  const textValue = text(value).trim();
  if (!textValue) return 0;
  if (RETRY_AFTER_SECONDS.test(textValue)) return boundedRetryAfter(Number(textValue) * 1000);
  const at = Date.parse(textValue);
  return Number.isFinite(at) ? boundedRetryAfter(at - now) : 0;
}

export function errorFromResponse(body, status, headerRequestId = '', headerRetryAfter = '') {
  const source = isPlainObject(body?.error) ? body.error : isPlainObject(body) ? body : {};
  const message =
    typeof source.message === 'string' && source.message !== '' ? source.message : httpFallbackMessage(status);
  const details = source.details;
  const detailSeconds = Number(isPlainObject(details) ? details.retryAfterSeconds : undefined);
  const detailMs = boundedRetryAfter(detailSeconds * 1000);
  return new ApiError(message, {
    code: source.code || 'REQUEST_FAILED',
    status,
    requestId: source.requestId || headerRequestId || '',
    details,
    retryAfterMs: Math.max(parseRetryAfter(headerRetryAfter), detailMs, 0),
  });
}
