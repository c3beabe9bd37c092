// The school store's public names.
export { useSchool } from './useSchool.js';
export { createSchoolStore, CALL_LIST_LIMIT } from './store.js';
export {
  createEmptyRoster,
  createEmptySchool,
  isSchoolState,
  mapCallDelivery,
  readGuardedStore,
  rosterForClass,
} from './state.js';
export { SCHOOL_TEXT } from './texts.js';
