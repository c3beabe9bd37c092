// The service client: every exchange of the page with the class service. The teacher's requests go
// straight to the service with the in-memory access token; the classroom's authenticated requests, the
// identity flows and the teacher session go through native commands. Every failure becomes an ApiError.
// The parts live in errors.js, transport.js, upload.js and operations.js; this module puts them together
// and is the one the rest of the page imports.
import { DEFAULT_API_BASE, IS_PRODUCTION_BUILD } from './config.js';
import { ApiError, isCancelled } from './errors.js';
import { OPERATIONS } from './operations.js';
import {
  callNativeTransport,
  createTransport,
  DIRECT_REQUEST_TIMEOUT_MS,
  noteFailure,
  serviceReachability,
} from './transport.js';
import { createUploader, UPLOAD_STALL_TIMEOUT_MS } from './upload.js';
import { newUuid } from './uuid.js';
import { failureText } from './values.js';

export {
  ApiError,
  errorFromResponse,
  isCancelled,
  isUnauthorizedError,
  parseRetryAfter,
  toNativeRequestError,
  toRequestError,
} from './errors.js';
export {
  DIRECT_REQUEST_TIMEOUT_MS,
  RELEASE_SPREAD_MS,
  callNativeTransport,
  createReachability,
  serviceReachability,
} from './transport.js';
export { UPLOAD_STALL_TIMEOUT_MS } from './upload.js';
export { CALL_ACTIONS, OPERATION_NAMES } from './operations.js';

export function createApiClient({
  baseUrl = DEFAULT_API_BASE,
  token = '',
  classroomEventWaitTransport,
  classroomRequestTransport,
  identityRequestTransport,
  teacherSessionTransport,
  production = IS_PRODUCTION_BUILD,
  reachability = serviceReachability,
  // How long a direct request may take, and how long an upload may go without progress.
  requestTimeoutMs = DIRECT_REQUEST_TIMEOUT_MS,
  uploadStallMs = UPLOAD_STALL_TIMEOUT_MS,
} = {}) {
  const transport = createTransport({
    baseUrl: baseUrl || DEFAULT_API_BASE,
    token,
    production,
    classroomRequestTransport,
    reachability,
    requestTimeoutMs,
  });
  const { request } = transport;
  const json =
    (method) =>
    (path, body, options = {}) =>
      request(path, { method, body, ...options });

  // The request helpers the operation table is written against.
  const call = {
    request,
    get: (path, options = {}) => request(path, { signal: options?.signal }),
    post: json('POST'),
    patch: json('PATCH'),
    put: json('PUT'),
    del: json('DELETE'),
    upload: createUploader(transport, { stallMs: uploadStallMs }),
    identityFlow(flow, body, { idempotencyKey = '', idempotent = false } = {}) {
      const key = idempotencyKey ? String(idempotencyKey) : idempotent ? newUuid() : '';
      return callNativeTransport(identityRequestTransport, { flow, body, idempotencyKey: key });
    },
    teacherSession: (action) => callNativeTransport(teacherSessionTransport, { action }),
    eventWaitTransport: classroomEventWaitTransport && waitNoting(classroomEventWaitTransport, reachability),
  };

  // Every operation is async, so an invalid identifier arrives as a rejected promise like any failure.
  const operations = Object.fromEntries(
    Object.entries(OPERATIONS).map(([name, run]) => [name, async (...args) => run(call, ...args)]),
  );

  return {
    baseUrl: transport.baseUrl,
    setToken: transport.setToken,
    getToken: transport.getToken,
    setCredentialKind: transport.setCredentialKind,
    setAuthRefresher: transport.setAuthRefresher,
    ensureAuth: transport.ensureAuth,
    endSession: transport.endSession,
    request,
    reachability,
    ...operations,
  };
}

// The native long poll's codes that mean it got no answer; its others (an HTTP status, a refusal, a bad
// answer) came from the service, and a cancellation or a native state says nothing of it.
const UNREACHABLE_WAIT = new Set(['EVENT_WAIT_NETWORK_ERROR', 'EVENT_WAIT_NETWORK_TIMEOUT']);
const NOT_FROM_SERVICE = new Set(['EVENT_WAIT_CANCELLED', 'EVENT_WAIT_STATE_UNAVAILABLE']);

/** The long poll's native transport, its outcomes noted in `reachability`. */
function waitNoting(transport, reachability) {
  return async (request) => {
    let answer;
    try {
      answer = await transport(request);
    } catch (failure) {
      const code = failureText(failure).trim();
      if (failure instanceof ApiError) noteFailure(reachability, failure);
      else if (isCancelled(failure) || request?.signal?.aborted || NOT_FROM_SERVICE.has(code)) {
        // Says nothing of the service.
      } else if (UNREACHABLE_WAIT.has(code) || !code.startsWith('EVENT_WAIT_')) reachability.unreachable();
      else reachability.answered();
      throw failure;
    }
    reachability.answered();
    return answer;
  };
}
