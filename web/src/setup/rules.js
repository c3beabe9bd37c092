// The setup's and the account form's local rules and texts, as pure functions.
import { codePointLength } from '../client/codePoints.js';
import { DEFAULT_SUBJECT } from '../client/defaultSubject.js';
import { TEXT as CLIENT_TEXT } from '../client/texts.js';
import { text } from '../client/values.js';
import { ACCOUNT_TEXT, SETUP_TEXT } from './texts.js';

export const JOIN_PASSWORD_MIN = 6;
export const ADMIN_PASSWORD_MIN = 8;
export const CLASS_NAME_MAX = 30;
export const CLASS_NUMBER_MAX = 6;

export const EMPTY_CREATE_FORM = Object.freeze({
  name: '',
  joinPassword: '',
  joinConfirm: '',
  adminPassword: '',
  adminConfirm: '',
});

export const EMPTY_CREATE_ERRORS = Object.freeze({ ...EMPTY_CREATE_FORM, general: '' });

/** Fields whose change makes a new create key; the confirmations and the check box do not. */
export const CREATE_KEY_FIELDS = Object.freeze(['name', 'joinPassword', 'adminPassword']);

/**
 * Every problem of the create form at once. Passwords count their blanks as typed; only the name is cut.
 * The general line holds one text: the network one wins over the binding box.
 */
export function createFormErrors(form, { online, agreed }) {
  const errors = { ...EMPTY_CREATE_ERRORS };
  if (!text(form.name).trim()) errors.name = SETUP_TEXT.nameRequired;
  if (codePointLength(form.joinPassword) < JOIN_PASSWORD_MIN) errors.joinPassword = SETUP_TEXT.joinTooShort;
  if (form.joinConfirm !== form.joinPassword) errors.joinConfirm = SETUP_TEXT.joinMismatch;
  if (codePointLength(form.adminPassword) < ADMIN_PASSWORD_MIN) errors.adminPassword = SETUP_TEXT.adminTooShort;
  if (form.adminConfirm !== form.adminPassword) errors.adminConfirm = SETUP_TEXT.adminMismatch;
  if (!online) errors.general = SETUP_TEXT.createOffline;
  else if (!agreed) errors.general = SETUP_TEXT.agreeRequired;
  return errors;
}

export function hasErrors(errors) {
  return Object.values(errors).some((value) => value !== '');
}

export function createRequestBody(form, deviceId) {
  return {
    deviceId,
    className: text(form.name).trim(),
    joinPassword: form.joinPassword,
    adminPassword: form.adminPassword,
  };
}

export function recoverRequestBody(form, deviceId) {
  return {
    deviceId,
    classNumber: text(form.number).trim(),
    adminPassword: form.password,
    recoveryCode: text(form.code).trim(),
  };
}

/** The class record's deviceId for create and recover: the classroom device id, else the device id. */
export function classroomDeviceId(runtime) {
  return String(runtime?.classroomDeviceId || runtime?.deviceId || '');
}

// Teacher accounts

export const RESERVED_TEACHER_NUMBERS = Object.freeze([
  'admin',
  'administrator',
  'api',
  'quorlet',
  'classroom',
  'root',
  'support',
  'system',
  'teacher',
]);

const TEACHER_NUMBER = /^(?=.*[A-Za-z])[A-Za-z0-9_]{4,20}$/;
export const PASSWORD_MIN = 8;
export const PASSWORD_MAX = 128;
export const TEACHER_NAME_MAX = 60;
export const TEACHER_NUMBER_MAX = 20;

/** Tested on the number as given; callers pass it trimmed. */
export function isValidTeacherNumber(value) {
  const number = text(value);
  return TEACHER_NUMBER.test(number) && !RESERVED_TEACHER_NUMBERS.includes(number.toLowerCase());
}

/** The first problem of a password, or an empty text when it is acceptable. */
export function passwordProblem(value, label = ACCOUNT_TEXT.passwordLabel) {
  const password = text(value);
  const length = codePointLength(password);
  if (length < PASSWORD_MIN || length > PASSWORD_MAX) {
    return `${label}${ACCOUNT_TEXT.lengthPrefix}${PASSWORD_MIN}${ACCOUNT_TEXT.lengthMiddle}${PASSWORD_MAX}${ACCOUNT_TEXT.lengthSuffix}`;
  }
  if (!/[A-Za-z]/.test(password) || !/[0-9]/.test(password)) return label + ACCOUNT_TEXT.letterAndDigit;
  return '';
}

