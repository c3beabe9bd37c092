// The page's one session runtime: the service client with its native transports, the role of this start,
// the loaded workspace and the teacher's token keeper. The teacher's access token exists only here, in
// memory; the refresh token stays on the native side.
import { ApiError, createApiClient, isUnauthorizedError } from './api.js';
import { cancelledError } from './errors.js';
import {
  classroomRequest,
  deleteDeviceToken,
  establishDeviceIdentity,
  listCoursewareCache,
  loadDeviceIdentity,
  teacherSessionAction,
  waitClassroomEvent,
} from './native.js';
import { readStoredJson, removeStored } from './storage.js';
import { TEXT } from './texts.js';
import { failureText, isPlainObject } from './values.js';
import {
  fetchClassroomSnapshot,
  fetchTeacherWorkspace,
  offlineWorkspace,
  readStoredProfile,
  STORAGE_KEYS,
} from './workspace.js';

/** Renew the access token when it expires within this margin. */
export const TOKEN_RENEW_MARGIN_MS = 5 * 60 * 1000;

const MODES = new Set(['teacher', 'classroom']);

/** The window event that announces a finished teacher sign-out; whoever keeps a teacher's data listens. */
export const SIGNED_OUT_EVENT = 'vellora-signed-out';

// The session record is kept without any token, whatever else the service sent.
function withoutTokens(session) {
  const { accessToken: _access, refreshToken: _refresh, ...rest } = isPlainObject(session) ? session : {};
  return rest;
}

export function createNativeApiClient(options = {}) {
  return createApiClient({
    ...options,
    classroomEventWaitTransport: waitClassroomEvent,
    classroomRequestTransport: classroomRequest,
    identityRequestTransport: establishDeviceIdentity,
    teacherSessionTransport: ({ action }) => teacherSessionAction(action),
  });
}

function storedMode() {
  return readStoredJson(STORAGE_KEYS.mode, null, (value) => MODES.has(value));
}

const LOGOUT_KEYS = [
  STORAGE_KEYS.profile,
  STORAGE_KEYS.classes,
  STORAGE_KEYS.files,
  STORAGE_KEYS.schoolCache,
  STORAGE_KEYS.school,
  STORAGE_KEYS.mode,
];

// The client keeps no tool or screen data itself: it tells the page that the teacher signed out, and the
// stores that hold that teacher's data (the tool registry) remove it.
function announceSignOut(teacherId, purgeAccountData) {
  try {
    window.dispatchEvent(new CustomEvent(SIGNED_OUT_EVENT, { detail: { teacherId, purgeAccountData } }));
  } catch {
    // No window (a test outside the browser): nobody to tell.
  }
}

/**
 * The runtime record with its methods. `identity` is the DeviceIdentity; when it could not be read the
 * caller passes `fatalError` and every identity method fails with a sentence instead of being absent.
 *
 * For React the runtime is an external store: `subscribe(listener)` (returns the unsubscribe function)
 * and `getSnapshot()`, a frozen copy of its data fields that is replaced after every change, whether the
 * runtime changed itself or a caller assigned a field.
 */
export function createSessionRuntime(api, identity, options = {}) {
  return buildRuntime(api, identity, options).runtime;
}

