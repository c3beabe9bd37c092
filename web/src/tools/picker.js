// The random picker's state rules. Each takes the state stored for one class and returns the next one or
// fails with the sentence shown to the user; the registry runs them under its lock on the freshly read state.
import { newUuid } from '../client/uuid.js';
import { isPlainObject, list } from '../client/values.js';
import { PICKER_TEXT } from './texts.js';

export const PICKER_MAX_COUNT = 10;
export const PICKER_HISTORY_LIMIT = 30;
const RANGE = 2 ** 32;
const MAX_DRAW_ATTEMPTS = 64;
const SETTINGS_KEYS = new Set(['count', 'noRepeat', 'voice', 'excluded']);

const isCount = (value) => Number.isInteger(value) && value >= 1 && value <= PICKER_MAX_COUNT;
const unique = (list) => [...new Set(list)];

export function createPickerState() {
  return {
    revision: 0,
    round: 1,
    count: 1,
    noRepeat: true,
    voice: false,
    excluded: [],
    used: [],
    history: [],
    last: null,
  };
}

const isText = (value) => typeof value === 'string';
const isTextList = (value) => Array.isArray(value) && value.every(isText);
const isDrawnStudent = (value) =>
  isPlainObject(value) &&
  isText(value.id) &&
  isText(value.name) &&
  (value.number === undefined || isText(value.number));

/** A stored draw as `drawStudents` makes it. */
export function isPickerDraw(value) {
  return (
    isPlainObject(value) &&
    isText(value.id) &&
    Number.isFinite(value.at) &&
    Number.isInteger(value.round) &&
    Array.isArray(value.students) &&
    value.students.every(isDrawnStudent)
  );
}

/**
 * Whether a stored value can be used as a picker state, down to each draw's students; anything else is
 * replaced by a fresh one, so a damaged value never reaches the picker's screen.
 */
export function isPickerState(value) {
  return (
    isPlainObject(value) &&
    Number.isInteger(value.revision) &&
    Number.isInteger(value.round) &&
    isCount(value.count) &&
    typeof value.noRepeat === 'boolean' &&
    typeof value.voice === 'boolean' &&
    isTextList(value.excluded) &&
    isTextList(value.used) &&
    Array.isArray(value.history) &&
    value.history.every(isPickerDraw) &&
    (value.last === null || isPickerDraw(value.last))
  );
}

/** The largest multiple of n not above 2^32: values at or over it are drawn again. */
export function rejectionLimit(n) {
  return Math.floor(RANGE / n) * n;
}

/**
 * An index from 0 to n − 1, every one equally likely: an unsigned 32-bit value from the cryptographic
 * source, drawn again while it falls in the incomplete top block. `fill` is the source (tests inject one).
 */
export function randomIndex(n, fill = (array) => globalThis.crypto.getRandomValues(array)) {
  if (!Number.isInteger(n) || n < 1 || n > RANGE) throw new Error(PICKER_TEXT.badRange);
  const limit = rejectionLimit(n);
  const word = new Uint32Array(1);
  // A draw is rejected with probability below one half, so 64 rejections in a row mean a broken source;
  // stopping then does not bias the accepted values.
  for (let attempt = 0; attempt < MAX_DRAW_ATTEMPTS; attempt += 1) {
    fill(word);
    if (word[0] < limit) return word[0] % n;
  }
  throw new Error(PICKER_TEXT.badIndex);
}

/** Students that may be drawn now, in roster order. */
export function eligibleStudents(students, state) {
  const excluded = new Set(state.excluded);
  const used = new Set(state.used);
  return list(students).filter(
    (student) =>
      isPlainObject(student) &&
      student.active !== false &&
      !excluded.has(student.id) &&
      !(state.noRepeat && used.has(student.id)),
  );
}

export function updatePickerSettings(state, expectedRevision, patch) {
  if (state.revision !== expectedRevision) throw new Error(PICKER_TEXT.staleSettings);
  if (!isPlainObject(patch)) throw new Error(PICKER_TEXT.badSettings);
  if (Object.keys(patch).some((key) => !SETTINGS_KEYS.has(key))) throw new Error(PICKER_TEXT.settingsLockedKeys);
  const next = { ...state };
  for (const key of SETTINGS_KEYS) if (Object.hasOwn(patch, key)) next[key] = patch[key];
  if (!isCount(next.count)) throw new Error(PICKER_TEXT.badCount);
  if (
    typeof next.noRepeat !== 'boolean' ||
    typeof next.voice !== 'boolean' ||
    !Array.isArray(next.excluded) ||
    !next.excluded.every((id) => typeof id === 'string')
  ) {
    throw new Error(PICKER_TEXT.badSettings);
  }
  return { ...next, excluded: unique(next.excluded), revision: state.revision + 1 };
}

export function drawStudents(state, students, expectedRevision, index = randomIndex, now = Date.now(), id = newUuid()) {
  if (state.revision !== expectedRevision) throw new Error(PICKER_TEXT.staleDraw);
  const pool = eligibleStudents(students, state);
  if (pool.length === 0) throw new Error(PICKER_TEXT.poolEmpty);
  if (pool.length < state.count) throw new Error(PICKER_TEXT.poolTooSmall(pool.length));
  const drawn = [];
  for (let i = 0; i < state.count; i += 1) {
    const at = index(pool.length);
    if (!Number.isInteger(at) || at < 0 || at >= pool.length) throw new Error(PICKER_TEXT.badIndex);
    const [student] = pool.splice(at, 1);
    drawn.push({ id: student.id, name: student.name, number: student.number || '' });
  }
  const draw = { id, at: now, round: state.round, students: drawn };
  return {
    ...state,
    revision: state.revision + 1,
    used: unique([...state.used, ...drawn.map((student) => student.id)]),
    last: draw,
    history: [draw, ...state.history].slice(0, PICKER_HISTORY_LIMIT),
  };
}

export function startNewRound(state, expectedRevision) {
  if (state.revision !== expectedRevision) throw new Error(PICKER_TEXT.staleRound);
  return { ...state, revision: state.revision + 1, round: state.round + 1, used: [], excluded: [], last: null };
}
