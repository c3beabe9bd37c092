// The service client: every exchange of the page with the class service. The teacher's requests go
// straight to the service with the in-memory access token; the classroom's authenticated requests, the
// identity flows and the teacher session go through native commands. Every failure becomes an ApiError.
import { DEFAULT_API_BASE, IS_PRODUCTION_BUILD } from './config.js';
import { http } from './http.js';
import { TEXT, httpFallbackMessage } from './texts.js';
import { newUuid } from './uuid.js';

export class ApiError extends Error {
  constructor(message, { code, status, requestId, details, retryAfterMs, cause } = {}) {
    super(String(message ?? ''), cause === undefined ? undefined : { cause });
    this.name = 'ApiError';
    this.code = code ? String(code) : 'REQUEST_FAILED';
    this.status = Number.isFinite(Number(status)) ? Number(status) : 0;
    this.requestId = requestId ? String(requestId) : '';
    if (details !== undefined) this.details = details;
    this.retryAfterMs =
      typeof retryAfterMs === 'number' && Number.isFinite(retryAfterMs) ? Math.max(0, retryAfterMs) : 0;
  }
}

export function isUnauthorizedError(error) {
  return error instanceof ApiError && error.status === 401;
}

function failureText(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return failure == null ? '' : String(failure);
}

export function isCancellation(failure) {
  if (!failure) return false;
  if (typeof failure === 'object' && (failure.name === 'AbortError' || failure.code === 'REQUEST_CANCELLED')) {
    return true;
  }
  return failureText(failure) === 'EVENT_WAIT_CANCELLED';
}

function cancelledError(cause) {
  return new ApiError(TEXT.requestCancelled, { code: 'REQUEST_CANCELLED', status: 0, cause });
}

export function toRequestError(failure) {
  if (isCancellation(failure)) return cancelledError(failure);
  return new ApiError(TEXT.networkError, { code: 'NETWORK_ERROR', status: 0, cause: failure });
}

export function toNativeRequestError(failure) {
  if (failure instanceof ApiError) return failure;
  const nativeText = failureText(failure);
  if (nativeText.includes('NATIVE_IDENTITY_MISSING')) {
    return new ApiError(TEXT.nativeIdentityMissing, { code: 'UNAUTHORIZED', status: 401, cause: nativeText });
  }
  // Only the native text is kept as the cause.
  if (isCancellation(failure)) return cancelledError(nativeText);
  return new ApiError(TEXT.networkError, { code: 'NETWORK_ERROR', status: 0, cause: nativeText });
}

const RETRY_AFTER_SECONDS = /^[+-]?(\d+(\.\d*)?|\.\d+)$/;

/** Retry-After (seconds, possibly fractional, or an HTTP date) in milliseconds, never below 0. */
export function parseRetryAfter(value, now = Date.now()) {
  const textValue = String(value ?? '').trim();
  if (!textValue) return 0;
  if (RETRY_AFTER_SECONDS.test(textValue)) return Math.max(0, Math.round(Number(textValue) * 1000));
  const at = Date.parse(textValue);
  return Number.isFinite(at) ? Math.max(0, at - now) : 0;
}

function plainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function errorFromResponse(body, status, headerRequestId = '', headerRetryAfter = '') {
  const source = plainObject(body?.error) ? body.error : plainObject(body) ? body : {};
  const message =
    typeof source.message === 'string' && source.message !== '' ? source.message : httpFallbackMessage(status);
  const details = source.details;
  const detailSeconds = Number(plainObject(details) ? details.retryAfterSeconds : undefined);
  const detailMs = Number.isFinite(detailSeconds) ? Math.round(detailSeconds * 1000) : 0;
  return new ApiError(message, {
    code: source.code || 'REQUEST_FAILED',
    status,
    requestId: source.requestId || headerRequestId || '',
    details,
    retryAfterMs: Math.max(parseRetryAfter(headerRetryAfter), detailMs, 0),
  });
}

