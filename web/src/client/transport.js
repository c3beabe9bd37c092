// The request function of the service client: direct HTTPS for the teacher (bearer token, refresher,
// one retry after a 401), the native classroom bridge for the classroom's authenticated requests, and the
// reading of answers (HTTP or native envelopes) into results or ApiErrors.
import { ApiError, cancelledError, errorFromResponse, toNativeRequestError, toRequestError } from './errors.js';
import { http } from './http.js';
import { TEXT } from './texts.js';
import { newUuid } from './uuid.js';

// Native failures that mean no answer came at all: the connection failed or timed out.
const UNREACHABLE_NATIVE = /NETWORK_ERROR|TIMEOUT/;

/** The longest one direct request may take, its answer's body included: the native service client's total. */
export const DIRECT_REQUEST_TIMEOUT_MS = 70_000;

/** Senders waiting for the service are released by its next answer over this long, one after another. */
export const RELEASE_SPREAD_MS = 3000;

// The failure of a direct request that ran out of time; read like any failure to reach the service.
const TIMED_OUT = 'DIRECT_REQUEST_TIMEOUT';

/**
 * Whether the service answers: each request's outcome is noted here, an HTTP answer of any status as
 * "answered", a request that got none (refused, reset, name lookup, time-out) as "unreachable".
 * reachable() is false from an unreachable outcome until the next answer; outcomes() counts the
 * unreachable outcomes so far (a waiting sender tells by it that someone tried since); onAnswered(listener)
 * is called when an answer arrives after an unreachable outcome, and returns its removal.
 *
 * The listeners of one answer are told one after another over `spreadMs` (each in its own slot of it, at
 * a random point), so the senders that waited for the service do not all go out in one burst; an
 * unreachable outcome meanwhile calls off the ones not yet told (they wait for the next answer).
 */
export function createReachability({
  spreadMs = RELEASE_SPREAD_MS,
  random = Math.random,
  setTimer = (run, ms) => setTimeout(run, ms),
  clearTimer = (timer) => clearTimeout(timer),
} = {}) {
  let unreachable = false;
  let failures = 0;
  const listeners = new Set();
  const releases = new Set();

  const callOff = () => {
    for (const timer of releases) clearTimer(timer);
    releases.clear();
  };

  function release() {
    const waiting = [...listeners];
    if (!(spreadMs > 0)) {
      for (const listener of waiting) listener();
      return;
    }
    const slot = spreadMs / waiting.length;
    waiting.forEach((listener, index) => {
      const timer = setTimer(
        () => {
          releases.delete(timer);
          if (listeners.has(listener)) listener();
        },
        Math.floor((index + random()) * slot),
      );
      releases.add(timer);
    });
  }

  return {
    reachable: () => !unreachable,
    outcomes: () => failures,
    answered() {
      if (!unreachable) return;
      unreachable = false;
      release();
    },
    unreachable() {
      unreachable = true;
      failures += 1;
      callOff();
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
 * Each direct attempt ends within `requestTimeoutMs`, answered or failed.
 */
export function createTransport({
  baseUrl,
  token = '',
  production,
  classroomRequestTransport,
  reachability = null,
  requestTimeoutMs = DIRECT_REQUEST_TIMEOUT_MS,
}) {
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

  // One attempt: the fetch and the reading of its answer, within the request's time bound. A caller's abort
  // is a cancellation; running out of time is a failure to reach the service.
  function exchange(url, method, options, key) {
    const headers = { ...(options.headers || {}) };
    headers.Accept = 'application/json';
    if (options.auth !== false && bearer) headers.Authorization = `Bearer ${bearer}`;
    const hasBody = options.body !== undefined && options.body !== null;
    const multipart = hasBody && isMultipart(options.body);
    if (hasBody && !multipart) headers['Content-Type'] = 'application/json';
    if (key) headers['Idempotency-Key'] = key;
    const controller = new AbortController();
    const init = { method, headers, cache: 'no-store', signal: controller.signal };
    if (hasBody) init.body = multipart ? options.body : JSON.stringify(options.body);
    const callerSignal = options.signal;
    let answered = false;

    return new Promise((resolve, reject) => {
      let timer = null;
      let settled = false;
      const settle = (outcome) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        callerSignal?.removeEventListener('abort', onCallerAbort);
        outcome();
      };
      const fail = (failure) =>
        settle(() => {
          controller.abort();
          const error = toRequestError(failure);
          if (!answered) noteFailure(reachability, error);
          reject(error);
        });
      const onCallerAbort = () => fail(new DOMException('The request was cancelled.', 'AbortError'));
      timer = setTimeout(() => fail(new Error(TIMED_OUT)), requestTimeoutMs);
      if (callerSignal?.aborted) {
        onCallerAbort();
        return;
      }
      callerSignal?.addEventListener('abort', onCallerAbort);
      http
        .fetch(url, init)
        .then(async (response) => {
          answered = true;
          reachability?.answered();
          const body = await readBody(response);
          settle(() => resolve({ response, body }));
        })
        .catch(fail);
    });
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
      ({ response, body } = await exchange(url, method, scoped, key));
      if (response.status === 401 && mayRefresh && refresher) {
        await refresher({ force: true });
        ({ response, body } = await exchange(url, method, scoped, key));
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
