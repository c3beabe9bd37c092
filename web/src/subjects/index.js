// The custom subjects' public names.
export {
  BUILT_IN_SUBJECTS,
  MAX_SUBJECT_LENGTH,
  SUBJECTS_CHANGED_EVENT,
  createSubject,
  normaliseSubjectName,
  parseCustomSubjects,
  readCustomSubjects,
  subjectsKey,
} from './subjects.js';
export { useSubjects } from './useSubjects.js';
export { SUBJECT_SELECT_TEXT, SUBJECT_TEXT } from './texts.js';
export { SubjectSelect } from './SubjectSelect.jsx';
