// Loading a role's workspace from the service, merging the classroom's incremental syncs by cursor, and
// rebuilding a workspace from web storage when the service cannot be reached.
import { ApiError } from './api.js';
import { isValidCacheLimit, readCacheLimit } from './cacheLimit.js';
import { DEFAULT_SUBJECT } from './defaultSubject.js';
import {
  createEmptySchool,
  finiteNumber,
  mapCalls,
  mapClassInfo,
  mapPublications,
  mapRoster,
  mapTeacherProfile,
  text,
} from './records.js';
import { isPlainObject, readStoredJson, recordList, STORAGE_KEYS, writeStoredJson } from './storage.js';
import { TEXT } from './texts.js';
import { list } from './values.js';

export { STORAGE_KEYS, readStoredJson, writeStoredJson };

// Maps keyed by the service's ids take new entries as computed keys, so an id such as "__proto__" is an
// ordinary entry and never the prototype.
const withEntry = (map, key, value) => ({ ...map, [key]: value });

function isSchoolState(value) {
  return isPlainObject(value) && isPlainObject(value.rosters) && Array.isArray(value.calls);
}

/** The stored teacher profile, or `fallback` when none of the right shape is stored. */
export function readStoredProfile(fallback = {}) {
  return readStoredJson(STORAGE_KEYS.profile, fallback, isPlainObject);
}

function readStoredList(key) {
  return recordList(readStoredJson(key, null, Array.isArray)) ?? [];
}

export async function fetchTeacherWorkspace(client, previousProfile = {}) {
  let answer;
  try {
    answer = await client.teacherBootstrap();
  } catch (failure) {
    if (failure instanceof ApiError && failure.status === 404)
      return fetchTeacherWorkspaceSeparately(client, previousProfile);
    throw failure;
  }
  const classes = list(answer?.classes).map(mapClassInfo);
  let rosters = {};
  const calls = [];
  const files = [];
  for (const group of list(answer?.groups)) {
    if (!isPlainObject(group)) continue;
    const classId = text(group.classId);
    if (classId) rosters = withEntry(rosters, classId, mapRoster(group.roster, group.history));
    calls.push(...mapCalls(group.calls, classes));
    files.push(...mapPublications(group.courseware));
  }
  return {
    profile: mapTeacherProfile(answer?.teacher, previousProfile),
    classes,
    files,
    school: { schema: 1, rosters, calls },
    eventCursor: text(answer?.cursor),
  };
}

// For a service without the bootstrap endpoint: the same workspace from the individual lists.
async function fetchTeacherWorkspaceSeparately(client, previousProfile) {
  const [teacherAnswer, classesAnswer] = await Promise.all([client.getTeacher(), client.listTeacherClasses()]);
  const classes = list(classesAnswer?.classes).map(mapClassInfo);
  const perClass = await Promise.all(
    classes.map((info) =>
      Promise.all([
        client.listClassCourseware(info.id),
        client.getRoster(info.id),
        client.rosterHistory(info.id),
        client.listCalls(info.id, 100),
      ]),
    ),
  );
  let rosters = {};
  const calls = [];
  const files = [];
  classes.forEach((info, index) => {
    const [courseware, roster, history, classCalls] = perClass[index];
    rosters = withEntry(rosters, info.id, mapRoster(roster?.roster, history?.history));
    calls.push(...mapCalls(classCalls?.calls, classes));
    files.push(...mapPublications(courseware?.courseware));
  });
  return {
    profile: mapTeacherProfile(teacherAnswer?.teacher, previousProfile),
    classes,
    files,
    school: { schema: 1, rosters, calls },
  };
}

function classroomFrom(serviceClass, cacheLimit) {
  const source = isPlainObject(serviceClass) ? serviceClass : {};
  return { ...mapClassInfo(source), teacherCount: finiteNumber(source.teacherCount, 0), cacheLimit };
}

