// The pure rules of the classroom library: what can be opened, the range tabs and the filters.
import { todayText } from '../../../client/format.js';
import { list, text } from '../../../client/values.js';
import { LIBRARY_TEXT } from './texts.js';

const OPENABLE_WITH_CACHE = new Set(['update', 'queued', 'downloading', 'verifying', 'failed', 'offline', 'paused']);

/** True when the item, or an earlier verified version of it, is in the local cache. */
export function canOpenLocally(item) {
  if (item?.status === 'ready') return true;
  return Boolean(item?.localPath) && OPENABLE_WITH_CACHE.has(item?.status);
}

/** The first day of the recent range: six calendar days before `today` ("YYYY-MM-DD"). */
export function recentStart(today) {
  const [year, month, day] = String(today).split('-').map(Number);
  return todayText(new Date(year, month - 1, day - 6));
}

/** "2026-09-05" → "09月05日". */
export function monthDay(date) {
  const [, month = '', day = ''] = text(date).split('-');
  return `${month}${LIBRARY_TEXT.month}${day}${LIBRARY_TEXT.day}`;
}

export function filterCourseware(
  items,
  {
    tab = 'today',
    search = '',
    subject = LIBRARY_TEXT.allSubjects,
    teacher = LIBRARY_TEXT.allTeachers,
    date = '',
    today = todayText(),
  } = {},
) {
  const start = recentStart(today);
  const needle = String(search).toLowerCase();
  return list(items).filter((item) => {
    const itemDate = text(item?.date);
    if (tab === 'today' && itemDate !== today) return false;
    if (tab === 'recent' && (itemDate < start || itemDate > today)) return false;
    if (needle && !`${item?.title ?? ''} ${item?.teacher ?? ''} ${item?.subject ?? ''}`.toLowerCase().includes(needle))
      return false;
    if (subject !== LIBRARY_TEXT.allSubjects && item?.subject !== subject) return false;
    if (teacher !== LIBRARY_TEXT.allTeachers && item?.teacher !== teacher) return false;
    if (date && itemDate !== date) return false;
    return true;
  });
}

/** The distinct non-empty values of one field, in order of first appearance. */
export function distinctValues(items, field) {
  const seen = new Set();
  for (const item of list(items)) {
    const value = item?.[field];
    if (value) seen.add(value);
  }
  return [...seen];
}

/** "3" → "V3". */
export const versionLabel = (version) => `${LIBRARY_TEXT.version}${version}`;

/** The open button's label for an openable item. */
export const openLabel = (item) => (item?.openingPreviousVersion ? LIBRARY_TEXT.openPrevious : LIBRARY_TEXT.open);

/** The items of the bound classroom (`classroomId`; none without one). */
export function classroomFiles(files, classroomId) {
  if (!classroomId) return [];
  return list(files).filter((item) => list(item?.classIds).includes(classroomId));
}
