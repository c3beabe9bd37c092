// The personal teaching tools' data rules: field checks and the one change rule the registry runs under its
// lock. Lengths are counted in characters (code points), as the form cuts its fields, so a text the form
// accepts is never refused here. Dates are calendar days "YYYY-MM-DD", read as UTC.
import { codePointLength } from '../client/codePoints.js';
import { isPlainObject, list, text } from '../client/values.js';
import { TEACHING_TEXT } from './texts.js';

export const TEACHING_TOOL_IDS = Object.freeze(['teaching.timetable', 'teaching.memos', 'teaching.plans']);
export const TEACHING_ITEM_LIMIT = 500;
export const WEEKDAYS = Object.freeze(['周一', '周二', '周三', '周四', '周五', '周六', '周日']);
export const PLAN_STATUSES = Object.freeze({ draft: '待开始', active: '进行中', done: '已完成' });

export const LIMITS = Object.freeze({
  memoTitle: 80,
  memoContent: 3000,
  subject: 30,
  location: 60,
  planTitle: 80,
  objective: 1500,
  planContent: 5000,
  periods: 10,
});

const DATE_PATTERN = /^\d{4}-\d{2}-\d{2}$/;

export function createTeachingData() {
  return { revision: 0, items: [] };
}

// The fields of the three tools' items; an item holds only its tool's, each of its type when present.
const ITEM_TEXT_FIELDS = Object.freeze([
  'title',
  'content',
  'dueDate',
  'classId',
  'className',
  'subject',
  'location',
  'objective',
  'startDate',
  'endDate',
  'status',
]);

function isTeachingItem(item) {
  return (
    isPlainObject(item) &&
    typeof item.id === 'string' &&
    ITEM_TEXT_FIELDS.every((name) => item[name] === undefined || typeof item[name] === 'string') &&
    (item.done === undefined || typeof item.done === 'boolean') &&
    ['day', 'period', 'createdAt', 'updatedAt'].every((name) => item[name] === undefined || Number.isFinite(item[name]))
  );
}

/** Whether a stored value can be used as a tool's data, down to each item's fields. */
export function isTeachingData(value) {
  return (
    isPlainObject(value) &&
    Number.isInteger(value.revision) &&
    Array.isArray(value.items) &&
    value.items.every(isTeachingItem)
  );
}

/** The trimmed text, or a failure naming the field. */
export function checkTextField(value, max, label, required = false) {
  if (typeof value !== 'string') throw new Error(TEACHING_TEXT.badField(label));
  const trimmed = value.trim();
  if (required && trimmed === '') throw new Error(TEACHING_TEXT.emptyField(label));
  if (codePointLength(trimmed) > max) throw new Error(TEACHING_TEXT.longField(label, max));
  return trimmed;
}

/** A real calendar day as "YYYY-MM-DD", the empty text for an optional empty value, or a failure. */
export function checkDateField(value, label, required = false) {
  if (!required && (value === '' || value === undefined || value === null)) return '';
  const invalid = () => new Error(TEACHING_TEXT.badDate(label));
  if (typeof value !== 'string' || !DATE_PATTERN.test(value)) throw invalid();
  // Read as UTC midnight so the day read back never shifts with the computer's time zone.
  const time = Date.parse(`${value}T00:00:00Z`);
  if (!Number.isFinite(time) || new Date(time).toISOString().slice(0, 10) !== value) throw invalid();
  return value;
}

const pad = (n) => String(n).padStart(2, '0');

