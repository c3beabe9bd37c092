// The current class's students as the school store holds them, read at the moment of the call.
import { rosterForClass } from '../school/index.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** The school store's latest state: between renders too, when the store offers it. */
export function latestSchoolState(school) {
  return typeof school?.getState === 'function' ? school.getState() : school?.state;
}

/** The students of `classId` ({id, name, number, active}), in roster order. */
export function rosterStudentsFor(school, classId) {
  const students = rosterForClass(latestSchoolState(school), classId)?.students;
  return (Array.isArray(students) ? students : []).filter(isObject).map((student) => ({
    id: String(student.id ?? ''),
    name: String(student.name ?? ''),
    number: String(student.number ?? ''),
    active: student.active !== false,
  }));
}
