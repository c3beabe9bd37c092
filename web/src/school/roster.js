// The roster's rules and text readers, shared by the roster screen, the school store's save, the
// call screens and the random picker. No React here; every failure is an Error whose message is shown to the teacher unchanged.
import { NEVER_CHANGED, RULES } from './rosterTexts.js';

// The most students of one class, and the longest name, number and group of a student, in characters.
export const ROSTER_LIMIT = 1000;
export const NAME_MAX = 30;
export const NUMBER_MAX = 24;
export const GROUP_MAX = 30;

const fail = (message) => {
  throw new Error(message);
};

const cellText = (value) => (value == null ? '' : String(value));

/** "张三（01号）" for a student with a number, else the bare name. */
export function formatStudentLabel(student) {
  const name = cellText(student?.name);
  const number = cellText(student?.number);
  return number ? `${name}（${number}号）` : name;
}

const SHORT_TIME = new Intl.DateTimeFormat('zh-CN', {
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
});

/** A time (ISO text or epoch milliseconds) as zh-CN month/day hour:minute; no time gives "尚未修改". */
export function formatShortTime(value) {
  if (value == null || value === '') return NEVER_CHANGED;
  const date = new Date(typeof value === 'number' ? value : String(value));
  if (Number.isNaN(date.getTime())) return NEVER_CHANGED;
  return SHORT_TIME.format(date);
}

/** Checks the roster rules in their fixed order; returns the same list or fails with the first message. */
export function validateRoster(students) {
  const list = Array.isArray(students) ? students : [];
  if (list.length > ROSTER_LIMIT) fail(RULES.tooMany);
  // Numbers and names come from outside: Sets and Maps, never plain-object keys.
  const numbers = new Set();
  for (const student of list) {
    const name = cellText(student?.name);
    const number = cellText(student?.number);
    const group = cellText(student?.group);
    if (!name.trim()) fail(RULES.nameEmpty);
    if (name.length > NAME_MAX || number.length > NUMBER_MAX || group.length > GROUP_MAX) fail(RULES.tooLong);
    if (number) {
      if (numbers.has(number)) fail(RULES.duplicateNumber(number));
      numbers.add(number);
    }
  }
  const byName = new Map();
  for (const student of list) {
    const name = cellText(student?.name);
    const entry = byName.get(name) ?? { count: 0, missingNumber: false };
    entry.count += 1;
    if (!cellText(student?.number)) entry.missingNumber = true;
    byName.set(name, entry);
  }
  for (const [name, entry] of byName) {
    if (entry.count > 1 && entry.missingNumber) fail(RULES.sameNameWithoutNumber(name));
  }
  return students;
}

const defaultId = () => globalThis.crypto.randomUUID();

/**
 * Merges imported rows into the current students. Append keeps everyone and adds the rows with new ids;
 * replace keeps only the rows, reusing the id of the current student each row matches (same number, or
 * same name among students without a number), and makes every one of them active.
 */
export function mergeImportedRoster(current, rows, replace, idMaker = defaultId) {
  const imported = (Array.isArray(rows) ? rows : []).map((row) => ({
    name: cellText(row?.name).trim(),
    number: cellText(row?.number).trim(),
    group: cellText(row?.group).trim(),
    active: true,
  }));
  validateRoster(imported);
  const students = Array.isArray(current) ? current : [];
  if (!replace) {
    return validateRoster([...students, ...imported.map((row) => ({ id: idMaker(), ...row }))]);
  }
  const matched = new Set();
  const merged = imported.map((row) => {
    const index = students.findIndex((student, at) => {
      if (matched.has(at)) return false;
      if (row.number) return cellText(student?.number) === row.number;
      return !cellText(student?.number) && cellText(student?.name) === row.name;
    });
    if (index < 0) return { id: idMaker(), ...row };
    matched.add(index);
    return { id: students[index].id, ...row };
  });
  return validateRoster(merged);
}

/** Rows of cell texts to imported rows {name, number, group}, validated. */
export function rowsToRosterStudents(rows) {
  const list = (Array.isArray(rows) ? rows : []).map((row) => (Array.isArray(row) ? row.map(cellText) : []));
  if (list.length === 0) fail(RULES.noRows);
  const first = list[0].map((cell) => cell.trim());
  const isHeader = first.some((cell) => cell === '姓名' || cell === '学生姓名');
  let columns = { name: 0, number: 1, group: 2 };
  if (isHeader) {
    const find = (names) => first.findIndex((cell) => names.includes(cell));
    columns = {
      name: find(['姓名', '学生姓名']),
      number: find(['学号', '班内学号', '编号']),
      group: find(['小组', '组别']),
    };
  }
  const read = (row, index) => (index >= 0 && index < row.length ? row[index].trim() : '');
  const data = (isHeader ? list.slice(1) : list)
    .filter((row) => row.some((cell) => cell.trim() !== ''))
    .map((row) => ({
      name: read(row, columns.name),
      number: read(row, columns.number),
      group: read(row, columns.group),
    }));
  if (data.length === 0) fail(RULES.headerOnly);
  return validateRoster(data);
}

/** Pasted text or CSV: tab-separated when it holds any tab, else comma-separated, with CSV quoting. */
export function parseRosterText(text) {
  let source = cellText(text);
  if (source.startsWith('\uFEFF')) source = source.slice(1);
  source = source.trim();
  if (!source) fail(RULES.pasteEmpty);
  const separator = source.includes('\t') ? '\t' : ',';
  const rows = [];
  let row = [];
  let cell = '';
  let quoted = false;
  const endCell = () => {
    row.push(cell.trim());
    cell = '';
  };
  const endRow = () => {
    endCell();
    if (row.some((value) => value !== '')) rows.push(row);
    row = [];
  };
  for (let i = 0; i < source.length; i += 1) {
    const ch = source[i];
    if (ch === '"') {
      if (quoted && source[i + 1] === '"') {
        cell += '"';
        i += 1;
      } else {
        quoted = !quoted;
      }
    } else if (!quoted && ch === separator) {
      endCell();
    } else if (!quoted && (ch === '\n' || ch === '\r')) {
      if (ch === '\r' && source[i + 1] === '\n') i += 1;
      endRow();
    } else {
      cell += ch;
    }
  }
  if (quoted) fail(RULES.unclosedQuote);
  endRow();
  return rowsToRosterStudents(rows);
}