/** Calls a native transport that answers a ResponseEnvelope, reading its answer like a direct one. */
export async function callNativeTransport(transport, request, signal) {
  if (signal?.aborted) throw cancelledError();
  if (typeof transport !== 'function') throw toRequestError('NATIVE_TRANSPORT_UNAVAILABLE');
  let envelope;
  try {
    envelope = await transport(request);
  } catch (failure) {
    // A request the user cancelled meanwhile is never reported as a failure.
    if (signal?.aborted) throw cancelledError();
    throw toNativeRequestError(failure);
  }
  if (signal?.aborted) throw cancelledError();
  const status = Number(envelope?.status) || 0;
  const body = envelope?.body ?? {};
  if (status < 200 || status > 299) {
    throw errorFromResponse(body, status, envelope?.requestId || '', envelope?.retryAfter || '');
  }
  return body;
}

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

function checkedBaseUrl(value, production) {
  const base = String(value ?? '').replace(/\/+$/, '');
  let url;
  try {
    url = new URL(base);
  } catch {
    throw new ApiError(TEXT.insecureBaseUrl, { code: 'REQUEST_FAILED' });
  }
  const loopbackHttp = url.protocol === 'http:' && LOOPBACK_HOSTS.has(url.hostname);
  if (url.protocol !== 'https:' && !(loopbackHttp && !production)) {
    throw new ApiError(TEXT.insecureBaseUrl, { code: 'REQUEST_FAILED' });
  }
  return base;
}

/** An identifier as one path segment; empty and dot segments are refused so no other endpoint is reached. */
function segment(value) {
  const id = value == null ? '' : String(value);
  if (id === '' || id === '.' || id === '..') {
    throw new ApiError(TEXT.invalidIdentifier, { code: 'REQUEST_FAILED' });
  }
  return encodeURIComponent(id);
}

/** The actions a teacher can take on a student call. */
export const CALL_ACTIONS = Object.freeze(['cancel', 'arrive']);

function isMultipart(body) {
  return typeof FormData !== 'undefined' && body instanceof FormData;
}

async function readBody(response) {
  if (response.status === 204) return {};
  const contentType = response.headers.get('content-type') || '';
  const bodyText = await response.text();
  if (contentType.toLowerCase().includes('application/json')) {
    if (!bodyText) return {};
    try {
      const parsed = JSON.parse(bodyText);
      return parsed ?? {};
    } catch {
      return {};
    }
  }
  return bodyText ? { message: bodyText } : {};
}

function eventWaitSeconds(value) {
  const seconds = Number(value);
  if (!Number.isFinite(seconds) || seconds === 0) return 50;
  return Math.min(55, Math.max(5, Math.round(seconds)));
}

