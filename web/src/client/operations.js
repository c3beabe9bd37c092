// The named operations of the service's API, as one table: name -> (call, ...arguments). `call` is the
// client's set of request helpers (see createApiClient). The list of operation names is this table's keys.
import { ApiError, cancelledError, toEventWaitError } from './errors.js';
import { TEXT } from './texts.js';
import { text } from './values.js';

/** An identifier as one path segment; empty and dot segments are refused so no other endpoint is reached. */
export function segment(value) {
  const id = text(value);
  if (id === '' || id === '.' || id === '..') {
    throw new ApiError(TEXT.invalidIdentifier, { code: 'REQUEST_FAILED' });
  }
  return encodeURIComponent(id);
}

/** The actions a teacher can take on a student call. */
export const CALL_ACTIONS = Object.freeze(['cancel', 'arrive']);

/** The long poll's wait: 0 or no number counts as 50; whole seconds from 5 to 55. */
function eventWaitSeconds(value) {
  const seconds = Number(value);
  if (!Number.isFinite(seconds) || seconds === 0) return 50;
  return Math.min(55, Math.max(5, Math.round(seconds)));
}

function classroomSyncPath(cursor, waitSeconds) {
  const cursorText = text(cursor);
  const query = new URLSearchParams();
  if (cursorText) {
    query.set('cursor', cursorText);
    const seconds = Number(waitSeconds);
    if (Number.isFinite(seconds) && seconds > 0) {
      query.set('wait', String(Math.min(30, Math.max(0, Math.round(seconds)))));
    }
  }
  const queryText = query.toString();
  return queryText ? `/classroom/sync?${queryText}` : '/classroom/sync';
}

const notIdempotent = { idempotent: false };
const flowKey = (key) => ({ idempotencyKey: key, idempotent: true });

