// The settings screen's rules that need no React: the profile form, the device limit, the account
// deletion check and the recovery-code file.
import { finiteNumber, shownText } from '../../../client/records.js';
import { isPlainObject, list, text } from '../../../client/values.js';
import { CODE_FILE } from './texts.js';

export const DEFAULT_DEVICE_LIMIT = 5;
export const MAX_DEVICE_NAME = 80;
export const MIN_DELETE_PASSWORD = 8;

const flag = (value) => value !== false;

/** The editable copy of the profile: local preferences default to no folder, start at login and notices on. */
export function formFromProfile(profile) {
  const source = profile && typeof profile === 'object' ? profile : {};
  return {
    ...source,
    name: text(source.name),
    subject: text(source.subject),
    directory: text(source.directory),
    startup: flag(source.startup),
    notifications: flag(source.notifications),
  };
}

/** True when the form differs from the profile in a field the screen edits. */
export function isFormChanged(form, profile) {
  const saved = formFromProfile(profile);
  return (
    form.name !== saved.name ||
    form.subject !== saved.subject ||
    form.directory !== saved.directory ||
    form.startup !== saved.startup ||
    form.notifications !== saved.notifications
  );
}

/** The account's device limit: 5 when the answer gives none, zero or not a number. */
export function deviceLimit(value) {
  const limit = finiteNumber(value);
  return limit !== 0 ? limit : DEFAULT_DEVICE_LIMIT;
}

/** The devices of the account's answer as the screen shows them: every text read as text, nothing else. */
export function accountDevices(answer) {
  return list(answer?.devices)
    .filter(isPlainObject)
    .map((device) => ({
      id: text(device.id),
      name: shownText(device.name),
      current: device.current === true,
      lastSeenAt: shownText(device.lastSeenAt),
      trustedAt: shownText(device.trustedAt),
    }));
}

/** Deletion may be confirmed with a password of 8+ UTF-16 units, the exact teacher number and the tick. */
export function canDeleteAccount({ currentPassword, teacherNumber, deleteAccepted }, profileNumber) {
  return (
    text(currentPassword).length >= MIN_DELETE_PASSWORD &&
    text(teacherNumber).trim() === text(profileNumber) &&
    deleteAccepted === true
  );
}

export function recoveryFileName(teacherNumber) {
  return CODE_FILE.namePrefix + text(teacherNumber) + CODE_FILE.nameSuffix;
}

export function recoveryFileText(teacherNumber, code) {
  return [
    CODE_FILE.heading,
    CODE_FILE.numberLine + text(teacherNumber),
    CODE_FILE.codeLine + text(code),
    '',
    CODE_FILE.warning,
  ]
    .map((line) => `${line}\n`)
    .join('');
}
