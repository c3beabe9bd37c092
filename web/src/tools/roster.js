// The current class's students as the school store holds them, read at the moment of the call.
import { isPlainObject, list, text } from '../client/values.js';
import { rosterForClass } from '../school/state.js';

/** The school store's latest state: between renders too, when the store offers it. */
export function latestSchoolState(school) {
  return typeof school?.getState === 'function' ? school.getState() : school?.state;
}

/** The students of `classId` ({id, name, number, active}), in roster order. */
export function rosterStudentsFor(school, classId) {
  const students = rosterForClass(latestSchoolState(school), classId)?.students;
  return list(students)
    .filter(isPlainObject)
    .map((student) => ({
      id: text(student.id),
      name: text(student.name),
      number: text(student.number),
      active: student.active !== false,
    }));
}
