// The rules every saved class roster obeys. The school store applies them before it sends a save; the
// roster screens apply the same function to imports, so a rule lives in one place.
import { SCHOOL_TEXT } from './texts.js';

export const MAX_STUDENTS = 1000;
export const MAX_NAME_LENGTH = 30;
export const MAX_NUMBER_LENGTH = 24;
export const MAX_GROUP_LENGTH = 30;

const text = (value) => (value == null ? '' : String(value));

class RosterRuleError extends Error {
  constructor(message) {
    super(message);
    this.name = 'RosterRuleError';
  }
}

/** Returns `students` unchanged when every rule holds; otherwise fails with the first broken rule. */
export function validateRoster(students) {
  const list = Array.isArray(students) ? students : [];
  if (list.length > MAX_STUDENTS) throw new RosterRuleError(SCHOOL_TEXT.tooManyStudents);
  const numbers = new Set();
  for (const student of list) {
    const name = text(student?.name);
    const number = text(student?.number);
    const group = text(student?.group);
    if (name.trim() === '') throw new RosterRuleError(SCHOOL_TEXT.emptyStudentName);
    if (name.length > MAX_NAME_LENGTH || number.length > MAX_NUMBER_LENGTH || group.length > MAX_GROUP_LENGTH) {
      throw new RosterRuleError(SCHOOL_TEXT.studentFieldTooLong);
    }
    if (number !== '') {
      if (numbers.has(number)) throw new RosterRuleError(SCHOOL_TEXT.duplicateNumber(number));
      numbers.add(number);
    }
  }
  // Two students of the same name can only be told apart by their numbers.
  const byName = new Map();
  for (const student of list) {
    const name = text(student?.name);
    const entry = byName.get(name) ?? { count: 0, unnumbered: false };
    entry.count += 1;
    if (text(student?.number) === '') entry.unnumbered = true;
    byName.set(name, entry);
  }
  for (const [name, entry] of byName) {
    if (entry.count > 1 && entry.unnumbered) throw new RosterRuleError(SCHOOL_TEXT.ambiguousName(name));
  }
  return list;
}
