// Date and version texts shown by the screens.
import { FORMAT_TEXT } from './texts.js';
import { text } from './values.js';

const pad2 = (value) => String(value).padStart(2, '0');

/** Today's local date as "YYYY-MM-DD". */
export function todayText(now = new Date()) {
  return `${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
}

/** An ISO time as "YYYY-MM-DD hh:mm"; "刚刚" for an empty value. */
export function formatIsoMinute(value) {
  const time = text(value);
  if (!time) return FORMAT_TEXT.justNow;
  return time.replace('T', ' ').slice(0, 16);
}

/** The version as text ("1" when empty) without one leading "v" or "V". */
function strippedVersion(value) {
  const text = value == null || value === '' ? '1' : String(value);
  return /^[vV]/.test(text) ? text.slice(1) : text;
}

/** A version as a number: one leading "v"/"V" dropped; 1 when empty, not a number or 0. */
export function versionNumber(value) {
  const number = Number(strippedVersion(value));
  return Number.isFinite(number) && number !== 0 ? number : 1;
}

/** A version as its label, "v2" for 2 and for "V2". */
export function versionLabel(value) {
  return `v${strippedVersion(value)}`;
}
