// Thin wrappers over the native commands and the shell operations that the page uses. They translate
// nothing: the service client reads envelope answers and failures; everything else reaches the caller as
// the native text.
import { invoke, listen } from './bridge.js';
import { TEXT } from './texts.js';
import { newUuid } from './uuid.js';

export const DOWNLOAD_PROGRESS_EVENT = 'courseware-download-progress';

export function openCourseware(path) {
  return invoke('open_courseware', { path });
}

/** Resolves with the `DeviceIdentity` record. */
export function loadDeviceIdentity() {
  return invoke('load_device_identity', {});
}

/** Runs an identity flow; resolves with its `ResponseEnvelope`. */
export function establishDeviceIdentity({ flow, body = null, idempotencyKey = '' } = {}) {
  return invoke('establish_device_identity', {
    request: { flow, body: body === undefined ? null : body, idempotencyKey: idempotencyKey || '' },
  });
}

const TEACHER_SESSION_COMMANDS = Object.freeze({
  refresh: 'refresh_teacher_access',
  logout: 'logout_teacher_identity',
});

export function teacherSessionAction(action) {
  const command = Object.hasOwn(TEACHER_SESSION_COMMANDS, action) ? TEACHER_SESSION_COMMANDS[action] : null;
  if (!command) return Promise.reject(new Error(TEXT.invalidTeacherSessionAction));
  return invoke(command, {});
}

/** Sends one authenticated classroom request through the native bridge; resolves with its envelope. */
export function classroomRequest({ method, path, body, idempotencyKey = '' } = {}) {
  return invoke('classroom_api_request', {
    request: { method, path, body: body === undefined ? null : body, idempotencyKey: idempotencyKey || '' },
  });
}

/** kind: "teacher" (legacy token), "teacher-refresh" or "classroom". */
export function deleteDeviceToken(kind) {
  return invoke('delete_device_token', { kind });
}

/** Resolves with the list of `CacheEntry` records. */
export function listCoursewareCache() {
  return invoke('list_courseware_cache', {});
}

export function pruneCoursewareCache(maxBytes, protectedVersionIds = []) {
  const ids = protectedVersionIds == null ? [] : Array.from(protectedVersionIds);
  return invoke('prune_courseware_cache', { maxBytes, protectedVersionIds: ids });
}

export function downloadCourseware({ publicationId, versionId, originalName, sha256, sizeBytes } = {}) {
  return invoke('download_courseware', {
    request: { publicationId, versionId, originalName, sha256, sizeBytes },
  });
}

export function pauseCoursewareDownload(publicationId) {
  return invoke('pause_courseware_download', { publicationId });
}

export function resumeCoursewareDownload(publicationId) {
  return invoke('resume_courseware_download', { publicationId });
}

export function eventWaitCancelledError() {
  const error = new Error(TEXT.eventWaitCancelled);
  error.name = 'AbortError';
  error.code = 'REQUEST_CANCELLED';
  return error;
}

/**
 * One long-poll wait. waitSeconds arrives already clamped by the service client. An abort cancels the
 * native wait by its requestId and rejects at once; a native answer arriving later is ignored.
 */
export function waitClassroomEvent({ cursor = '0', waitSeconds = 50, signal } = {}) {
  if (signal?.aborted) return Promise.reject(eventWaitCancelledError());
  const requestId = newUuid();
  const cursorText = cursor == null || cursor === '' ? '0' : String(cursor);
  const pending = invoke('classroom_event_wait', { request: { requestId, cursor: cursorText, waitSeconds } });
  if (!signal) return pending;

  return new Promise((resolve, reject) => {
    let settled = false;
    const onAbort = () => {
      if (settled) return;
      settled = true;
      signal.removeEventListener('abort', onAbort);
      invoke('cancel_classroom_event_wait', { requestId }).catch(() => {});
      reject(eventWaitCancelledError());
    };
    signal.addEventListener('abort', onAbort);
    pending.then(
      (value) => {
        if (settled) return;
        settled = true;
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (failure) => {
        if (settled) return;
        settled = true;
        signal.removeEventListener('abort', onAbort);
        reject(failure);
      },
    );
  });
}

/** Folder picker; resolves with the chosen path or null when the user cancels. */
export async function pickUploadDirectory(defaultPath = '') {
  const options = { title: TEXT.uploadDirectoryTitle, directory: true, multiple: false };
  if (defaultPath) options.defaultPath = defaultPath;
  const chosen = await invoke('plugin:dialog|open', { options });
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

export async function isAutostartEnabled() {
  return (await invoke('plugin:autostart|is_enabled', {})) === true;
}

export async function setAutostart(enabled) {
  await invoke(enabled ? 'plugin:autostart|enable' : 'plugin:autostart|disable', {});
}

// Hosts may hand either the payload itself or an event record {event, payload} to listeners.
function progressPayload(message) {
  if (message && typeof message === 'object' && 'payload' in message && message.event === DOWNLOAD_PROGRESS_EVENT) {
    return message.payload;
  }
  return message;
}

/**
 * Subscribes to download progress (`DownloadProgressEvent` payloads). Returns the unsubscribe function at
 * once; unsubscribing before the subscription is confirmed removes it as soon as it is.
 */
export function onDownloadProgress(handler, onError = () => {}) {
  let removed = false;
  let unlisten = null;
  const release = (fn) => {
    try {
      const result = fn();
      if (result && typeof result.catch === 'function') result.catch(() => {});
    } catch {
      // Removing a listener that the host already dropped is harmless.
    }
  };
  listen(DOWNLOAD_PROGRESS_EVENT, (message) => {
    if (!removed) handler(progressPayload(message));
  }).then(
    (fn) => {
      if (typeof fn !== 'function') return;
      if (removed) release(fn);
      else unlisten = fn;
    },
    (failure) => {
      if (!removed) onError(failure);
    },
  );
  return () => {
    if (removed) return;
    removed = true;
    if (unlisten) {
      const fn = unlisten;
      unlisten = null;
      release(fn);
    }
  };
}
