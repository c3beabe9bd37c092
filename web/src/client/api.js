// The service client: every exchange of the page with the class service. The teacher's requests go
// straight to the service with the in-memory access token; the classroom's authenticated requests, the
// identity flows and the teacher session go through native commands. Every failure becomes an ApiError.
// The parts live in errors.js, transport.js, upload.js and operations.js; this module puts them together
// and is the one the rest of the page imports.
import { DEFAULT_API_BASE, IS_PRODUCTION_BUILD } from './config.js';
import { OPERATIONS } from './operations.js';
import { callNativeTransport, createTransport } from './transport.js';
import { createUploader } from './upload.js';
import { newUuid } from './uuid.js';

export {
  ApiError,
  errorFromResponse,
  isCancellation,
  isUnauthorizedError,
  parseRetryAfter,
  toNativeRequestError,
  toRequestError,
} from './errors.js';
export { callNativeTransport } from './transport.js';
export { CALL_ACTIONS, OPERATION_NAMES } from './operations.js';

export function createApiClient({
  baseUrl = DEFAULT_API_BASE,
  token = '',
  classroomEventWaitTransport,
  classroomRequestTransport,
  identityRequestTransport,
  teacherSessionTransport,
  production = IS_PRODUCTION_BUILD,
} = {}) {
  const transport = createTransport({
    baseUrl: baseUrl || DEFAULT_API_BASE,
    token,
    production,
    classroomRequestTransport,
  });
  const { request } = transport;
  const json = (method) => (path, body, options = {}) => request(path, { method, body, ...options });

  // The request helpers the operation table is written against.
  const call = {
    request,
    get: (path, options = {}) => request(path, { signal: options?.signal }),
    post: json('POST'),
    patch: json('PATCH'),
    put: json('PUT'),
    del: json('DELETE'),
    upload: createUploader(transport),
    identityFlow(flow, body, { idempotencyKey = '', idempotent = false } = {}) {
      const key = idempotencyKey ? String(idempotencyKey) : idempotent ? newUuid() : '';
      return callNativeTransport(identityRequestTransport, { flow, body, idempotencyKey: key });
    },
    teacherSession: (action) => callNativeTransport(teacherSessionTransport, { action }),
    eventWaitTransport: classroomEventWaitTransport,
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
    request,
    ...operations,
  };
}
