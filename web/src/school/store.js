// The school store without React: one holder of the SchoolState, its mirror in web storage and every
// roster and call operation of the service client. Each change is computed from the latest state held
// here, never from a render's copy, so two operations that finish in either order both land.
import { ApiError, CALL_ACTIONS } from '../client/api.js';
import { mapCalls, mapPublications, mapRoster } from '../client/records.js';
import { writeStoredJson } from '../client/storage.js';
import { TEXT } from '../client/texts.js';
import { isPlainObject, list } from '../client/values.js';
import { STORAGE_KEYS } from '../client/workspace.js';
import { validateRoster } from './roster.js';
import {
  createEmptyRoster,
  createEmptySchool,
  isSchoolState,
  mapCallDelivery,
  readGuardedStore,
  rosterForClass,
  withCallPatch,
  withClassCalls,
  withoutClass,
  withRoster,
  withSentCall,
} from './state.js';
import { SCHOOL_TEXT } from './texts.js';

export const CALL_LIST_LIMIT = 100;

/** The failure of the reload after an action the service applied (a call action, a roster save or
 *  restore): the action itself is done, and the message is the reload's. */
export class ReloadAfterActionError extends Error {
  constructor(failure) {
    super(typeof failure?.message === 'string' ? failure.message : String(failure ?? ''), { cause: failure });
    this.name = 'ReloadAfterActionError';
    this.code = failure?.code ? String(failure.code) : 'REQUEST_FAILED';
    this.actionDone = true;
  }
}

const RECEIPT_STAGES = Object.freeze({
  receive: 'received',
  display: 'displayed',
  ack: 'acknowledged',
  dismiss: 'dismissed',
});

const always = () => true;

/** The state to start from or to replace with: a SchoolState of the right shape, else the empty one. */
function checkedState(value) {
  return isSchoolState(value) ? value : createEmptySchool();
}

const browserOffline = () => typeof navigator !== 'undefined' && navigator.onLine === false;

/**
 * deps: runtime (its api, read when an operation runs), workspace (the workspace store: classes and the
 * bound classroom to name calls, setFiles for a class's courseware), mode () → the role shown,
 * isOnline () → whether the page is online. `initial` is the workspace's SchoolState, if any.
 */