function buildRuntime(api, identity, { fatalError } = {}) {
  const flags = {
    teacher: Boolean(identity?.hasTeacherSession),
    classroom: Boolean(identity?.hasClassroomIdentity),
  };
  const tokens = { teacher: '', classroom: '' };
  let refreshInFlight = null;
  // Advanced whenever the teacher identity is cleared, so a refresh answer arriving afterwards is dropped.
  let teacherGeneration = 0;
  // Advanced whenever an identity is taken on, dropped or signed out: work that began under an older
  // session drops its answer (currentSession()).
  let session = 0;
  // A sign-out is under way: requests still out may fail for its sake, which is no lost login.
  let signingOut = false;

  const listeners = new Set();
  let snapshot = null;
  function changed() {
    snapshot = null;
    for (const listener of [...listeners]) listener();
  }
  function setFlag(kind, value) {
    if (flags[kind] === value) return;
    flags[kind] = value;
    changed();
  }

  const deviceId = fatalError === undefined ? String(identity?.deviceId ?? '') : '';
  const fields = {
    remote: true,
    api,
    deviceId,
    classroomDeviceId: String(identity?.classroomDeviceId || '') || deviceId,
    deviceName: String(identity?.deviceName || '') || TEXT.defaultDeviceName,
    teacherSession: null,
    authenticated: false,
    eventCursors: { teacher: '' },
  };
  Object.defineProperties(fields, {
    hasTeacherSession: { enumerable: true, get: () => flags.teacher },
    hasClassroomIdentity: { enumerable: true, get: () => flags.classroom },
  });
  if (fatalError !== undefined) fields.fatalError = fatalError;

  // Every assignment and removal of a field, from here or from a caller, is a change for the subscribers.
  const runtime = new Proxy(fields, {
    set(target, key, value) {
      const before = target[key];
      const had = Object.hasOwn(target, key);
      const done = Reflect.set(target, key, value);
      if (done && (!had || !Object.is(before, value))) changed();
      return done;
    },
    deleteProperty(target, key) {
      const had = Object.hasOwn(target, key);
      const done = Reflect.deleteProperty(target, key);
      if (done && had) changed();
      return done;
    },
  });

  function subscribe(listener) {
    if (typeof listener !== 'function') return () => {};
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  function getSnapshot() {
    if (!snapshot) {
      const data = {};
      for (const key of Object.keys(fields)) {
        const value = fields[key];
        if (typeof value !== 'function') data[key] = value;
      }
      snapshot = Object.freeze(data);
    }
    return snapshot;
  }

  const unavailable = () => Promise.reject(new Error(TEXT.identityUnreadable));

  function use(mode) {
    runtime.mode = mode;
    api.setCredentialKind(mode);
    if (mode === 'teacher') {
      api.setToken(tokens.teacher);
      api.setAuthRefresher(refreshTeacherToken);
      runtime.authenticated = flags.teacher;
    } else {
      api.setToken(mode === 'classroom' ? tokens.classroom : '');
      api.setAuthRefresher(null);
      runtime.authenticated = mode === 'classroom' && flags.classroom;
    }
  }

  async function clear(kind) {
    if (fatalError !== undefined) return unavailable();
    session += 1;
    if (kind === 'teacher') {
      teacherGeneration += 1;
      await Promise.allSettled([deleteDeviceToken('teacher-refresh'), deleteDeviceToken('teacher')]);
      setFlag('teacher', false);
      runtime.teacherSession = null;
      api.setAuthRefresher(null);
    } else if (kind === 'classroom') {
      await deleteDeviceToken('classroom');
      setFlag('classroom', false);
    } else {
      throw new Error(TEXT.unknownCredentialKind);
    }
    tokens[kind] = '';
    if (runtime.mode === kind) {
      api.setCredentialKind('');
      api.setToken('');
      runtime.authenticated = false;
    }
  }

  async function refreshTeacherToken({ force = false } = {}) {
    if (fatalError !== undefined) return unavailable();
    if (signingOut) throw cancelledError();
    if (!flags.teacher) {
      throw new ApiError(TEXT.teacherSignInFirst, { code: 'UNAUTHORIZED', status: 401 });
    }
    const expiresAt = runtime.teacherSession?.accessExpiresAt;
    const expiry = expiresAt ? Date.parse(expiresAt) : 0;
    if (!force && tokens.teacher && Number.isFinite(expiry) && expiry > Date.now() + TOKEN_RENEW_MARGIN_MS) {
      return runtime.teacherSession;
    }
    if (refreshInFlight) return refreshInFlight;

    const generation = teacherGeneration;
    refreshInFlight = (async () => {
      try {
        const answer = await api.refreshTeacherSession();
        if (generation !== teacherGeneration) {
          throw new ApiError(TEXT.teacherSignInFirst, { code: 'UNAUTHORIZED', status: 401 });
        }
        const accessToken = answer?.session?.accessToken;
        if (typeof accessToken !== 'string' || accessToken === '') {
          throw new ApiError(TEXT.incompleteTeacherCredentials, { code: 'REQUEST_FAILED' });
        }
        const session = withoutTokens(answer.session);
        tokens.teacher = accessToken;
        runtime.teacherSession = session;
        api.setToken(accessToken);
        runtime.authenticated = true;
        return session;
      } catch (failure) {
        if (isUnauthorizedError(failure) && generation === teacherGeneration && !signingOut) {
          await clear('teacher').catch(() => {});
          runtime.authenticationError = TEXT.teacherSessionExpired;
        }
        throw failure;
      } finally {
        refreshInFlight = null;
      }
    })();
    return refreshInFlight;
  }

  async function activate(mode) {
    if (fatalError !== undefined) return unavailable();
    if (mode === 'teacher') throw new Error(TEXT.teacherNeedsAccount);
    if (mode !== 'classroom') throw new Error(TEXT.unknownMode);
    session += 1;
    setFlag('classroom', true);
    runtime.mode = 'classroom';
    runtime.authenticated = true;
    api.setCredentialKind('classroom');
    api.setAuthRefresher(null);
    api.setToken('');
  }

  async function activateTeacher(answer) {
    if (fatalError !== undefined) return unavailable();
    const accessToken = answer?.session?.accessToken;
    if (typeof accessToken !== 'string' || accessToken === '') {
      throw new Error(TEXT.incompleteTeacherCredentials);
    }
    await deleteDeviceToken('teacher').catch(() => {});
    // Whatever the previous session still has out is not this teacher's.
    session += 1;
    api.endSession?.();
    setFlag('teacher', true);
    runtime.teacherSession = withoutTokens(answer.session);
    tokens.teacher = accessToken;
    runtime.mode = 'teacher';
    runtime.authenticated = true;
    api.setCredentialKind('teacher');
    api.setToken(accessToken);
    api.setAuthRefresher(refreshTeacherToken);
    // The lost identity's sentence is over once a teacher has signed in again.
    delete runtime.authenticationError;
    return answer;
  }

  // The workspace's school is handed to the school store by the caller; that store alone keeps its mirror.
  async function loadTeacherWorkspace(previousProfile = readStoredProfile({})) {
    if (fatalError !== undefined) return unavailable();
    const began = session;
    const result = await fetchTeacherWorkspace(api, previousProfile);
    // A load of a session that ended meanwhile (a sign-out, another sign-in) is not this session's data.
    if (began !== session) throw cancelledError();
    Object.assign(runtime, result);
    return result;
  }

  /** The classroom's sync cursor (a decimal text). */
  function setCursor(cursor) {
    runtime.cursor = cursor == null ? '' : String(cursor);
  }

  /** The position of a role's event stream; a new object, so subscribers hear of it. */
  function setEventCursor(kind, cursor) {
    runtime.eventCursors = {
      ...(isPlainObject(fields.eventCursors) ? fields.eventCursors : {}),
      [kind]: cursor == null ? '' : String(cursor),
    };
  }

  async function logoutTeacher({ purgeAccountData = false } = {}) {
    if (fatalError !== undefined) return unavailable();
    // The session ends first: its requests still out are aborted and their answers dropped, and a refresh
    // they would start (the sign-out revokes the tokens) neither runs nor reads as a lost login.
    signingOut = true;
    session += 1;
    teacherGeneration += 1;
    api.endSession?.();
    try {
      // A refresh that is still running would otherwise put a token back after the sign-out.
      if (refreshInFlight) await refreshInFlight.catch(() => {});
      const profile = readStoredProfile(null);
      const profileId = profile && typeof profile.id === 'string' ? profile.id : '';
      if (flags.teacher) await api.logoutTeacher().catch(() => {});
      await clear('teacher');
      for (const key of LOGOUT_KEYS) removeStored(key);
      if (profileId) removeStored(STORAGE_KEYS.subjectsPrefix + encodeURIComponent(profileId));
      announceSignOut(profileId, purgeAccountData === true);
    } finally {
      signingOut = false;
    }
  }

  /** The current session's number: work compares it with the one it began under. */
  const currentSession = () => session;

  Object.assign(runtime, {
    activate,
    activateTeacher,
    loadTeacherWorkspace,
    setCursor,
    setEventCursor,
    use,
    clear,
    logoutTeacher,
    refreshTeacherToken,
    currentSession,
    subscribe,
    getSnapshot,
  });
  return { runtime, tokenOf: (mode) => (mode === 'teacher' ? tokens.teacher : '') };
}

/** Builds the page's runtime: identity, role of this start and, when the role has its identity, its workspace. */
export async function bootstrapRuntime({ demo: _demo = false } = {}) {
  const api = createNativeApiClient();
  let identity;
  try {
    identity = await loadDeviceIdentity();
  } catch (failure) {
    return createSessionRuntime(api, null, { fatalError: failureText(failure) });
  }
  const { runtime, tokenOf } = buildRuntime(api, identity);

  const hasClassroom = runtime.hasClassroomIdentity;
  const hasSession = runtime.hasTeacherSession;
  const hasLegacy = Boolean(identity?.hasLegacyTeacherToken);
  const mode = hasClassroom ? 'classroom' : hasSession || hasLegacy ? 'teacher' : storedMode();
  if (mode) runtime.mode = mode;
  runtime.authenticated = mode === 'classroom' ? hasClassroom : mode === 'teacher' ? hasSession : false;

  if (hasLegacy && !hasSession) {
    await deleteDeviceToken('teacher').catch(() => {});
    runtime.authenticationError = TEXT.legacyTeacherToken;
  }

  if (!mode || (mode === 'classroom' && !hasClassroom) || (mode === 'teacher' && !hasSession)) return runtime;

  runtime.use(mode);
  try {
    let workspace;
    if (mode === 'teacher') {
      await runtime.refreshTeacherToken({ force: true });
      workspace = await fetchTeacherWorkspace(api, readStoredProfile({}));
    } else {
      workspace = await fetchClassroomSnapshot(api, await listCoursewareCache());
    }
    Object.assign(runtime, workspace);
    return runtime;
  } catch (failure) {
    if (isUnauthorizedError(failure)) {
      await runtime.clear(mode).catch(() => {});
      runtime.mode = mode;
      runtime.authenticated = false;
      runtime.authenticationError = mode === 'teacher' ? TEXT.teacherSessionExpired : TEXT.classroomIdentityExpired;
      return runtime;
    }
    Object.assign(runtime, offlineWorkspace(mode, failure));
    runtime.authenticated = mode === 'teacher' ? runtime.hasTeacherSession : true;
    api.setToken(tokenOf(mode));
    return runtime;
  }
}
