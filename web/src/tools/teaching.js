// The personal teaching tools' data rules: field checks and the one change rule the registry runs under its
// lock. Lengths are counted in characters (code points), as the form cuts its fields, so a text the form
// accepts is never refused here. Dates are calendar days "YYYY-MM-DD", read as UTC.
import { codePointLength } from '../client/codePoints.js';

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

export const TEACHING_TEXT = Object.freeze({
  unknownTool: '不支持的教学工具。',
  stale: '资料已在其他窗口更新，请关闭编辑窗口后重试。',
  deletedAlready: '这条资料已被删除。',
  badOperation: '不支持的资料操作。',
  deletedWhileEditing: '这条资料已被删除，请重新添加。',
  itemLimit: '本工具最多保存 500 条资料，请先整理旧资料。',
  badDone: '完成状态不正确。',
  notTeacherClass: '请选择已加入的任教班级。',
  joinClassFirst: '请先加入班级，再添加教学安排。',
  badSlot: '请选择有效的星期和节次。',
  slotTaken: '这个星期与节次已有课程，请调整后保存。',
  badStatus: '计划状态不正确。',
  endBeforeStart: '结束日期不能早于开始日期。',
});

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const DATE_PATTERN = /^\d{4}-\d{2}-\d{2}$/;

export function createTeachingData() {
  return { revision: 0, items: [] };
}

// The fields of the three tools' items; an item holds only its tool's, each of its type when present.
const ITEM_TEXT_FIELDS = Object.freeze([
  'title', 'content', 'dueDate', 'classId', 'className', 'subject', 'location', 'objective', 'startDate', 'endDate', 'status',
]);

function isTeachingItem(item) {
  return (
    isObject(item) &&
    typeof item.id === 'string' &&
    ITEM_TEXT_FIELDS.every((name) => item[name] === undefined || typeof item[name] === 'string') &&
    (item.done === undefined || typeof item.done === 'boolean') &&
    ['day', 'period', 'createdAt', 'updatedAt'].every((name) => item[name] === undefined || Number.isFinite(item[name]))
  );
}

/** Whether a stored value can be used as a tool's data, down to each item's fields. */
export function isTeachingData(value) {
  return isObject(value) && Number.isInteger(value.revision) && Array.isArray(value.items) && value.items.every(isTeachingItem);
}

/** The trimmed text, or a failure naming the field. */
export function checkTextField(value, max, label, required = false) {
  if (typeof value !== 'string') throw new Error(`${label}格式不正确。`);
  const text = value.trim();
  if (required && text === '') throw new Error(`${label}不能为空。`);
  if (codePointLength(text) > max) throw new Error(`${label}不能超过 ${max} 字。`);
  return text;
}

/** A real calendar day as "YYYY-MM-DD", the empty text for an optional empty value, or a failure. */
export function checkDateField(value, label, required = false) {
  if (!required && (value === '' || value === undefined || value === null)) return '';
  const invalid = () => new Error(`请选择有效的${label}。`);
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
  if (current) return { classId, className: String(current.name ?? '') };
  if (existing && classId && existing.classId === classId) {
    return { classId, className: String(existing.className ?? '') };
  }
  // Without any class the teacher is asked to join one; with classes, to choose one of them.
  if (!classId && !existing && classes.length === 0) throw new Error(TEACHING_TEXT.joinClassFirst);
  throw new Error(TEACHING_TEXT.notTeacherClass);
}

function memoFields(item) {
  if (typeof item.done !== 'boolean') throw new Error(TEACHING_TEXT.badDone);
  return {
    title: checkTextField(item.title, LIMITS.memoTitle, '事项标题', true),
    content: checkTextField(item.content ?? '', LIMITS.memoContent, '备注'),
    dueDate: checkDateField(item.dueDate ?? '', '待办日期'),
    done: item.done,
  };
}

function timetableFields(item, existing, classes, items) {
  const klass = checkClass(item, existing, classes);
  const subject = checkTextField(item.subject, LIMITS.subject, '学科', true);
  if (!inRange(item.day, 1, 7) || !inRange(item.period, 1, LIMITS.periods)) throw new Error(TEACHING_TEXT.badSlot);
  const clash = items.some(
    (other) => other.id !== existing?.id && other.day === item.day && other.period === item.period,
  );
  if (clash) throw new Error(TEACHING_TEXT.slotTaken);
  return {
    ...klass,
    subject,
    day: item.day,
    period: item.period,
    location: checkTextField(item.location ?? '', LIMITS.location, '上课地点'),
  };
}

function planFields(item, existing, classes) {
  const klass = checkClass(item, existing, classes);
  const subject = checkTextField(item.subject, LIMITS.subject, '学科', true);
  if (typeof item.status !== 'string' || !Object.hasOwn(PLAN_STATUSES, item.status)) {
    throw new Error(TEACHING_TEXT.badStatus);
  }
  const startDate = checkDateField(item.startDate, '开始日期', true);
  const endDate = checkDateField(item.endDate, '结束日期', true);
  if (endDate < startDate) throw new Error(TEACHING_TEXT.endBeforeStart);
  return {
    ...klass,
    subject,
    title: checkTextField(item.title, LIMITS.planTitle, '计划名称', true),
    objective: checkTextField(item.objective, LIMITS.objective, '教学目标', true),
    content: checkTextField(item.content ?? '', LIMITS.planContent, '教学安排'),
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
  const items = data.items.filter(isObject);
  const given = isObject(item) ? item : {};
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
  const teacherClasses = Array.isArray(classes) ? classes.filter(isObject) : [];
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
