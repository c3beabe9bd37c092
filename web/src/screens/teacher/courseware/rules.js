// Pure rules of the teacher's courseware screen and upload dialog.
import { BYTES_PER_MB } from '../../../client/byteUnits.js';
import { list, text } from '../../../client/values.js';
import { COURSEWARE_TEXT } from './texts.js';

/** The items published to the class. */
export function classItems(files, classId) {
  return list(files).filter((item) => list(item.classIds).includes(classId));
}

export const EMPTY_FILTERS = Object.freeze({ search: '', subject: '', date: '' });

/** The items that pass the search, the two filters and, on the tab "mine", ownership. */
export function filterItems(items, { search = '', subject = '', date = '', tab = 'all' }, isOwn) {
  const needle = String(search).toLowerCase();
  return list(items).filter((item) => {
    if (needle && !`${item.title ?? ''} ${item.teacher ?? ''}`.toLowerCase().includes(needle)) return false;
    if (subject && item.subject !== subject) return false;
    if (date && item.date !== date) return false;
    if (tab === 'mine' && !isOwn(item)) return false;
    return true;
  });
}

/** Distinct non-empty subjects in order of first appearance. */
export function distinctSubjects(items) {
  const seen = [];
  for (const item of list(items)) {
    if (item.subject && !seen.includes(item.subject)) seen.push(item.subject);
  }
  return seen;
}

const PRESENTATION = /\.(pptx|ppt)$/i;

/** Why a chosen file is refused, or an empty text. The service judges the content itself. */
export function fileProblem(file) {
  if (!file || !PRESENTATION.test(text(file.name))) return COURSEWARE_TEXT.wrongType;
  if (!(file.size > 0)) return COURSEWARE_TEXT.emptyFile;
  return '';
}

export function titleFromFileName(name) {
  return text(name).replace(PRESENTATION, '');
}

export function megabytesText(bytes) {
  return (Number(bytes || 0) / BYTES_PER_MB).toFixed(1);
}

/** Every white-space character dropped, as the class number field does while typing. */
export function withoutWhiteSpace(value) {
  return text(value).replace(/\s/gu, '');
}

/** The first of the teacher's items with the same title published to one of the target classes. */
export function findSameTitle(files, title, targetIds) {
  const wanted = text(title).trim();
  return (
    list(files).find(
      (item) => text(item.title).trim() === wanted && list(item.classIds).some((id) => targetIds.includes(id)),
    ) ?? null
  );
}

/** The target classes at open: an update's classes that the teacher still has, else the active class. */
export function initialTargets(updateFile, classes, activeClassId) {
  const known = list(classes).map((info) => info.id);
  if (updateFile) return list(updateFile.classIds).filter((id) => known.includes(id));
  return activeClassId && known.includes(activeClassId) ? [activeClassId] : [];
}

/** The first problem before an upload, in the order the dialog checks them, or an empty text. */
export function uploadProblem({ file, title, lessonDate, targets, online }) {
  if (!file) return COURSEWARE_TEXT.noFile;
  if (!text(title).trim()) return COURSEWARE_TEXT.noTitle;
  if (!lessonDate) return COURSEWARE_TEXT.noDate;
  if (!list(targets).length) return COURSEWARE_TEXT.noTarget;
  if (!online) return COURSEWARE_TEXT.uploadOffline;
  return '';
}

/** The upload request's fields, in the service's order. */
export function uploadForm({ file, title, subject, lessonDate, targets }) {
  return { file, title: String(title).trim(), subject, lessonDate, classIds: [...targets] };
}

/** The identifier the service knows a courseware by. */
export function coursewareIdOf(item) {
  return item?.coursewareId || item?.id || '';
}
