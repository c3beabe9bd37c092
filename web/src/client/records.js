// The page's records and the pure mappers that build them from the class service's answers. None of them
// throws on a missing optional field; each returns a new record.
import { TEXT } from './texts.js';
import { isPlainObject } from './values.js';

function record(value) {
  return isPlainObject(value) ? value : {};
}

function list(value) {
  return Array.isArray(value) ? value : [];
}

function text(value, fallback = '') {
  return value == null ? fallback : String(value);
}

function finiteNumber(value, fallback = 0) {
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}

/** ISO text (or epoch milliseconds) to milliseconds; null when absent or unparsable. */
export function parseTime(value) {
  if (value == null || value === '') return null;
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  const ms = Date.parse(String(value));
  return Number.isFinite(ms) ? ms : null;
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

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

export function formatBytes(value) {
  const bytes = finiteNumber(value, 0);
  if (bytes >= GB) return `${(bytes / GB).toFixed(2)} GB`;
  if (bytes >= MB) return `${(bytes / MB).toFixed(1)} MB`;
  if (bytes >= KB) return `${Math.round(bytes / KB)} KB`;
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
    id: text(service.id ?? prev.id),
    teacherNumber: text(service.teacherNumber || prev.teacherNumber),
    name: text(service.displayName ?? prev.name),
    subject: text(service.defaultSubject || prev.subject || TEXT.defaultSubject),
  };
}

export function mapClassInfo(serviceClass) {
  const c = record(serviceClass);
  return {
    id: text(c.id),
    name: text(c.name),
    number: text(c.number),
    subject: text(c.subject),
    joinedAt: c.joinedAt ? String(c.joinedAt) : null,
  };
}

function cacheEntries(entries) {
  return list(entries).filter((entry) => entry && typeof entry === 'object');
}

export function mapPublication(publication, entries = [], { localCache = false } = {}) {
  const p = record(publication);
  const version = record(p.version);
  const owner = record(p.owner);
  const classroom = record(p.classroom);
  const cache = cacheEntries(entries);
  const publicationId = text(p.id);
  const versionId = text(version.id);

  const current = versionId ? cache.find((entry) => entry.versionId === versionId) : undefined;
  let previous;
  if (publicationId) {
    for (const entry of cache) {
      if (entry.publicationId !== publicationId || entry.versionId === versionId) continue;
      // downloadedAt is whole Unix seconds as decimal text; compared as text, the earlier entry wins ties.
      if (!previous || text(entry.downloadedAt) > text(previous.downloadedAt)) previous = entry;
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
    coursewareId: text(p.coursewareId),
    versionId,
    title: text(p.title),
    subject: text(p.subject),
    teacher: text(owner.displayName),
    ownerId: text(owner.id),
    date: text(p.lessonDate),
    size: formatBytes(sizeBytes),
    sizeMB: sizeBytes / 1024 / 1024,
    sizeBytes,
    uploadedAt: text(version.uploadedAt || p.updatedAt),
    version: versionNumber > 0 ? versionNumber : 1,
    originalName: text(version.originalName),
    sha256: text(version.sha256),
    mediaType: text(version.mediaType),
    status,
    progress: current ? 100 : reportedProgress,
    serverDownloadStatus: classroom.status ? String(classroom.status) : 'queued',
    serverDownloadProgress: reportedProgress,
    theme: subjectTheme(p.subject),
    classIds: [text(p.classId)],
    localPath: text(cached?.localPath),
    openingPreviousVersion: !current && Boolean(previous),
    cachedVersionId: text(cached?.versionId),
    previousLocalPath: text(previous?.localPath),
    downloadErrorCode: text(classroom.errorCode),
  };
}

export function mapPublications(publications, entries = [], options = {}) {
  return list(publications).map((publication) => mapPublication(publication, entries, options));
}

export function createEmptyRoster() {
  return { revision: 0, students: [], history: [], updatedAt: null, updatedBy: '' };
}

function mapRosterRevision(revision) {
  const r = record(revision);
  const teacher = record(r.teacher);
  return {
    id: text(r.id),
    revision: finiteNumber(r.resultingRevision, 0),
    at: text(r.createdAt),
    teacher: text(teacher.displayName),
    teacherId: text(teacher.id),
    label: text(r.label),
    studentCount: finiteNumber(r.studentCount, 0),
  };
}

export function mapRoster(roster, history = []) {
  const r = record(roster);
  return {
    ...createEmptyRoster(),
    revision: finiteNumber(r.revision, 0),
    students: [...list(r.students)],
    updatedAt: r.updatedAt ? String(r.updatedAt) : null,
    updatedBy: text(record(r.updatedBy).displayName),
    history: list(history).map(mapRosterRevision),
  };
}

export function mapCall(call, classes = []) {
  const c = record(call);
  const deliveries = list(c.deliveries);
  const hasDelivery = deliveries.length > 0 && deliveries[0] && typeof deliveries[0] === 'object';
  const delivery = hasDelivery ? deliveries[0] : {};
  const known = list(classes).find((entry) => entry && entry.id === c.classId) ?? {};
  const teacher = record(c.teacher);
  const mapped = {
    id: text(c.id),
    classId: text(c.classId),
    className: text(known.name),
    classNumber: text(known.number),
    students: [...list(c.students)],
    teacherId: text(teacher.id),
    teacherName: text(teacher.displayName),
    content: text(c.content),
    location: text(c.location),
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
  if (hasDelivery) mapped.receiverId = text(delivery.receiverInstanceId);
  mapped.audioStatus = delivery.audioStatus
    ? String(delivery.audioStatus)
    : c.speechRequested
      ? 'pending'
      : 'not_requested';
  mapped.spokenAt = parseTime(delivery.spokenAt);
  mapped.audioError = text(delivery.audioError);
  return mapped;
}

export function mapCalls(calls, classes = []) {
  return list(calls).map((call) => mapCall(call, classes));
}

export function createEmptySchool() {
  return { schema: 1, rosters: {}, calls: [] };
}