export function createSchoolStore({ runtime, workspace, mode, isOnline = () => true, initial }) {
  let state = checkedState(initial);
  const listeners = new Set();

  function commit(next) {
    state = next;
    writeStoredJson(STORAGE_KEYS.schoolCache, next);
    for (const listener of [...listeners]) listener();
    return next;
  }
  const update = (change) => commit(change(state));
  const getState = () => state;

  function subscribe(listener) {
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  /** Opens the guarded stores at the first render: the mirror is checked, then written with the state. */
  function open() {
    readGuardedStore(STORAGE_KEYS.schoolCache, isSchoolState, createEmptySchool);
    writeStoredJson(STORAGE_KEYS.schoolCache, state);
    return readGuardedStore(STORAGE_KEYS.school, isSchoolState, createEmptySchool, { seed: true });
  }

  /** Re-reads the guarded key after another window changed it; its content is not used further. */
  function reopen() {
    return readGuardedStore(STORAGE_KEYS.school, isSchoolState, createEmptySchool);
  }

  const isClassroom = () => mode() === 'classroom';
  const api = () => runtime.api;

  /** The class list used to name a class's calls: the known class, else the bound classroom, else a stub. */
  function classesFor(classId) {
    const { classes, classroom } = workspace.getSnapshot();
    const id = String(classId);
    const known = list(classes).find((entry) => entry?.id === id);
    const source = known ?? (isPlainObject(classroom) ? classroom : {});
    return [{ id, name: String(source.name ?? ''), number: String(source.number ?? '') }];
  }

  async function refreshClass(classId) {
    const id = String(classId);
    const client = api();
    if (isClassroom()) {
      const [rosterAnswer, callsAnswer] = await Promise.all([client.classroomRoster(), client.classroomCalls()]);
      const roster = mapRoster(rosterAnswer?.roster);
      const calls = mapCalls(callsAnswer?.calls, classesFor(id));
      return update((s) => withClassCalls(withRoster(s, id, roster), id, calls));
    }
    const [rosterAnswer, historyAnswer, callsAnswer, coursewareAnswer] = await Promise.all([
      client.getRoster(id),
      client.rosterHistory(id),
      client.listCalls(id, CALL_LIST_LIMIT),
      client.listClassCourseware(id),
    ]);
    const items = mapPublications(coursewareAnswer?.courseware);
    workspace.setFiles((files) => [...list(files).filter((item) => !list(item?.classIds).includes(id)), ...items]);
    const roster = mapRoster(rosterAnswer?.roster, historyAnswer?.history);
    const calls = mapCalls(callsAnswer?.calls, classesFor(id));
    return update((s) => withClassCalls(withRoster(s, id, roster), id, calls));
  }

  async function refreshRoster(classId, { signal, shouldApply = always } = {}) {
    const id = String(classId);
    const client = api();
    if (isClassroom()) {
      const answer = await client.classroomRoster();
      return update((s) => withRoster(s, id, mapRoster(answer?.roster)));
    }
    const [rosterAnswer, historyAnswer] = await Promise.all([
      client.getRoster(id, { signal }),
      client.rosterHistory(id, { signal }),
    ]);
    if (!shouldApply()) return state;
    return update((s) => withRoster(s, id, mapRoster(rosterAnswer?.roster, historyAnswer?.history)));
  }

  async function refreshCalls(classId, { signal, shouldApply = always } = {}) {
    const id = String(classId);
    const client = api();
    const answer = isClassroom()
      ? await client.classroomCalls()
      : await client.listCalls(id, CALL_LIST_LIMIT, { signal });
    if (!shouldApply()) return state;
    return update((s) => withClassCalls(s, id, mapCalls(answer?.calls, classesFor(id))));
  }

  // After a roster write. One the service applied is done: the roster its answer carries is shown at once
  // (unless a newer one arrived meanwhile), then the class is reloaded, and a failed reload fails as
  // ReloadAfterActionError. A stale revision that only the service noticed reloads the class first, so
  // the screen shows the newest roster under the service's message.
  async function afterRosterWrite(classId, write) {
    let answer;
    try {
      answer = await write();
    } catch (failure) {
      if (failure?.code === 'ROSTER_CONFLICT') await refreshClass(classId).catch(() => {});
      throw failure;
    }
    if (isPlainObject(answer?.roster)) {
      const held = rosterForClass(state, classId);
      const written = mapRoster(answer.roster, held.history);
      if (written.revision >= Number(held.revision)) update((s) => withRoster(s, classId, written));
    }
    try {
      return await refreshClass(classId);
    } catch (failure) {
      throw new ReloadAfterActionError(failure);
    }
  }

  async function saveRoster(classId, expectedRevision, mutate, label) {
    if (isClassroom()) throw new Error(SCHOOL_TEXT.classroomCannotEditRoster);
    const id = String(classId);
    const current = rosterForClass(state, id);
    if (Number(current.revision) !== Number(expectedRevision)) throw new Error(SCHOOL_TEXT.staleRoster);
    const students = validateRoster(await mutate([...list(current.students)]));
    const known = new Set(
      list(current.students)
        .map((student) => student?.id)
        .filter(Boolean),
    );
    const body = {
      expectedRevision,
      students: students.map((student) => {
        const sent = {
          name: student.name,
          number: student.number || '',
          group: student.group || '',
          active: student.active !== false,
        };
        // Students made in the editor get their ids from the service.
        return known.has(student.id) ? { id: student.id, ...sent } : sent;
      }),
      label,
    };
    return afterRosterWrite(id, () => api().saveRoster(id, body));
  }

  async function restoreRoster(classId, revisionId, expectedRevision) {
    const id = String(classId);
    return afterRosterWrite(id, () => api().restoreRoster(id, { revisionId, expectedRevision }));
  }

  async function send(newCall) {
    if (!isOnline() || browserOffline()) throw new Error(SCHOOL_TEXT.offlineCall);
    const classInfo = isPlainObject(newCall?.classInfo) ? newCall.classInfo : {};
    const body = {
      studentIds: list(newCall.studentIds),
      content: newCall.content,
      location: newCall.location || '',
      speechRequested: newCall.speechRequested,
      expiresMinutes: Number(newCall.minutes),
    };
    const answer = await api().createCall(classInfo.id, body, newCall.id);
    const [call] = mapCalls([answer?.call], [classInfo]);
    update((s) => withSentCall(s, call));
    return call;
  }

  function applyReceipt(callId, answer) {
    if (answer?.status === 'ignored' || !isPlainObject(answer?.delivery)) return state;
    return update((s) => withCallPatch(s, callId, mapCallDelivery(answer.delivery)));
  }

  async function action(callId, actionName, classId, receiverInstanceId) {
    if (!isClassroom()) {
      // The action becomes a path segment: only the known actions get that far.
      if (!CALL_ACTIONS.includes(actionName)) {
        throw new ApiError(TEXT.invalidCallAction, { code: 'REQUEST_FAILED' });
      }
      await api().callAction(callId, actionName);
      try {
        return await refreshClass(classId);
      } catch (failure) {
        throw new ReloadAfterActionError(failure);
      }
    }
    const stage = Object.hasOwn(RECEIPT_STAGES, actionName) ? RECEIPT_STAGES[actionName] : '';
    if (!stage) throw new Error(SCHOOL_TEXT.unsupportedReceipt);
    const answer = await api().callReceipt(callId, { stage, receiverInstanceId });
    return applyReceipt(callId, answer);
  }

  async function audio(callId, _classId, { audioStatus, audioError } = {}) {
    const answer = await api().callReceipt(callId, { audioStatus, audioError: audioError || '' });
    return applyReceipt(callId, answer);
  }

  const operations = Object.freeze({
    getState,
    subscribe,
    refreshClass,
    refreshRoster,
    refreshCalls,
    saveRoster,
    restoreRoster,
    send,
    action,
    audio,
    patchCallDelivery: (callId, delivery) => update((s) => withCallPatch(s, callId, mapCallDelivery(delivery))),
    setLocalAudio: (callId, patch) => update((s) => withCallPatch(s, callId, isPlainObject(patch) ? patch : {})),
    replaceState: (next) => commit(checkedState(next)),
    removeClass: (classId) => update((s) => withoutClass(s, classId)),
  });

  return { operations, getState, subscribe, open, reopen };
}

export { createEmptyRoster, createEmptySchool };
