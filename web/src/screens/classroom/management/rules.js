// The management screen's rules that need no React: sizes, the used space, the cache limit and the
// classroom patch.
import { BYTES_PER_KB, BYTES_PER_MB, MB_PER_GB } from '../../../client/byteUnits.js';
import { effectiveCacheLimitGB, isValidCacheLimit } from '../../../client/cacheLimit.js';
import { shownText, text as serviceText } from '../../../client/records.js';
import { CLASS_FILE_TEXTS } from '../../../client/texts.js';
import { isPlainObject, list, text } from '../../../client/values.js';

export const MAX_CLASS_NAME = 30;
export const MIN_JOIN_PASSWORD = 6;

// Each unit of a size label in MB.
const UNITS = Object.freeze({ gb: MB_PER_GB, mb: 1, kb: BYTES_PER_KB / BYTES_PER_MB, b: 1 / BYTES_PER_MB });

/** A size given as a number: above 10,000 it counts as bytes, else as MB. */
const sizeFromNumber = (value) => (value > 10000 ? value / BYTES_PER_MB : value);

function sizeFromText(label) {
  const match = /(\d[\d.]*|\.\d[\d.]*)\s*(gb|mb|kb|b)?/i.exec(label);
  if (!match) return 0;
  const number = Number.parseFloat(match[1]);
  if (!Number.isFinite(number)) return 0;
  const unit = match[2] ? UNITS[match[2].toLowerCase()] : 1;
  return number * unit;
}

/** The size of a courseware item or cache entry in MB (2^20 bytes). */
export function coursewareSizeMB(item) {
  if (typeof item?.sizeMB === 'number') return item.sizeMB;
  if (typeof item?.sizeBytes === 'number') return item.sizeBytes / BYTES_PER_MB;
  const label = item?.sizeLabel ?? item?.size;
  if (typeof label === 'number') return Number.isFinite(label) ? sizeFromNumber(label) : 0;
  if (typeof label === 'string') return sizeFromText(label);
  return 0;
}

/** The space the cache entries take, in MB. */
export function usedSpaceMB(entries) {
  return list(entries).reduce((total, entry) => {
    const size = coursewareSizeMB(entry);
    return Number.isFinite(size) ? total + size : total;
  }, 0);
}

/** Used space as shown: above 1024 MB in GB with two decimals, else in MB with one. */
export function formatUsedSpace(usedMB) {
  return usedMB > MB_PER_GB ? `${(usedMB / MB_PER_GB).toFixed(2)} GB` : `${usedMB.toFixed(1)} MB`;
}

/** The classroom's limit in GB as shown and used for the bar: the default when absent. */
export function classroomLimitGB(classroom) {
  return effectiveCacheLimitGB(classroom?.cacheLimit);
}

export function usedPercent(usedMB, limitGB) {
  return Math.min(100, (usedMB / (limitGB * MB_PER_GB)) * 100);
}

/**
 * Reads the limit field. Returns {value} for an acceptable limit, else {error: 'invalid' | 'belowUsed'}.
 * A blank field is not read as 0 but refused the same way.
 */
export function checkCacheLimit(input, usedMB) {
  const typed = text(input).trim();
  const value = typed === '' ? Number.NaN : Number(typed);
  if (!isValidCacheLimit(value)) return { error: 'invalid' };
  if (value * MB_PER_GB < usedMB) return { error: 'belowUsed' };
  return { value };
}

/**
 * Merges `fields` into the bound classroom; a new name is also given to the class with the classroom's id
 * in the class list.
 */
export function patchClassroom(app, fields) {
  app.setClassroom((current) => (current ? { ...current, ...fields } : current));
  if (Object.hasOwn(fields, 'name')) {
    const id = app.classroom?.id;
    app.setClasses((classes) =>
      list(classes).map((entry) => (entry?.id === id ? { ...entry, name: fields.name } : entry)),
    );
  }
}

/** The joined teachers of a `listClassroomTeachers` answer, each with its name taken from its displayName. */
export function teacherRows(answer) {
  return list(answer?.teachers)
    .filter(isPlainObject)
    .map((teacher) => ({
      id: serviceText(teacher.id),
      teacherNumber: shownText(teacher.teacherNumber),
      name: shownText(teacher.displayName),
      subject: shownText(teacher.subject),
    }));
}

/** The class's name and number as copied for the teachers, one line each, then `more` lines. */
export function classInfoText(classroom, ...more) {
  return [
    CLASS_FILE_TEXTS.classLine + text(classroom?.name),
    CLASS_FILE_TEXTS.numberLine + text(classroom?.number),
    ...more,
  ].join('\n');
}

/** The recovery code of a `viewRecoveryCode` answer; empty when the answer holds none. */
export function recoveryCodeOf(answer) {
  const code = serviceText(answer?.recoveryCode);
  return code.trim() ? code : '';
}
