// The school side of screen tests: the class service's roster and call answers, which the real school store
// asks for and writes through (createClassService), and the SchoolState the store starts from.
import { vi } from 'vitest';

import { ApiError } from '../../../../src/client/errors.js';

export const CLASS = { id: 'class-1', name: '高一（1）班', number: '100001', subject: '数学' };

export function rosterState(classId, roster, calls = []) {
  return {
    schema: 1,
    rosters: { [classId]: { revision: 3, history: [], updatedAt: null, updatedBy: '', students: [], ...roster } },
    calls,
  };
}

/** A history entry as the service sends it, from the form the school state holds. */
function serviceRevision(entry) {
  return {
    id: entry.id,
    resultingRevision: entry.revision,
    createdAt: entry.at,
    teacher: { id: entry.teacherId ?? '', displayName: entry.teacher ?? '' },
    label: entry.label ?? '',
    studentCount: entry.studentCount ?? 0,
    students: entry.students ?? [],
  };
}

/** A call as the service sends it, from the form the school state holds (times stay numbers). */
export function serviceCall(call) {
  return {
    id: call.id,
    classId: call.classId,
    students: call.students,
    teacher: { id: call.teacherId, displayName: call.teacherName },
    content: call.content,
    location: call.location ?? '',
    speechRequested: call.speechRequested,
    createdAt: call.createdAt,
    expiresAt: call.expiresAt,
    cancelledAt: call.cancelledAt,
    arrivedAt: call.arrivedAt,
    deliveries: [
      {
        receiverInstanceId: call.receiverId ?? '',
        deliveredAt: call.deliveredAt,
        displayedAt: call.displayedAt,
        acknowledgedAt: call.ackAt,
        dismissedAt: call.dismissedAt,
        spokenAt: call.spokenAt,
        audioStatus: call.audioStatus,
        audioError: call.audioError,
      },
    ],
  };
}

const CALL_MARKS = Object.freeze({ arrive: 'arrivedAt', cancel: 'cancelledAt' });

/**
 * The class service's side of one class's roster and calls, as the real school store asks for them: its
 * roster, history and call answers, and its roster writes, which check the expected revision, give new
 * students their ids and count the revision up; its call actions mark the call (arrive, cancel) and
 * a new call joins the list. `roster` and `calls` are in the school state's form (rosterState's);
 * `api` holds the service client's methods (vi.fn()s) for renderWithServices. After `failReloads()`, the
 * reads fail as a lost connection does, while the writes still go through.
 */
export function createClassService(classId, roster = {}, { calls = [] } = {}) {
  const held = { revision: 3, history: [], updatedAt: null, updatedBy: '', students: [], ...roster };
  const service = {
    revision: held.revision,
    students: held.students.map((student) => ({ ...student })),
    updatedAt: held.updatedAt,
    updatedBy: held.updatedBy,
    history: held.history.map(serviceRevision),
    calls: calls.map(serviceCall),
    reloadFailure: null,
  };
  let made = 0;
  const answerRoster = () => ({
    id: classId,
    revision: service.revision,
    students: service.students.map((student) => ({ ...student })),
    updatedAt: service.updatedAt,
    updatedBy: { displayName: service.updatedBy },
  });
  const read = (answer) =>
    vi.fn(async (id) => {
      if (String(id) !== classId) throw new ApiError('班级不存在', { code: 'NOT_FOUND' });
      if (service.reloadFailure) throw service.reloadFailure;
      return answer();
    });
  function write(expectedRevision, students, label) {
    if (Number(expectedRevision) !== service.revision) {
      throw new ApiError('名单已由其他教师更新，请重新载入后核对。', { code: 'ROSTER_CONFLICT' });
    }
    service.history.unshift({
      id: `rev-${service.revision + 1}`,
      resultingRevision: service.revision + 1,
      createdAt: '2024-05-06T07:08:00Z',
      teacher: { id: 'teacher-1', displayName: '王老师' },
      label,
      studentCount: service.students.length,
      students: service.students,
    });
    service.students = students.map((student) => ({ ...student, id: student.id ?? `new-${(made += 1)}` }));
    service.revision += 1;
    service.updatedAt = '2024-05-06T07:08:00Z';
    service.updatedBy = '王老师';
    return { roster: answerRoster() };
  }
  const api = {
    getRoster: read(() => ({ roster: answerRoster() })),
    rosterHistory: read(() => ({ history: service.history })),
    listCalls: read(() => ({ calls: service.calls.filter((call) => call.classId === classId) })),
    listClassCourseware: read(() => ({ courseware: [] })),
    saveRoster: vi.fn(async (_id, body) => write(body.expectedRevision, body.students, body.label)),
    restoreRoster: vi.fn(async (_id, { revisionId, expectedRevision }) => {
      const entry = service.history.find((revision) => revision.id === revisionId);
      if (!entry) throw new ApiError('修改记录不存在', { code: 'NOT_FOUND' });
      return write(expectedRevision, entry.students, `恢复名单：${entry.label}`);
    }),
    callAction: vi.fn(async (callId, name) => {
      const call = service.calls.find((entry) => entry.id === callId);
      if (!call) throw new ApiError('呼叫不存在', { code: 'NOT_FOUND' });
      if (CALL_MARKS[name]) call[CALL_MARKS[name]] = Date.now();
      return { call };
    }),
    createCall: vi.fn(async (id, body, callId) => {
      const students = body.studentIds.map((studentId) => {
        const { name, number } = service.students.find((student) => student.id === studentId) ?? {};
        return { id: studentId, name, number };
      });
      const call = {
        id: callId,
        classId: String(id),
        students,
        teacher: { id: 'teacher-1', displayName: '王老师' },
        content: body.content,
        location: body.location,
        speechRequested: body.speechRequested,
        createdAt: Date.now(),
        expiresAt: Date.now() + body.expiresMinutes * 60_000,
        cancelledAt: null,
        arrivedAt: null,
        deliveries: [],
      };
      service.calls.unshift(call);
      return { call };
    }),
  };
  return {
    api,
    service,
    state: rosterState(classId, held, calls),
    failReloads(message = '无法连接Vellora服务器，请检查网络后重试。') {
      service.reloadFailure = new ApiError(message, { code: 'NETWORK_ERROR' });
    },
  };
}
