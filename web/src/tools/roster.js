// The current class's students as the school store holds them, read at the moment of the call.
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** The students of `classId` in the school store's latest state ({id, name, number, active}). */
export function rosterStudentsFor(school, classId) {
  const state = typeof school?.getState === 'function' ? school.getState() : school?.state;
  const rosters = isObject(state?.rosters) ? state.rosters : {};
  const roster = Object.hasOwn(rosters, classId) ? rosters[classId] : null;
  const students = Array.isArray(roster?.students) ? roster.students : [];
  return students
    .filter(isObject)
    .map((student) => ({
      id: String(student.id ?? ''),
      name: String(student.name ?? ''),
      number: String(student.number ?? ''),
      active: student.active !== false,
    }));
}
