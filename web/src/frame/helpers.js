// Small helpers shared by the screens, the application root and the download queue.
import { createEmptySchool, mapPublications } from '../client/records.js';

const KEPT_WHILE_ANY_VERSION_CACHED = new Set(['downloading', 'verifying', 'paused', 'failed', 'offline']);
const PROGRESS_KEPT = new Set(['downloading', 'verifying', 'paused']);

/** The key of a courseware item: its publicationId, else its id. */
export function publicationKey(item) {
  return item?.publicationId || item?.id || '';
}

/** The versions a prune must spare: the new and the cached version of every active download. */
export function collectProtectedVersionIds(items, activeKeys) {
  const active = activeKeys instanceof Set ? activeKeys : new Set(activeKeys ?? []);
  const ids = new Set();
  for (const item of Array.isArray(items) ? items : []) {
    if (!active.has(publicationKey(item))) continue;
    if (item.versionId) ids.add(item.versionId);
    if (item.cachedVersionId) ids.add(item.cachedVersionId);
  }
  return [...ids];
}

/** Re-joins courseware items with the local cache list after the cache changed (a prune, a download). */
export function joinCacheEntries(items, entries) {
  const byVersion = new Map();
  const newest = new Map();
  for (const entry of Array.isArray(entries) ? entries : []) {
    if (!entry || typeof entry !== 'object') continue;
    if (!byVersion.has(entry.versionId)) byVersion.set(entry.versionId, entry);
    const best = newest.get(entry.publicationId);
    // downloadedAt is decimal text; the earlier entry wins ties.
    if (!best || String(entry.downloadedAt ?? '') > String(best.downloadedAt ?? '')) {
      newest.set(entry.publicationId, entry);
    }
  }
  return (Array.isArray(items) ? items : []).map((item) => {
    const current = item.versionId ? byVersion.get(item.versionId) : undefined;
    if (current) {
      return {
        ...item,
        status: 'ready',
        progress: 100,
        localPath: current.localPath ?? '',
        cachedVersionId: current.versionId ?? '',
        previousLocalPath: '',
        openingPreviousVersion: false,
      };
    }
    const older = newest.get(publicationKey(item));
    if (older) {
      return {
        ...item,
        status: KEPT_WHILE_ANY_VERSION_CACHED.has(item.status) ? item.status : 'update',
        localPath: older.localPath ?? '',
        cachedVersionId: older.versionId ?? '',
        previousLocalPath: older.localPath ?? '',
        openingPreviousVersion: true,
      };
    }
    const status =
      item.status === 'queued' || KEPT_WHILE_ANY_VERSION_CACHED.has(item.status) ? item.status : 'evicted';
    return {
      ...item,
      status,
      progress: PROGRESS_KEPT.has(status) ? item.progress : 0,
      localPath: '',
      cachedVersionId: '',
      previousLocalPath: '',
      openingPreviousVersion: false,
    };
  });
}

const pad2 = (value) => String(value).padStart(2, '0');

/** Today's local date as "YYYY-MM-DD". */
export function todayText(now = new Date()) {
  return `${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
}

/** An ISO time as "YYYY-MM-DD hh:mm"; "刚刚" for an empty value. */
export function formatIsoMinute(value) {
  const text = value == null ? '' : String(value);
  if (!text) return '刚刚';
  return text.replace('T', ' ').slice(0, 16);
}

/** The version as text ("1" when empty) without one leading "v" or "V". */
function strippedVersion(value) {
  const text = value == null || value === '' ? '1' : String(value);
  return /^[vV]/.test(text) ? text.slice(1) : text;
}

/** A version as a number: one leading "v"/"V" dropped; 1 when empty, not a number or 0. */
export function versionNumber(value) {
  const number = Number(strippedVersion(value));
  return Number.isFinite(number) && number !== 0 ? number : 1;
}

/** A version as its label, "v2" for 2 and for "V2". */
export function versionLabel(value) {
  return `v${strippedVersion(value)}`;
}

/** The class a teacher's class screen shows: the active class, else the first one; null without classes. */
export function shownClass(classes, activeClassId) {
  const all = Array.isArray(classes) ? classes : [];
  return all.find((entry) => entry?.id === activeClassId) ?? all[0] ?? null;
}

/** True for courseware the signed-in teacher owns (by id; by name for items without an owner id). */
export function isOwnCourseware(item, profile) {
  const ownerId = item?.ownerId ? String(item.ownerId) : '';
  if (ownerId) return ownerId === String(profile?.id ?? '');
  return Boolean(item) && item.teacher === profile?.name;
}

export const DOWNLOAD_URL_LIFETIME_MS = 1000;

/** Saves `blob` for the user under `name` through a temporary link; the object URL is released a second later. */
export function downloadBlob(name, blob) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = String(name ?? '');
  link.rel = 'noopener';
  link.style.display = 'none';
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
  }
}

/** Saves `text` for the user as a UTF-8 text file with a byte-order mark. */
export function downloadTextFile(name, text) {
  downloadBlob(name, new Blob([`\uFEFF${text ?? ''}`], { type: 'text/plain;charset=utf-8' }));
}

/**
 * Keyed tickets for work whose answer may be overtaken. A ticket is current while it is the key's newest
 * and `epoch()` still gives the value it gave at begin.
 */
export function createRequestGuard(epoch = () => 0) {
  const current = new Map();
  return {
    begin(key) {
      const noted = epoch();
      const ticket = {
        isCurrent: () => current.get(key) === ticket && epoch() === noted,
        finish: () => {
          if (current.get(key) === ticket) current.delete(key);
        },
      };
      current.set(key, ticket);
      return ticket;
    },
    invalidate(key) {
      if (arguments.length === 0 || key === undefined) current.clear();
      else current.delete(key);
    },
  };
}

/** A counter whose captured value tells whether anything advanced it since. */
export function createGenerationCounter() {
  let generation = 0;
  return {
    capture: () => generation,
    advance: () => {
      generation += 1;
      return generation;
    },
    isCurrent: (value) => value === generation,
  };
}

export const SIGNED_OUT_PROFILE = Object.freeze({ id: '', teacherNumber: '', name: '', subject: '数学' });

/**
 * The teacher's sign-out: the runtime signs out first; only when that succeeded is the interface reset
 * to the teacher sign-in. A failure reaches the caller and resets nothing.
 */
export function createLogoutReset({
  runtime,
  setProfile,
  setClasses,
  setFiles,
  setActiveClassId,
  replaceSchool,
  setMode,
  setView,
  setSetupStep,
}) {
  return async function logoutTeacher(options = {}) {
    await runtime.logoutTeacher(options);
    setProfile({ ...SIGNED_OUT_PROFILE });
    setClasses([]);
    setFiles([]);
    setActiveClassId('');
    replaceSchool(createEmptySchool());
    setMode('teacher');
    setView('teacher');
    setSetupStep('teacher-auth');
  };
}

/** Reloads the publications of some classes; all of them land together or nothing changes. */
export async function refreshClassCourseware(app, classIds) {
  const ids = [...new Set((Array.isArray(classIds) ? classIds : []).filter((id) => id != null && id !== '').map(String))];
  if (ids.length === 0) return;
  const answers = await Promise.all(ids.map((id) => app.api.listClassCourseware(id)));
  const fresh = answers.flatMap((answer) => mapPublications(answer?.courseware));
  const shown = new Set(ids);
  app.setFiles((files) => [
    ...(Array.isArray(files) ? files : []).filter(
      (item) => !(Array.isArray(item?.classIds) ? item.classIds : []).some((id) => shown.has(id)),
    ),
    ...fresh,
  ]);
}
