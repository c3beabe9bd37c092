// What the root keeps in web storage and takes back from it: the start values, the writes after each
// change, and the values other windows write (storage events). Every value read back is shape-checked,
// and the classroom's three secrets are never written nor taken from storage.
import { isPlainObject, readStoredJson, STORAGE_KEYS, writeStoredJson } from '../client/storage.js';

/** The classroom record's fields that live in memory only. */
export const CLASSROOM_SECRETS = Object.freeze(['joinPassword', 'adminPassword', 'recoveryCode']);

const MODES = new Set(['teacher', 'classroom']);

export const isMode = (value) => MODES.has(value);

// The fields of the stored records, typed as the mappers make them; a field may be missing (the screens
// use their defaults) but never of another type, so a value such as {"name": {}} never reaches a screen.
const FIELD_CHECKS = Object.freeze({
  text: (value) => typeof value === 'string',
  textOrNull: (value) => value === null || typeof value === 'string',
  // A size the mapper worked out from nothing is NaN, which JSON keeps as null.
  number: (value) => value === null || (typeof value === 'number' && !Number.isNaN(value)),
  boolean: (value) => typeof value === 'boolean',
  texts: (value) => Array.isArray(value) && value.every((item) => typeof item === 'string'),
  records: (value) => Array.isArray(value) && value.every(isPlainObject),
});

const fieldsOf = (kind, names) => Object.fromEntries(names.map((name) => [name, kind]));

const CLASS_FIELDS = Object.freeze({
  ...fieldsOf('text', ['id', 'name', 'number', 'subject']),
  joinedAt: 'textOrNull',
});

const CLASSROOM_FIELDS = Object.freeze({
  ...CLASS_FIELDS,
  ...fieldsOf('number', ['teacherCount', 'cacheLimit']),
  teachers: 'records',
});

const PROFILE_FIELDS = Object.freeze({
  ...fieldsOf('text', ['id', 'teacherNumber', 'name', 'subject', 'directory', 'callLocation']),
  ...fieldsOf('boolean', ['startup', 'notifications']),
});

const FILE_FIELDS = Object.freeze({
  ...fieldsOf('text', [
    'id',
    'publicationId',
    'coursewareId',
    'versionId',
    'title',
    'subject',
    'teacher',
    'ownerId',
    'date',
    'size',
    'uploadedAt',
    'originalName',
    'sha256',
    'mediaType',
    'status',
    'serverDownloadStatus',
    'theme',
    'localPath',
    'cachedVersionId',
    'previousLocalPath',
    'downloadErrorCode',
    'downloadErrorMessage',
  ]),
  ...fieldsOf('number', ['sizeMB', 'sizeBytes', 'version', 'progress', 'serverDownloadProgress']),
  classIds: 'texts',
  openingPreviousVersion: 'boolean',
});

const fits = (fields) => (value) =>
  isPlainObject(value) &&
  Object.entries(fields).every(([name, kind]) => value[name] === undefined || FIELD_CHECKS[kind](value[name]));

export const isClassInfo = fits(CLASS_FIELDS);
export const isClassroomRecord = fits(CLASSROOM_FIELDS);
export const isProfileRecord = fits(PROFILE_FIELDS);
export const isFileRecord = fits(FILE_FIELDS);

const listOf = (isRecord) => (value) => Array.isArray(value) && value.every(isRecord);

/** Lists whose every element is a fitting record; anything else is refused as a whole. */
export const isClassList = listOf(isClassInfo);
export const isFileList = listOf(isFileRecord);

/** The classroom record without its secrets; null for null or a record that does not fit. */
export function withoutSecrets(classroom) {
  if (!isClassroomRecord(classroom)) return null;
  const kept = { ...classroom };
  for (const key of CLASSROOM_SECRETS) delete kept[key];
  return kept;
}

/** The stored values read once when the page loads (before the runtime exists). */
export function readPageLoadValues() {
  return {
    mode: readStoredJson(STORAGE_KEYS.mode, null, isMode),
    classroom: withoutSecrets(readStoredJson(STORAGE_KEYS.classroom, null, isClassroomRecord)),
  };
}

/** The stored values read when the root first mounts. */
export function readMountValues() {
  return {
    classes: readStoredJson(STORAGE_KEYS.classes, null, isClassList),
    files: readStoredJson(STORAGE_KEYS.files, null, isFileList),
    profile: readStoredJson(STORAGE_KEYS.profile, null, isProfileRecord),
  };
}

/**
 * The items with the download failure this page stored for them: the service knows only that a download
 * failed, not why, so after a restart the stored message of the same publication and version tells a
 * failure of the network (retried by itself) from one of the file (left for the user).
 */
export function withStoredDownloadFailures(files, stored) {
  if (!Array.isArray(files) || !Array.isArray(stored)) return files;
  const messages = new Map();
  for (const item of stored) {
    if (item?.status === 'failed' && typeof item.downloadErrorMessage === 'string' && item.downloadErrorMessage) {
      messages.set(`${item.publicationId}:${item.versionId}`, item.downloadErrorMessage);
    }
  }
  if (messages.size === 0) return files;
  let changed = false;
  const next = files.map((item) => {
    const message = messages.get(`${item?.publicationId}:${item?.versionId}`);
    if (item?.status !== 'failed' || item.downloadErrorMessage || !message) return item;
    changed = true;
    return { ...item, downloadErrorMessage: message };
  });
  return changed ? next : files;
}

export const persist = {
  files: (files) => writeStoredJson(STORAGE_KEYS.files, files),
  classes: (classes) => writeStoredJson(STORAGE_KEYS.classes, classes),
  profile: (profile) => writeStoredJson(STORAGE_KEYS.profile, profile),
  classroom: (classroom) => {
    if (classroom) writeStoredJson(STORAGE_KEYS.classroom, withoutSecrets(classroom));
  },
  mode: (mode) => writeStoredJson(STORAGE_KEYS.mode, mode),
};

const PERSISTED = Object.freeze(['files', 'classes', 'profile', 'classroom']);

/**
 * Writes the workspace's stored fields now and after every change of one of them. Returns the function
 * that stops.
 */
export function persistWorkspace(workspace) {
  let written = {};
  const write = () => {
    const snapshot = workspace.getSnapshot();
    for (const field of PERSISTED) {
      if (Object.hasOwn(written, field) && Object.is(written[field], snapshot[field])) continue;
      persist[field](snapshot[field]);
    }
    written = snapshot;
  };
  write();
  return workspace.subscribe(write);
}

/**
 * What a storage event written by another window means for this root: {classes}, {profile} or
 * {classroom}, or null when it is none of ours, unparsable, of the wrong shape (a field included), or (for the classroom)
 * about another class than the one shown here.
 */
export function readStorageEvent(event, currentClassroomId) {
  const key = event?.key;
  const text = event?.newValue;
  if (typeof text !== 'string') return null;
  if (key !== STORAGE_KEYS.classes && key !== STORAGE_KEYS.profile && key !== STORAGE_KEYS.classroom) return null;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (key === STORAGE_KEYS.classes) return isClassList(value) ? { classes: value } : null;
  if (key === STORAGE_KEYS.profile) return isProfileRecord(value) ? { profile: value } : null;
  if (!isClassroomRecord(value) || !currentClassroomId || value.id !== currentClassroomId) return null;
  return { classroom: withoutSecrets(value) };
}