/** Today's date on this computer's calendar, from local date parts. */
export function localDateText(date = new Date()) {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** Today's weekday, Monday 1 to Sunday 7. */
export function localWeekday(date = new Date()) {
  return date.getDay() === 0 ? 7 : date.getDay();
}

const inRange = (value, low, high) => Number.isInteger(value) && value >= low && value <= high;

// The class of a timetable entry or plan: one of the teacher's classes, or the class an edited item
// already has (a class the teacher has since left keeps its stored name).
function checkClass(item, existing, classes) {
  const classId = typeof item.classId === 'string' ? item.classId : '';
  const current = classId ? classes.find((entry) => entry?.id === classId) : undefined;
  if (current) return { classId, className: text(current.name) };
  if (existing && classId && existing.classId === classId) {
    return { classId, className: text(existing.className) };
  }
  // Without any class the teacher is asked to join one; with classes, to choose one of them.
  if (!classId && !existing && classes.length === 0) throw new Error(TEACHING_TEXT.joinClassFirst);
  throw new Error(TEACHING_TEXT.notTeacherClass);
}

function memoFields(item) {
  if (typeof item.done !== 'boolean') throw new Error(TEACHING_TEXT.badDone);
  return {
    title: checkTextField(item.title, LIMITS.memoTitle, TEACHING_TEXT.fields.memoTitle, true),
    content: checkTextField(item.content ?? '', LIMITS.memoContent, TEACHING_TEXT.fields.memoNotes),
    dueDate: checkDateField(item.dueDate ?? '', TEACHING_TEXT.fields.dueDate),
    done: item.done,
  };
}

function timetableFields(item, existing, classes, items) {
  const classInfo = checkClass(item, existing, classes);
  const subject = checkTextField(item.subject, LIMITS.subject, TEACHING_TEXT.fields.subject, true);
  if (!inRange(item.day, 1, 7) || !inRange(item.period, 1, LIMITS.periods)) throw new Error(TEACHING_TEXT.badSlot);
  const clash = items.some(
    (other) => other.id !== existing?.id && other.day === item.day && other.period === item.period,
  );
  if (clash) throw new Error(TEACHING_TEXT.slotTaken);
  return {
    ...classInfo,
    subject,
    day: item.day,
    period: item.period,
    location: checkTextField(item.location ?? '', LIMITS.location, TEACHING_TEXT.fields.location),
  };
}

function planFields(item, existing, classes) {
  const classInfo = checkClass(item, existing, classes);
  const subject = checkTextField(item.subject, LIMITS.subject, TEACHING_TEXT.fields.subject, true);
  if (typeof item.status !== 'string' || !Object.hasOwn(PLAN_STATUSES, item.status)) {
    throw new Error(TEACHING_TEXT.badStatus);
  }
  const startDate = checkDateField(item.startDate, TEACHING_TEXT.fields.startDate, true);
  const endDate = checkDateField(item.endDate, TEACHING_TEXT.fields.endDate, true);
  if (endDate < startDate) throw new Error(TEACHING_TEXT.endBeforeStart);
  return {
    ...classInfo,
    subject,
    title: checkTextField(item.title, LIMITS.planTitle, TEACHING_TEXT.fields.planTitle, true),
    objective: checkTextField(item.objective, LIMITS.objective, TEACHING_TEXT.fields.objective, true),
    content: checkTextField(item.content ?? '', LIMITS.planContent, TEACHING_TEXT.fields.planContent),
    startDate,
    endDate,
    status: item.status,
  };
}

/**
 * One change of a personal tool's data ("save" or "delete"), based on `expectedRevision`. Returns the new
 * data: an edited item stays in place, a new one goes first.
 */
export function applyTeachingChange(data, expectedRevision, toolId, operation, item, classes, now, newId) {
  if (!TEACHING_TOOL_IDS.includes(toolId)) throw new Error(TEACHING_TEXT.unknownTool);
  if (data.revision !== expectedRevision) throw new Error(TEACHING_TEXT.stale);
  const items = data.items.filter(isPlainObject);
  const given = isPlainObject(item) ? item : {};
  const id = typeof given.id === 'string' && given.id !== '' ? given.id : '';
  const existing = id ? items.find((entry) => entry.id === id) : undefined;
  const revision = expectedRevision + 1;
  if (operation === 'delete') {
    if (!existing) throw new Error(TEACHING_TEXT.deletedAlready);
    return { revision, items: items.filter((entry) => entry !== existing) };
  }
  if (operation !== 'save') throw new Error(TEACHING_TEXT.badOperation);
  if (id && !existing) throw new Error(TEACHING_TEXT.deletedWhileEditing);
  if (!existing && items.length >= TEACHING_ITEM_LIMIT) throw new Error(TEACHING_TEXT.itemLimit);
  const teacherClasses = list(classes).filter(isPlainObject);
  const fields =
    toolId === 'teaching.memos'
      ? memoFields(given)
      : toolId === 'teaching.timetable'
        ? timetableFields(given, existing, teacherClasses, items)
        : planFields(given, existing, teacherClasses);
  const saved = {
    id: existing ? existing.id : newId,
    createdAt: existing ? existing.createdAt : now,
    updatedAt: now,
    ...fields,
  };
  return {
    revision,
    items: existing ? items.map((entry) => (entry === existing ? saved : entry)) : [saved, ...items],
  };
}
