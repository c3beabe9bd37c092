// A student call's state as the screens show it, evaluated against a given time, and its automatic text.
import { AUDIO, STATUS } from './callTexts.js';
import { formatStudentLabel } from './roster.js';

const set = (value) => value != null;

/** The field of a call in the classroom's memory that marks an audio state of this page the service does
 *  not have yet: its receipt waits to go out (the call receiver sets and ends it). */
export const AUDIO_UNSENT = 'audioUnsent';

/** Not cancelled, not arrived, and valid after `now`. */
export function isCallActive(call, now = Date.now()) {
  return Boolean(call) && !set(call.cancelledAt) && !set(call.arrivedAt) && Number(call.expiresAt) > now;
}

/** The first matching status with its badge {key, icon, text, tone}. */
export function callStatus(call, now = Date.now()) {
  let key = 'pending';
  if (set(call?.cancelledAt)) key = 'cancelled';
  else if (set(call?.arrivedAt)) key = 'arrived';
  else if (set(call?.ackAt)) key = 'acknowledged';
  else if (!(Number(call?.expiresAt) > now)) key = 'expired';
  else if (set(call?.spokenAt)) key = 'spoken';
  else if (set(call?.displayedAt)) key = 'displayed';
  else if (set(call?.deliveredAt)) key = 'received';
  return { key, ...STATUS[key] };
}

const UNFINISHED = new Set(['pending', 'starting', 'speaking', 'failed']);
const AUDIO_TEXT = new Map([
  ['pending', AUDIO.pending],
  ['starting', AUDIO.starting],
  ['speaking', AUDIO.speaking],
  ['spoken', AUDIO.spoken],
  ['muted', AUDIO.muted],
  ['failed', AUDIO.failed],
]);

/** The audio badge {icon, text}: an ended call whose speech never finished says so. */
export function callAudio(call, now = Date.now()) {
  const status = String(call?.audioStatus ?? '');
  const icon = status === 'spoken' ? 'volume-2' : status === 'muted' ? 'volume-x' : 'message-square';
  const ended = !isCallActive(call, now) || set(call?.ackAt);
  const text = ended && UNFINISHED.has(status) ? AUDIO.unfinished : (AUDIO_TEXT.get(status) ?? AUDIO.textOnly);
  return { icon, text };
}

export const studentNames = (call) =>
  (Array.isArray(call?.students) ? call.students : []).map((s) => String(s?.name ?? ''));
export const studentLabels = (call) => (Array.isArray(call?.students) ? call.students : []).map(formatStudentLabel);

/** The automatic notice text for the chosen students, teacher and optional location. */
export function defaultCallText(students, teacher, location) {
  const names = (Array.isArray(students) ? students : []).map(formatStudentLabel).join('、');
  const place = String(location ?? '').trim();
  return place ? `请${names}同学到${place}找${teacher}。` : `请${names}同学到${teacher}处报到。`;
}

const HOUR_MINUTE = new Intl.DateTimeFormat('zh-CN', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });

/** Hour and minute of a time in milliseconds, or "" without one. */
export function formatHourMinute(ms) {
  if (!Number.isFinite(Number(ms)) || ms == null) return '';
  return HOUR_MINUTE.format(new Date(Number(ms)));
}
