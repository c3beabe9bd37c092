// A classroom school store stand-in: holds the calls, answers receipts the way the service does (the
// delivery fields set at the service's time) and records every request in order.
import { vi } from 'vitest';

import { pageCall } from '../../fixtures.js';

export const CLASSROOM = { id: 'class-1', name: '高一（1）班', number: '100001' };

export function makeCall(id, fields = {}) {
  return pageCall(id, {
    classId: CLASSROOM.id,
    className: CLASSROOM.name,
    classNumber: CLASSROOM.number,
    location: '办公室',
    ...fields,
  });
}

const STAGE_FIELDS = { receive: 'deliveredAt', display: 'displayedAt', ack: 'ackAt', dismiss: 'dismissedAt' };

/** `serviceClockOffset` moves the service's times against this computer's clock (the service's answer
 *  "ignored" for a call it counts as ended leaves the state as it was, as the store does). */
export function createClassroomSchool(calls, { serviceClockOffset = 0 } = {}) {
  let state = { schema: 1, rosters: {}, calls };
  const listeners = new Set();
  const log = [];
  const set = (next) => {
    state = next;
    for (const listener of [...listeners]) listener();
    return state;
  };
  const patch = (id, fields) =>
    set({ ...state, calls: state.calls.map((call) => (call.id === id ? { ...call, ...fields } : call)) });
  const serviceNow = () => Date.now() + serviceClockOffset;
  const school = {
    log,
    failNext: null,
    // (action) → an error to fail that receipt with, for as long as it returns one (an outage).
    failing: null,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getState: () => state,
    replace: (change) => set(change(state)),
    patch,
    action: vi.fn(async (id, action, _classId, receiverInstanceId) => {
      log.push([action, id]);
      if (school.failNext) {
        const failure = school.failNext;
        school.failNext = null;
        throw failure;
      }
      const outage = school.failing?.(action);
      if (outage) throw outage;
      // The service ignores a receipt of a call that has ended by its own clock (a dismissal excepted).
      const call = state.calls.find((entry) => entry.id === id);
      if (action !== 'dismiss' && call && !(Number(call.expiresAt) > serviceNow())) return state;
      const fields = { [STAGE_FIELDS[action]]: serviceNow() };
      if (action === 'display') fields.receiverId = receiverInstanceId;
      return patch(id, fields);
    }),
    audio: vi.fn(async (id, _classId, { audioStatus, audioError }) => {
      log.push(['audio', id, audioStatus, audioError]);
      return patch(id, { audioStatus, audioError, spokenAt: audioStatus === 'spoken' ? serviceNow() : null });
    }),
    setLocalAudio: vi.fn((id, fields) => {
      // A change of the audio state; the mark of an unsent one alone is bookkeeping.
      if (Object.hasOwn(fields, 'audioStatus')) log.push(['local', id, fields.audioStatus]);
      return patch(id, fields);
    }),
  };
  return school;
}
