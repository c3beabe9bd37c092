// The request function of the service client: direct HTTPS for the teacher (bearer token, refresher,
// one retry after a 401), the native classroom bridge for the classroom's authenticated requests, and the
// reading of answers (HTTP or native envelopes) into results or ApiErrors.
import { ApiError, cancelledError, errorFromResponse, toNativeRequestError, toRequestError } from './errors.js';
import { http } from './http.js';
import { TEXT } from './texts.js';
import { newUuid } from './uuid.js';

// Native failures that mean no answer came at all: the connection failed or timed out.
const UNREACHABLE_NATIVE = /NETWORK_ERROR|TIMEOUT/;

/**
 * Whether the service answers: each request's outcome is noted here, an HTTP answer of any status as
 * "answered", a request that got none (refused, reset, name lookup, time-out) as "unreachable".
 * reachable() is false from an unreachable outcome until the next answer; outcomes() counts the
 * unreachable outcomes so far (a waiting sender tells by it that someone tried since); onAnswered(listener)
 * is called when an answer arrives after an unreachable outcome, and returns its removal.
 */
export function createReachability() {
  let unreachable = false;
  let failures = 0;
  const listeners = new Set();
  return {
    reachable: () => !unreachable,
    outcomes: () => failures,
    answered() {
      if (!unreachable) return;
      unreachable = false;
      for (const listener of [...listeners]) listener();
    },
    unreachable() {
      unreachable = true;
      failures += 1;
    },
    onAnswered(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The page's own record: the page talks to one service, and every client reports here unless given another. */
export const serviceReachability = createReachability();

/** Notes a failed request: an ApiError with an HTTP status is an answer; a cancellation is neither. */
export function noteFailure(reachability, error, nativeText = '') {
  if (!reachability || !(error instanceof ApiError) || error.code === 'REQUEST_CANCELLED') return;
  if (error.status > 0) reachability.answered();
  else if (error.code === 'NETWORK_ERROR' && (!nativeText || UNREACHABLE_NATIVE.test(nativeText))) {
    reachability.unreachable();
  }
}

/** Calls a native transport that answers a ResponseEnvelope, reading its answer like a direct one. */
export async function callNativeTransport(transport, request, signal, reachability = null) {
  if (signal?.aborted) throw cancelledError();
  if (typeof transport !== 'function') throw toRequestError('NATIVE_TRANSPORT_UNAVAILABLE');
  let envelope;
  try {
    envelope = await transport(request);
  } catch (failure) {
    // A request the user cancelled meanwhile is never reported as a failure.
    if (signal?.aborted) throw cancelledError();
    const error = toNativeRequestError(failure);
    noteFailure(reachability, error, failure instanceof ApiError ? '' : String(failure?.message ?? failure ?? ''));
    throw error;
  }
  if (Number(envelope?.status) > 0) reachability?.answered();
  if (signal?.aborted) throw cancelledError();
  const status = Number(envelope?.status) || 0;
  const body = envelope?.body ?? {};
  if (status < 200 || status > 299) {
    throw errorFromResponse(body, status, envelope?.requestId || '', envelope?.retryAfter || '');
  }
  return body;
}

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

/** The base address without trailing slashes; HTTPS only, plain HTTP only for loopback outside production. */
export function checkedBaseUrl(value, production) {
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

export function isMultipart(body) {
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

/** The Idempotency-Key of one call: the caller's, else none for GET/HEAD or a call marked not idempotent. */
function idempotencyKeyFor(method, options) {
  if (options.idempotencyKey) return String(options.idempotencyKey);
  if (options.idempotent !== false && method !== 'GET' && method !== 'HEAD') return newUuid();
  return '';
}

/**
 * The client's connection state (base address, bearer token, credential kind, refresher) and its request
 * function. The state is private; the upload and the operations read it through the returned members.
 */
export function createTransport({ baseUrl, token = '', production, classroomRequestTransport, reachability = null }) {
  const base = checkedBaseUrl(baseUrl, production);
  let bearer = token ? String(token) : '';
  let credentialKind = '';
  let refresher = null;
  // The direct requests of the signed-in session: endSession() aborts every one still out, so no answer
  // made for a teacher who signed out arrives afterwards.
  let session = new AbortController();

  /** The caller's signal joined with the session's; release() when the request is over. */
  function sessionScope(signal) {
    const own = session.signal;
    if (!signal) return { signal: own, release: () => {} };
    const joined = new AbortController();
    const abort = () => joined.abort();
    if (signal.aborted || own.aborted) abort();
    signal.addEventListener('abort', abort);
    own.addEventListener('abort', abort);
    return {
      signal: joined.signal,
      release() {
        signal.removeEventListener('abort', abort);
        own.removeEventListener('abort', abort);
      },
    };
  }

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
    let response;
    try {
      response = await http.fetch(url, init);
    } catch (failure) {
      const error = toRequestError(failure);
      noteFailure(reachability, error);
      throw error;
    }
    reachability?.answered();
    return response;
  }

  async function request(path, options = {}) {
    const method = String(options.method || 'GET').toUpperCase();
    const key = idempotencyKeyFor(method, options);
    const auth = options.auth !== false;

    if (auth && credentialKind === 'classroom' && classroomRequestTransport) {
      return callNativeTransport(
        classroomRequestTransport,
        { method, path, body: options.body ?? null, idempotencyKey: key },
        options.signal,
        reachability,
      );
    }

    const scope = sessionScope(options.signal);
    let response;
    let body;
    try {
      const scoped = { ...options, signal: scope.signal };
      const mayRefresh = auth && refresher && options.refresh !== false;
      if (mayRefresh) await refresher({ force: false });
      const url = base + path;
      response = await send(url, method, scoped, key);
      if (response.status === 401 && mayRefresh && refresher) {
        await refresher({ force: true });
        response = await send(url, method, scoped, key);
      }
      try {
        body = await readBody(response);
      } catch (failure) {
        throw toRequestError(failure);
      }
    } finally {
      scope.release();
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
    getAuthRefresher() {
      return refresher;
    },
    /** Ends the signed-in session: its direct requests still out are aborted (they fail as cancelled). */
    endSession() {
      session.abort();
      session = new AbortController();
    },
    ensureAuth({ force = false } = {}) {
      return refresher ? refresher({ force }) : Promise.resolve();
    },
    request,
    reachability,
  };
}