export const OPERATIONS = Object.freeze({
  // Account and identity
  health: (c) => c.request('/health/live', { auth: false }),
  checkTeacherNumber: (c, teacherNumber) =>
    c.post('/auth/teacher-number/check', { teacherNumber }, { auth: false, ...notIdempotent }),
  registerTeacherAccount: (c, body, key) => c.identityFlow('teacher-register', body, flowKey(key)),
  loginTeacher: (c, body) => c.identityFlow('teacher-login', body, notIdempotent),
  refreshTeacherSession: (c) => c.teacherSession('refresh'),
  logoutTeacher: (c) => c.teacherSession('logout'),
  recoverTeacherAccount: (c, body, key) => c.identityFlow('teacher-recovery', body, flowKey(key)),
  listAccountDevices: (c) => c.get('/account/devices'),
  renameAccountDevice: (c, deviceId, name) => c.patch(`/account/devices/${segment(deviceId)}`, { name }),
  revokeAccountDevice: (c, deviceId) => c.del(`/account/devices/${segment(deviceId)}`),
  changeAccountPassword: (c, body) => c.post('/account/password/change', body, notIdempotent),
  rotateAccountRecoveryCode: (c, currentPassword) =>
    c.post('/account/recovery-code/rotate', { currentPassword }, notIdempotent),
  deleteAccount: (c, body = {}) =>
    c.del(
      '/account',
      { currentPassword: body?.currentPassword, teacherNumber: body?.teacherNumber, confirmation: 'DELETE' },
      notIdempotent,
    ),
  createClassroom: (c, body, key) => c.identityFlow('classroom-create', body, flowKey(key)),
  recoverClassroom: (c, body, key) => c.identityFlow('classroom-recover', body, flowKey(key)),

  // Teacher
  getTeacher: (c) => c.get('/teacher/me'),
  teacherSyncHead: (c) => c.get('/teacher/sync/head'),
  teacherBootstrap: (c) => c.get('/teacher/bootstrap'),
  updateTeacher: (c, body) => c.patch('/teacher/me', body),
  listTeacherClasses: (c) => c.get('/teacher/classes'),
  joinClass: (c, body, key) => c.post('/teacher/classes/join', body, { idempotencyKey: key }),
  leaveClass: (c, classId) => c.del(`/teacher/classes/${segment(classId)}`),
  listClassCourseware: (c, classId, options) => c.get(`/teacher/classes/${segment(classId)}/courseware`, options),
  coursewareDetails: (c, coursewareId) => c.get(`/teacher/courseware/${segment(coursewareId)}`),
  withdrawCourseware: (c, classId, coursewareId) =>
    c.del(`/teacher/classes/${segment(classId)}/courseware/${segment(coursewareId)}`),
  deleteCourseware: (c, coursewareId) => c.del(`/teacher/courseware/${segment(coursewareId)}`),
  uploadCourseware: (c, form, options) => c.upload('/teacher/courseware', form, options),
  uploadCoursewareVersion: (c, coursewareId, form, options) =>
    c.upload(`/teacher/courseware/${segment(coursewareId)}/versions`, form, options),
  getRoster: (c, classId, options) => c.get(`/teacher/classes/${segment(classId)}/roster`, options),
  saveRoster: (c, classId, body) => c.put(`/teacher/classes/${segment(classId)}/roster`, body),
  rosterHistory: (c, classId, options) => c.get(`/teacher/classes/${segment(classId)}/roster/history`, options),
  restoreRoster: (c, classId, body) => c.post(`/teacher/classes/${segment(classId)}/roster/restore`, body),
  listCalls: (c, classId, limit = 100, options) => {
    const query = new URLSearchParams({ limit: String(limit ?? 100) });
    return c.get(`/teacher/classes/${segment(classId)}/calls?${query}`, options);
  },
  createCall: (c, classId, body, key) =>
    c.post(`/teacher/classes/${segment(classId)}/calls`, body, { idempotencyKey: key }),
  callAction: (c, callId, action) => {
    if (!CALL_ACTIONS.includes(action)) throw new ApiError(TEXT.invalidCallAction, { code: 'REQUEST_FAILED' });
    return c.post(`/teacher/calls/${segment(callId)}/${action}`);
  },

  // Classroom (through the native bridge once the credential kind is "classroom")
  getClassroom: (c) => c.get('/classroom/me'),
  updateClassroom: (c, body) => c.patch('/classroom/me', body),
  listClassroomTeachers: (c) => c.get('/classroom/teachers'),
  verifyClassroomAdmin: (c, adminPassword) => c.post('/classroom/admin/verify', { adminPassword }, notIdempotent),
  removeClassroomTeacher: (c, teacherId, adminPassword) =>
    c.del(`/classroom/teachers/${segment(teacherId)}`, { adminPassword }),
  changeJoinPassword: (c, body) => c.put('/classroom/join-password', body),
  viewRecoveryCode: (c, adminPassword) => c.post('/classroom/recovery-code/view', { adminPassword }, notIdempotent),
  classroomRoster: (c) => c.get('/classroom/roster'),
  classroomCalls: (c) => c.get('/classroom/calls'),
  classroomSyncHead: (c) => c.get('/classroom/sync/head'),
  classroomEventWait: async (c, cursor, { waitSeconds = 50, signal } = {}) => {
    const cursorText = cursor == null || cursor === '' ? '0' : String(cursor);
    if (signal?.aborted) throw cancelledError();
    if (typeof c.eventWaitTransport !== 'function') throw toEventWaitError('EVENT_WAIT_NETWORK_ERROR');
    try {
      return await c.eventWaitTransport({ cursor: cursorText, waitSeconds: eventWaitSeconds(waitSeconds), signal });
    } catch (failure) {
      throw toEventWaitError(failure);
    }
  },
  classroomSnapshot: (c, { signal } = {}) => c.get('/classroom/sync', { signal }),
  classroomSync: (c, cursor, { waitSeconds, signal } = {}) => c.get(classroomSyncPath(cursor, waitSeconds), { signal }),
  callReceipt: (c, callId, body) => c.put(`/classroom/calls/${segment(callId)}/receipt`, body),
  downloadReceipt: (c, publicationId, body) => c.put(`/classroom/publications/${segment(publicationId)}/receipt`, body),
});

/** The operation names, in the order of the service's API. */
export const OPERATION_NAMES = Object.freeze(Object.keys(OPERATIONS));