function eventWaitError(failure) {
  if (failure instanceof ApiError) return failure;
  if (isCancellation(failure)) return cancelledError(failure);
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

function uploadForm(form) {
  if (isMultipart(form)) return form;
  const source = plainObject(form) ? form : {};
  const data = new FormData();
  if (source.file) data.append('file', source.file, source.file.name);
  data.append('title', String(source.title ?? ''));
  data.append('subject', String(source.subject ?? ''));
  data.append('lessonDate', String(source.lessonDate ?? ''));
  data.append('classIds', JSON.stringify(Array.isArray(source.classIds) ? source.classIds : []));
  return data;
}

/** The fifty named operations of the client, in the order of the service's API. */
export const OPERATION_NAMES = Object.freeze([
  'health', 'checkTeacherNumber', 'registerTeacherAccount', 'loginTeacher', 'refreshTeacherSession',
  'logoutTeacher', 'recoverTeacherAccount', 'listAccountDevices', 'renameAccountDevice', 'revokeAccountDevice',
  'changeAccountPassword', 'rotateAccountRecoveryCode', 'deleteAccount', 'createClassroom', 'recoverClassroom',
  'getTeacher', 'teacherSyncHead', 'teacherBootstrap', 'updateTeacher', 'listTeacherClasses', 'joinClass',
  'leaveClass', 'listClassCourseware', 'coursewareDetails', 'withdrawCourseware', 'deleteCourseware',
  'uploadCourseware', 'uploadCoursewareVersion', 'getRoster', 'saveRoster', 'rosterHistory', 'restoreRoster',
  'listCalls', 'createCall', 'callAction', 'getClassroom', 'updateClassroom', 'listClassroomTeachers',
  'verifyClassroomAdmin', 'removeClassroomTeacher', 'changeJoinPassword', 'viewRecoveryCode', 'classroomRoster',
  'classroomCalls', 'classroomSyncHead', 'classroomEventWait', 'classroomSnapshot', 'classroomSync',
  'callReceipt', 'downloadReceipt',
]);

export function createApiClient({
  baseUrl = DEFAULT_API_BASE,
  token = '',
  classroomEventWaitTransport,
  classroomRequestTransport,
  identityRequestTransport,
  teacherSessionTransport,
  production = IS_PRODUCTION_BUILD,
} = {}) {
  const base = checkedBaseUrl(baseUrl || DEFAULT_API_BASE, production);
  let bearer = token ? String(token) : '';
  let credentialKind = '';
  let refresher = null;

  async function send(url, method, options, key) {
    const headers = { ...(options.headers || {}) };
    headers.Accept = 'application/json';
    if (options.auth !== false && bearer) headers.Authorization = `Bearer ${bearer}`;
    const hasBody = options.body !== undefined && options.body !== null;
    const multipart = hasBody && isMultipart(options.body);
    if (hasBody && !multipart) headers['Content-Type'] = 'application/json';
    if (key) headers['Idempotency-Key'] = key;
    const init = { method, headers, cache: 'no-store' };
    if (hasBody) init.body = multipart ? options.body : JSON.stringify(options.body);
    if (options.signal) init.signal = options.signal;
    try {
      return await http.fetch(url, init);
    } catch (failure) {
      throw toRequestError(failure);
    }
  }

  async function request(path, options = {}) {
    const method = String(options.method || 'GET').toUpperCase();
    let key = '';
    if (options.idempotencyKey) key = String(options.idempotencyKey);
    else if (options.idempotent !== false && method !== 'GET' && method !== 'HEAD') key = newUuid();
    const auth = options.auth !== false;

    if (auth && credentialKind === 'classroom' && classroomRequestTransport) {
      return callNativeTransport(
        classroomRequestTransport,
        { method, path, body: options.body ?? null, idempotencyKey: key },
        options.signal,
      );
    }

    const mayRefresh = auth && refresher && options.refresh !== false;
    if (mayRefresh) await refresher({ force: false });
    const url = base + path;
    let response = await send(url, method, options, key);
    if (response.status === 401 && mayRefresh && refresher) {
      await refresher({ force: true });
      response = await send(url, method, options, key);
    }
    let body;
    try {
      body = await readBody(response);
    } catch (failure) {
      throw toRequestError(failure);
    }
    if (response.status < 200 || response.status > 299) {
      throw errorFromResponse(
        body,
        response.status,
        response.headers.get('x-request-id') || '',
        response.headers.get('retry-after') || '',
      );
    }
    return body;
  }

  function identityFlow(flow, body, { idempotencyKey = '', idempotent = false } = {}) {
    const key = idempotencyKey ? String(idempotencyKey) : idempotent ? newUuid() : '';
    return callNativeTransport(identityRequestTransport, { flow, body, idempotencyKey: key });
  }

  async function upload(path, form, { signal, onProgress, idempotencyKey } = {}) {
    const key = idempotencyKey ? String(idempotencyKey) : newUuid();
    const cancelled = () => new ApiError(TEXT.uploadCancelled, { code: 'UPLOAD_CANCELLED', status: 0 });
    if (signal?.aborted) throw cancelled();
    if (refresher) await refresher({ force: false });
    if (signal?.aborted) throw cancelled();
    const data = uploadForm(form);

    return new Promise((resolve, reject) => {
      const xhr = http.createXhr();
      let onAbortSignal = null;
      const finish = (settle) => {
        if (onAbortSignal) signal.removeEventListener('abort', onAbortSignal);
        onAbortSignal = null;
        settle();
      };
      xhr.open('POST', base + path, true);
      xhr.responseType = 'json';
      xhr.setRequestHeader('Accept', 'application/json');
      if (bearer) xhr.setRequestHeader('Authorization', `Bearer ${bearer}`);
      xhr.setRequestHeader('Idempotency-Key', key);
      if (xhr.upload && typeof onProgress === 'function') {
        xhr.upload.onprogress = (event) => {
          if (!event.lengthComputable || !(event.total > 0)) return;
          onProgress(Math.min(100, Math.round((event.loaded * 100) / event.total)), event.loaded, event.total);
        };
      }
      const networkFailure = () =>
        finish(() => reject(new ApiError(TEXT.uploadNetwork, { code: 'NETWORK_ERROR', status: 0 })));
      xhr.onerror = networkFailure;
      xhr.ontimeout = networkFailure;
      xhr.onabort = () => finish(() => reject(cancelled()));
      xhr.onload = () =>
        finish(() => {
          const body = plainObject(xhr.response) ? xhr.response : {};
          if (xhr.status >= 200 && xhr.status <= 299) resolve(body);
          else {
            reject(
              errorFromResponse(
                body,
                xhr.status,
                xhr.getResponseHeader('x-request-id') || '',
                xhr.getResponseHeader('retry-after') || '',
              ),
            );
          }
        });
      if (signal) {
        onAbortSignal = () => xhr.abort();
        signal.addEventListener('abort', onAbortSignal);
      }
      try {
        xhr.send(data);
      } catch {
        networkFailure();
      }
    });
  }

  // Every operation is async, so an invalid identifier arrives as a rejected promise like any failure.
  const get = (path, options = {}) => request(path, { signal: options?.signal });
  const post = (path, body, options = {}) => request(path, { method: 'POST', body, ...options });
  const json = (method) => (path, body, options = {}) => request(path, { method, body, ...options });
  const patch = json('PATCH');
  const put = json('PUT');
  const del = (path, body, options = {}) => request(path, { method: 'DELETE', body, ...options });
  const notIdempotent = { idempotent: false };

  const operations = {
    // Account and identity
    health: async () => request('/health/live', { auth: false }),
    checkTeacherNumber: async (teacherNumber) =>
      post('/auth/teacher-number/check', { teacherNumber }, { auth: false, ...notIdempotent }),
    registerTeacherAccount: async (body, key) =>
      identityFlow('teacher-register', body, { idempotencyKey: key, idempotent: true }),
    loginTeacher: async (body) => identityFlow('teacher-login', body, { idempotent: false }),
    refreshTeacherSession: async () => callNativeTransport(teacherSessionTransport, { action: 'refresh' }),
    logoutTeacher: async () => callNativeTransport(teacherSessionTransport, { action: 'logout' }),
    recoverTeacherAccount: async (body, key) =>
      identityFlow('teacher-recovery', body, { idempotencyKey: key, idempotent: true }),
    listAccountDevices: async () => get('/account/devices'),
    renameAccountDevice: async (deviceId, name) => patch(`/account/devices/${segment(deviceId)}`, { name }),
    revokeAccountDevice: async (deviceId) => del(`/account/devices/${segment(deviceId)}`),
    changeAccountPassword: async (body) => post('/account/password/change', body, notIdempotent),
    rotateAccountRecoveryCode: async (currentPassword) =>
      post('/account/recovery-code/rotate', { currentPassword }, notIdempotent),
    deleteAccount: async (body = {}) =>
      del(
        '/account',
        { currentPassword: body?.currentPassword, teacherNumber: body?.teacherNumber, confirmation: 'DELETE' },
        notIdempotent,
      ),
    createClassroom: async (body, key) =>
      identityFlow('classroom-create', body, { idempotencyKey: key, idempotent: true }),
    recoverClassroom: async (body, key) =>
      identityFlow('classroom-recover', body, { idempotencyKey: key, idempotent: true }),

    // Teacher
    getTeacher: async () => get('/teacher/me'),
    teacherSyncHead: async () => get('/teacher/sync/head'),
    teacherBootstrap: async () => get('/teacher/bootstrap'),
    updateTeacher: async (body) => patch('/teacher/me', body),
    listTeacherClasses: async () => get('/teacher/classes'),
    joinClass: async (body, key) => post('/teacher/classes/join', body, { idempotencyKey: key }),
    leaveClass: async (classId) => del(`/teacher/classes/${segment(classId)}`),
    listClassCourseware: async (classId, options) => get(`/teacher/classes/${segment(classId)}/courseware`, options),
    coursewareDetails: async (coursewareId) => get(`/teacher/courseware/${segment(coursewareId)}`),
    withdrawCourseware: async (classId, coursewareId) =>
      del(`/teacher/classes/${segment(classId)}/courseware/${segment(coursewareId)}`),
    deleteCourseware: async (coursewareId) => del(`/teacher/courseware/${segment(coursewareId)}`),
    uploadCourseware: async (form, options) => upload('/teacher/courseware', form, options),
    uploadCoursewareVersion: async (coursewareId, form, options) =>
      upload(`/teacher/courseware/${segment(coursewareId)}/versions`, form, options),
    getRoster: async (classId, options) => get(`/teacher/classes/${segment(classId)}/roster`, options),
    saveRoster: async (classId, body) => put(`/teacher/classes/${segment(classId)}/roster`, body),
    rosterHistory: async (classId, options) => get(`/teacher/classes/${segment(classId)}/roster/history`, options),
    restoreRoster: async (classId, body) => post(`/teacher/classes/${segment(classId)}/roster/restore`, body),
    listCalls: async (classId, limit = 100, options) => {
      const query = new URLSearchParams({ limit: String(limit ?? 100) });
      return get(`/teacher/classes/${segment(classId)}/calls?${query}`, options);
    },
    createCall: async (classId, body, key) =>
      post(`/teacher/classes/${segment(classId)}/calls`, body, { idempotencyKey: key }),
    callAction: async (callId, action) => {
      if (!CALL_ACTIONS.includes(action)) throw new ApiError(TEXT.invalidCallAction, { code: 'REQUEST_FAILED' });
      return post(`/teacher/calls/${segment(callId)}/${action}`);
    },

    // Classroom (through the native bridge once the credential kind is "classroom")
    getClassroom: async () => get('/classroom/me'),
    updateClassroom: async (body) => patch('/classroom/me', body),
    listClassroomTeachers: async () => get('/classroom/teachers'),
    verifyClassroomAdmin: async (adminPassword) =>
      post('/classroom/admin/verify', { adminPassword }, notIdempotent),
    removeClassroomTeacher: async (teacherId, adminPassword) =>
      del(`/classroom/teachers/${segment(teacherId)}`, { adminPassword }),
    changeJoinPassword: async (body) => put('/classroom/join-password', body),
    viewRecoveryCode: async (adminPassword) =>
      post('/classroom/recovery-code/view', { adminPassword }, notIdempotent),
    classroomRoster: async () => get('/classroom/roster'),
    classroomCalls: async () => get('/classroom/calls'),
    classroomSyncHead: async () => get('/classroom/sync/head'),
    classroomEventWait: async (cursor, { waitSeconds = 50, signal } = {}) => {
      const cursorText = cursor == null || cursor === '' ? '0' : String(cursor);
      if (signal?.aborted) throw cancelledError();
      if (typeof classroomEventWaitTransport !== 'function') throw eventWaitError('EVENT_WAIT_NETWORK_ERROR');
      try {
        return await classroomEventWaitTransport({
          cursor: cursorText,
          waitSeconds: eventWaitSeconds(waitSeconds),
          signal,
        });
      } catch (failure) {
        throw eventWaitError(failure);
      }
    },
    classroomSnapshot: async ({ signal } = {}) => get('/classroom/sync', { signal }),
    classroomSync: async (cursor, { waitSeconds, signal } = {}) => {
      const cursorText = cursor == null ? '' : String(cursor);
      const query = new URLSearchParams();
      if (cursorText) {
        query.set('cursor', cursorText);
        const seconds = Number(waitSeconds);
        if (Number.isFinite(seconds) && seconds > 0) {
          query.set('wait', String(Math.min(30, Math.max(0, Math.round(seconds)))));
        }
      }
      const queryText = query.toString();
      return get(queryText ? `/classroom/sync?${queryText}` : '/classroom/sync', { signal });
    },
    callReceipt: async (callId, body) => put(`/classroom/calls/${segment(callId)}/receipt`, body),
    downloadReceipt: async (publicationId, body) =>
      put(`/classroom/publications/${segment(publicationId)}/receipt`, body),
  };

  return {
    baseUrl: base,
    setToken(value) {
      bearer = value ? String(value) : '';
    },
    getToken() {
      return bearer;
    },
    setCredentialKind(kind) {
      credentialKind = kind === 'classroom' || kind === 'teacher' ? kind : '';
    },
    setAuthRefresher(fn) {
      refresher = typeof fn === 'function' ? fn : null;
    },
    ensureAuth({ force = false } = {}) {
      return refresher ? refresher({ force }) : Promise.resolve();
    },
    request,
    ...operations,
  };
}