function workspaceFromSnapshot(answer, entries, cacheLimit) {
  const snapshot = isPlainObject(answer?.snapshot) ? answer.snapshot : {};
  const classroom = classroomFrom(snapshot.class, cacheLimit);
  const classes = [mapClassInfo(snapshot.class)];
  return {
    cursor: text(answer?.cursor),
    classroom,
    classes,
    files: mapPublications(snapshot.courseware, entries, { localCache: true }),
    school: {
      schema: 1,
      rosters: { [classroom.id]: mapRoster(snapshot.roster) },
      calls: mapCalls(snapshot.calls, classes),
    },
  };
}

export async function fetchClassroomSnapshot(client, entries = [], { signal } = {}) {
  const answer = await client.classroomSnapshot({ signal });
  return workspaceFromSnapshot(answer, list(entries), readCacheLimit());
}

const DIGITS = /^\d+$/;

/** True when both cursors are decimal texts and `next` is beyond `current` (compared as big integers). */
export function cursorAdvances(current, next) {
  const a = text(current);
  const b = text(next);
  if (!DIGITS.test(a) || !DIGITS.test(b)) return false;
  return BigInt(b) > BigInt(a);
}

async function resolveEntries(entries) {
  return list(typeof entries === 'function' ? await entries() : entries);
}

function currentCacheLimit(current) {
  const limit = current?.classroom?.cacheLimit;
  return isValidCacheLimit(limit) ? limit : readCacheLimit();
}

export async function syncClassroom(client, current, entries, cursor, options = {}) {
  const cursorText = text(cursor);
  if (!cursorText) return fetchClassroomSnapshot(client, await resolveEntries(entries));

  const answer = await client.classroomSync(cursorText, options);
  const incremental = answer?.mode !== 'full';
  const hasEvents = Array.isArray(answer?.events) && answer.events.length > 0;
  if (incremental && cursorAdvances(cursorText, answer?.cursor) && !hasEvents) {
    throw new ApiError(TEXT.syncCursorWithoutEvents, { code: 'SYNC_CURSOR_WITHOUT_EVENTS' });
  }

  const cacheList = await resolveEntries(entries);
  const now = (typeof current === 'function' ? current() : current) ?? {};
  if (!incremental) return workspaceFromSnapshot(answer, cacheList, currentCacheLimit(now));

  const changes = isPlainObject(answer?.changes) ? answer.changes : {};
  const classChanged = isPlainObject(changes.class);
  const classroom = classChanged ? classroomFrom(changes.class, currentCacheLimit(now)) : (now.classroom ?? null);
  const classes = classChanged ? [mapClassInfo(changes.class)] : list(now.classes);

  let school = isPlainObject(now.school) ? now.school : createEmptySchool();
  const rosterChanged = changes.roster !== undefined && changes.roster !== null;
  const callsChanged = Array.isArray(changes.calls);
  if (rosterChanged || callsChanged) {
    let rosters = { ...(isPlainObject(school.rosters) ? school.rosters : {}) };
    if (rosterChanged && classroom?.id) rosters = withEntry(rosters, classroom.id, mapRoster(changes.roster));
    school = {
      schema: 1,
      rosters,
      calls: callsChanged ? mapCalls(changes.calls, classes) : list(school.calls),
    };
  }

  const files = Array.isArray(changes.courseware)
    ? mapPublications(changes.courseware, cacheList, { localCache: true })
    : list(now.files);

  return { cursor: text(answer?.cursor), classroom, classes, files, school };
}

export function offlineWorkspace(mode, error) {
  return {
    mode,
    profile: readStoredProfile({ id: '', name: '', subject: DEFAULT_SUBJECT }),
    classes: readStoredList(STORAGE_KEYS.classes),
    classroom: readStoredJson(STORAGE_KEYS.classroom, null, isPlainObject),
    files: readStoredList(STORAGE_KEYS.files),
    school: readStoredJson(STORAGE_KEYS.schoolCache, createEmptySchool(), isSchoolState),
    startupError: error,
  };
}
