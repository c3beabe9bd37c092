// The subject a teacher's profile, and the subject fields of the forms, hold when nothing else is known
// (signed out, a profile without one): a value the service stores, not a text of the page.
export const DEFAULT_SUBJECT = '数学';
