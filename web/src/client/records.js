// The page's records and the pure mappers that build them from the class service's answers. None of them
// throws on a missing optional field; each returns a new record.
import { BYTES_PER_GB, BYTES_PER_KB, BYTES_PER_MB } from './byteUnits.js';
import { DEFAULT_SUBJECT } from './defaultSubject.js';
import { isPlainObject, list, text } from './values.js';

function record(value) {
  return isPlainObject(value) ? value : {};
}

// Every field is read by its type: a text is a string (a finite number counts as its decimal text), a number
// is a finite number or a text that reads as one; anything else (objects, lists, booleans, null) takes the
// default. So no answer reaches String() or Number() with an object, whose own toString could throw.

/**
 * A service value read as text: values.js `text` (a string, or a finite number's decimal text), and
 * `fallback` for anything else; not bounded (ids, digests, times).
 */
export function serviceText(value, fallback = '') {
  return typeof value === 'string' || (typeof value === 'number' && Number.isFinite(value)) ? text(value) : fallback;
}

/** The older name of serviceText, kept while modules still import it under it. */
export { serviceText as text };

/** Longest text a record shows, in code points; longer ones are cut and end in an ellipsis. */
export const MAX_SHOWN_TEXT = 300;
const ELLIPSIS = '…';

/** The first `max` code points of `value` followed by an ellipsis, or `value` when it is no longer. */
export function boundText(value, max = MAX_SHOWN_TEXT) {
  if (value.length <= max) return value;
  let count = 0;
  let end = 0;
  for (const point of value) {
    if (count === max) return value.slice(0, end) + ELLIPSIS;
    count += 1;
    end += point.length;
  }
  return value;
}

/** A text that a screen shows: `text`, cut at MAX_SHOWN_TEXT code points. */
export function shownText(value, fallback = '') {
  return boundText(serviceText(value, fallback));
}

/** A file name cut like a shown text but keeping its extension, which says what kind of file it is. */
export function fileNameText(value) {
  const name = serviceText(value);
  const extension = /\.[^.]{1,16}$/u.exec(name)?.[0] ?? '';
  if (!extension || boundText(name) === name) return boundText(name);
  const stem = name.slice(0, name.length - extension.length);
  return boundText(stem, MAX_SHOWN_TEXT - Array.from(extension).length) + extension;
}

export function finiteNumber(value, fallback = 0) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : fallback;
  if (typeof value !== 'string' || value.trim() === '') return fallback;
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}

/** ISO text (or epoch milliseconds) to milliseconds; null when absent or unparsable. */
export function parseTime(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string' || value === '') return null;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : null;
}

/** A service time kept as its ISO text, or null. */
function timeText(value) {
  const time = serviceText(value);
  return time ? boundText(time) : null;
}

function records(value) {
  return list(value).filter(isPlainObject);
}

const THEMES = Object.freeze({
  数学: 'math',
  语文: 'chinese',
  英语: 'english',
  外语: 'english',
  物理: 'physics',
  化学: 'chemistry',
  生物: 'biology',
  地理: 'geography',
  历史: 'history',
  政治: 'history',
});

export function subjectTheme(subject) {
  return typeof subject === 'string' && Object.hasOwn(THEMES, subject) ? THEMES[subject] : 'default';
}

export function formatBytes(value) {
  const bytes = finiteNumber(value, 0);
  if (bytes >= BYTES_PER_GB) return `${(bytes / BYTES_PER_GB).toFixed(2)} GB`;
  if (bytes >= BYTES_PER_MB) return `${(bytes / BYTES_PER_MB).toFixed(1)} MB`;
  if (bytes >= BYTES_PER_KB) return `${Math.round(bytes / BYTES_PER_KB)} KB`;
  return `${bytes} B`;
}

const KEPT_DOWNLOAD_STATUSES = new Set(['queued', 'downloading', 'verifying', 'failed', 'offline', 'paused']);

export function mapDownloadStatus(status) {
  if (status === 'downloaded') return 'ready';
  return KEPT_DOWNLOAD_STATUSES.has(status) ? status : 'queued';
}

export function mapTeacherProfile(teacher, previous = {}) {
  const service = record(teacher);
  const prev = record(previous);
  return {
    directory: '',
    startup: true,
    notifications: true,
    callLocation: '',
    ...prev,
    id: serviceText(service.id, serviceText(prev.id)),
    teacherNumber: shownText(service.teacherNumber) || shownText(prev.teacherNumber),
    name: shownText(service.displayName, shownText(prev.name)),
    subject: shownText(service.defaultSubject) || shownText(prev.subject) || DEFAULT_SUBJECT,
  };
}

export function mapClassInfo(serviceClass) {
  const c = record(serviceClass);
  return {
    id: serviceText(c.id),
    name: shownText(c.name),
    number: shownText(c.number),
    subject: shownText(c.subject),
    joinedAt: timeText(c.joinedAt),
  };
}

function cacheEntries(entries) {
  return records(entries);
}