export const EMPTY_ACCOUNT_FIELDS = Object.freeze({
  teacherNumber: '',
  password: '',
  passwordConfirm: '',
  displayName: '',
  recoveryCode: '',
  newPassword: '',
  newPasswordConfirm: '',
  defaultSubject: DEFAULT_SUBJECT,
});

/** The first local problem of a submission on `tab`, or an empty text. The network comes first. */
export function accountSubmitProblem(tab, fields, { online, numberState }) {
  if (!online) return ACCOUNT_TEXT.offline;
  if (!isValidTeacherNumber(text(fields.teacherNumber).trim())) return ACCOUNT_TEXT.invalidNumber;
  if (tab === 'register') {
    const problem = passwordProblem(fields.password, ACCOUNT_TEXT.passwordLabel);
    if (problem) return problem;
    if (numberState === 'taken') return ACCOUNT_TEXT.numberTaken;
    if (fields.password !== fields.passwordConfirm) return ACCOUNT_TEXT.passwordMismatch;
    if (!text(fields.displayName).trim()) return ACCOUNT_TEXT.nameRequired;
    if (!fields.defaultSubject) return ACCOUNT_TEXT.subjectRequired;
  } else if (tab === 'recovery') {
    const problem = passwordProblem(fields.newPassword, ACCOUNT_TEXT.newPasswordLabel);
    if (problem) return problem;
    if (!text(fields.recoveryCode).trim()) return ACCOUNT_TEXT.recoveryCodeRequired;
    if (fields.newPassword !== fields.newPasswordConfirm) return ACCOUNT_TEXT.newPasswordMismatch;
  }
  return '';
}

/** The platform every identity action names; the service side relies on it. */
export const TEACHER_PLATFORM = 'windows';

/** The device fields of every identity action; the texts are the service's own and stay as given. */
export function teacherDeviceFields(runtime) {
  return {
    deviceId: text(runtime?.deviceId),
    deviceName: text(runtime?.deviceName) || CLIENT_TEXT.defaultDeviceName,
    platform: TEACHER_PLATFORM,
  };
}

/** The request body of `tab` (sign-in, registration or recovery). Passwords are sent as typed. */
export function accountRequestBody(tab, fields, runtime) {
  const teacherNumber = text(fields.teacherNumber).trim();
  const device = teacherDeviceFields(runtime);
  if (tab === 'register') {
    return {
      teacherNumber,
      password: fields.password,
      displayName: text(fields.displayName).trim(),
      defaultSubject: fields.defaultSubject,
      ...device,
    };
  }
  if (tab === 'recovery') {
    return {
      teacherNumber,
      recoveryCode: text(fields.recoveryCode).trim(),
      newPassword: fields.newPassword,
      ...device,
    };
  }
  return { teacherNumber, password: fields.password, ...device };
}

/** The availability state to show before any check runs: null means "check after the pause". */
export function immediateNumberState(tab, teacherNumber) {
  if (tab !== 'register' || text(teacherNumber) === '') return 'idle';
  if (!isValidTeacherNumber(text(teacherNumber).trim())) return 'invalid';
  return null;
}

/** The recovery-code file's text: a byte-order mark, five lines, no final line end. */
export function buildRecoveryCodeText(code, teacherNumber) {
  return (
    '\uFEFF' +
    [
      ACCOUNT_TEXT.fileHeading,
      ACCOUNT_TEXT.fileNumber + text(teacherNumber),
      ACCOUNT_TEXT.fileCode + text(code),
      '',
      ACCOUNT_TEXT.fileAdvice,
    ].join('\n')
  );
}

export function recoveryCodeFileName(teacherNumber) {
  return ACCOUNT_TEXT.fileNamePrefix + text(teacherNumber) + ACCOUNT_TEXT.fileNameSuffix;
}

/** The profile kept when the workspace could not be loaded after a sign-in. */
export function fallbackProfile(teacher) {
  const record = teacher && typeof teacher === 'object' ? teacher : {};
  return {
    id: text(record.id),
    teacherNumber: text(record.teacherNumber),
    name: text(record.displayName),
    subject: text(record.defaultSubject) || DEFAULT_SUBJECT,
  };
}
