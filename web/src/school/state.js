// The school state (class rosters and student calls) as plain values, the pure changes the store makes to
// it, and the guarded read of a stored value. Rosters are keyed by class ids that come from outside: they
// are written with computed keys and read with Object.hasOwn, so an id such as "__proto__" is only a key.
import { createEmptyRoster, createEmptySchool, parseTime } from '../client/records.js';
import { isPlainObject } from '../client/values.js';

export { createEmptyRoster, createEmptySchool };

/** A stored or received SchoolState of the right shape. */
export function isSchoolState(value) {
  return isPlainObject(value) && value.schema === 1 && isPlainObject(value.rosters) && Array.isArray(value.calls);
}

// One shared, frozen empty roster, so a screen that reads a class without an entry gets the same value on
// every render (stable for memos and effects) and cannot change it by accident.
const EMPTY_ROSTER = Object.freeze({
  ...createEmptyRoster(),
  students: Object.freeze([]),
  history: Object.freeze([]),
});

/** The class's roster, or the empty roster when the class has none. */
export function rosterForClass(school, classId) {
  const rosters = isPlainObject(school?.rosters) ? school.rosters : null;
  const key = classId == null ? '' : String(classId);
  if (rosters && Object.hasOwn(rosters, key) && isPlainObject(rosters[key])) return rosters[key];
  return EMPTY_ROSTER;
}

/** The delivery fields of a StudentCall from one ServiceCallDelivery. */
export function mapCallDelivery(delivery) {
  const d = isPlainObject(delivery) ? delivery : {};
  return {
    receiverId: d.receiverInstanceId ? String(d.receiverInstanceId) : '',
    deliveredAt: parseTime(d.deliveredAt),
    displayedAt: parseTime(d.displayedAt),
    ackAt: parseTime(d.acknowledgedAt),
    dismissedAt: parseTime(d.dismissedAt),
    spokenAt: parseTime(d.spokenAt),
    audioStatus: d.audioStatus ? String(d.audioStatus) : 'not_requested',
    audioError: d.audioError ? String(d.audioError) : '',
  };
}

/** The state with one class's roster replaced. */
export function withRoster(school, classId, roster) {
  return { ...school, rosters: { ...school.rosters, [String(classId)]: roster } };
}

/** The state with one class's calls replaced: the other classes' calls first, then the new ones. */
export function withClassCalls(school, classId, calls) {
  const id = String(classId);
  return { ...school, calls: [...school.calls.filter((call) => call?.classId !== id), ...calls] };
}

/** The state with a newly sent call at the front (an older copy of it removed). */
export function withSentCall(school, call) {
  return { ...school, calls: [call, ...school.calls.filter((entry) => entry?.id !== call.id)] };
}

/** The state with `patch` merged into the call `callId`; the same state when no such call is held. */
export function withCallPatch(school, callId, patch) {
  const id = String(callId);
  if (!school.calls.some((call) => call?.id === id)) return school;
  return { ...school, calls: school.calls.map((call) => (call?.id === id ? { ...call, ...patch } : call)) };
}

/** The state without the class's roster entry and calls. */
export function withoutClass(school, classId) {
  const id = String(classId);
  const { [id]: _removed, ...rosters } = school.rosters;
  return { ...school, rosters, calls: school.calls.filter((call) => call?.classId !== id) };
}

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/**
 * Reads a JSON value kept under `key` and checked by `isValid`. A value that is not JSON or fails the check
 * is set aside as raw text under `key` + "-corrupt" and removed, and `createEmpty()` is used instead, so a
 * bad value never reaches a screen and is never lost. With `seed`, an absent key (also one just set aside)
 * is written with the empty value. Storage failures are ignored.
 */
export function readGuardedStore(key, isValid, createEmpty, { seed = false } = {}) {
  const store = storage();
  let raw = null;
  try {
    raw = store?.getItem(key) ?? null;
  } catch {
    return createEmpty();
  }
  if (raw !== null && raw !== '') {
    let value;
    let parsed = false;
    try {
      value = JSON.parse(raw);
      parsed = true;
    } catch {
      // Not JSON: set aside below.
    }
    if (parsed && isValid(value)) return value;
    try {
      store?.setItem(`${key}-corrupt`, raw);
    } catch {
      // Best effort: the copy is for a person to look at later.
    }
    try {
      store?.removeItem(key);
    } catch {
      // The value stays; it is still never used.
    }
  }
  const empty = createEmpty();
  if (seed) {
    try {
      store?.setItem(key, JSON.stringify(empty));
    } catch {
      // Storage full or unavailable.
    }
  }
  return empty;
}