export function mapPublication(publication, entries = [], { localCache = false } = {}) {
  const p = record(publication);
  const version = record(p.version);
  const owner = record(p.owner);
  const classroom = record(p.classroom);
  const cache = cacheEntries(entries);
  const publicationId = serviceText(p.id);
  const versionId = serviceText(version.id);

  const current = versionId ? cache.find((entry) => entry.versionId === versionId) : undefined;
  let previous;
  if (publicationId) {
    for (const entry of cache) {
      if (entry.publicationId !== publicationId || entry.versionId === versionId) continue;
      // downloadedAt is whole Unix seconds as decimal text; compared as text, the earlier entry wins ties.
      if (!previous || serviceText(entry.downloadedAt) > serviceText(previous.downloadedAt)) previous = entry;
    }
  }

  const reported = mapDownloadStatus(classroom.status);
  let status;
  if (current) status = 'ready';
  else if (previous && (reported === 'queued' || reported === 'ready')) status = 'update';
  else if (localCache && reported === 'ready') status = 'evicted';
  else status = reported;

  const reportedProgress = finiteNumber(classroom.progress, 0);
  const sizeBytes = finiteNumber(version.sizeBytes, 0);
  const cached = current ?? previous;
  const versionNumber = finiteNumber(version.number, 0);

  return {
    id: publicationId,
    publicationId,
    coursewareId: serviceText(p.coursewareId),
    versionId,
    title: shownText(p.title),
    subject: shownText(p.subject),
    teacher: shownText(owner.displayName),
    ownerId: serviceText(owner.id),
    date: shownText(p.lessonDate),
    size: formatBytes(sizeBytes),
    sizeMB: sizeBytes / BYTES_PER_MB,
    sizeBytes,
    uploadedAt: shownText(version.uploadedAt) || shownText(p.updatedAt),
    version: versionNumber > 0 ? versionNumber : 1,
    originalName: fileNameText(version.originalName),
    sha256: shownText(version.sha256),
    mediaType: shownText(version.mediaType),
    status,
    progress: current ? 100 : Math.min(100, Math.max(0, reportedProgress)),
    serverDownloadStatus: shownText(classroom.status) || 'queued',
    serverDownloadProgress: reportedProgress,
    theme: subjectTheme(p.subject),
    classIds: [serviceText(p.classId)],
    localPath: serviceText(cached?.localPath),
    openingPreviousVersion: !current && Boolean(previous),
    cachedVersionId: serviceText(cached?.versionId),
    previousLocalPath: serviceText(previous?.localPath),
    downloadErrorCode: shownText(classroom.errorCode),
  };
}

export function mapPublications(publications, entries = [], options = {}) {
  return records(publications).map((publication) => mapPublication(publication, entries, options));
}

export function createEmptyRoster() {
  return { revision: 0, students: [], history: [], updatedAt: null, updatedBy: '' };
}

function mapRosterRevision(revision) {
  const r = record(revision);
  const teacher = record(r.teacher);
  return {
    id: serviceText(r.id),
    revision: finiteNumber(r.resultingRevision, 0),
    at: shownText(r.createdAt),
    teacher: shownText(teacher.displayName),
    teacherId: serviceText(teacher.id),
    label: shownText(r.label),
    studentCount: finiteNumber(r.studentCount, 0),
  };
}

/** A `RosterStudent` with its fields as texts and active as a boolean (true unless the service says false). */
function mapRosterStudent(student) {
  return {
    id: serviceText(student.id),
    name: shownText(student.name),
    number: shownText(student.number),
    group: shownText(student.group),
    active: student.active !== false,
  };
}

export function mapRoster(roster, history = []) {
  const r = record(roster);
  return {
    ...createEmptyRoster(),
    revision: finiteNumber(r.revision, 0),
    students: records(r.students).map(mapRosterStudent),
    updatedAt: timeText(r.updatedAt),
    updatedBy: shownText(record(r.updatedBy).displayName),
    history: records(history).map(mapRosterRevision),
  };
}

/** A called student as a call shows it: {id, name, number}. */
function mapCalledStudent(student) {
  return { id: serviceText(student.id), name: shownText(student.name), number: shownText(student.number) };
}

export function mapCall(call, classes = []) {
  const c = record(call);
  const deliveries = list(c.deliveries);
  const hasDelivery = isPlainObject(deliveries[0]);
  const delivery = hasDelivery ? deliveries[0] : {};
  const classId = serviceText(c.classId);
  const known = records(classes).find((entry) => entry.id === classId) ?? {};
  const teacher = record(c.teacher);
  const mapped = {
    id: serviceText(c.id),
    classId,
    className: shownText(known.name),
    classNumber: shownText(known.number),
    students: records(c.students).map(mapCalledStudent),
    teacherId: serviceText(teacher.id),
    teacherName: shownText(teacher.displayName),
    content: shownText(c.content),
    location: shownText(c.location),
    speechRequested: c.speechRequested === true,
    createdAt: parseTime(c.createdAt),
    expiresAt: parseTime(c.expiresAt),
    cancelledAt: parseTime(c.cancelledAt),
    arrivedAt: parseTime(c.arrivedAt),
    deliveredAt: parseTime(delivery.deliveredAt),
    displayedAt: parseTime(delivery.displayedAt),
    ackAt: parseTime(delivery.acknowledgedAt),
    dismissedAt: parseTime(delivery.dismissedAt),
  };
  if (hasDelivery) mapped.receiverId = serviceText(delivery.receiverInstanceId);
  mapped.audioStatus = shownText(delivery.audioStatus) || (c.speechRequested ? 'pending' : 'not_requested');
  mapped.spokenAt = parseTime(delivery.spokenAt);
  mapped.audioError = shownText(delivery.audioError);
  return mapped;
}

export function mapCalls(calls, classes = []) {
  return list(calls).map((call) => mapCall(call, classes));
}

export function createEmptySchool() {
  return { schema: 1, rosters: {}, calls: [] };
}
