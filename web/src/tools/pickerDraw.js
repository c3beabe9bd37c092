// The random picker's draw as a state machine, and the timers and speech it runs on.
//
// A draw goes idle → rolling (names roll for show) → saving (the host draws under its lock) → idle, or
// preparing → speaking → done | error when the result is read aloud; a failed draw goes back to idle.
// Reading the last result aloud again goes through preparing as well.
import { speakText, stopSpeech } from '../client/speech.js';
import { formatStudentLabel } from '../school/roster.js';
import { PICKER_SCREEN_TEXT } from './texts.js';

export const ROLL_STEP_MS = 80;
export const ROLL_NAMES = 8;
export const DRAW_AT_MS = 720;

export const IDLE_DRAW = Object.freeze({ phase: 'idle', name: '', message: '' });

const SPEECH_PHASES = new Set(['preparing', 'speaking']);

/** Whether the draw's phase keeps the picker's controls busy. */
export const isDrawBusy = (draw) =>
  draw.phase === 'rolling' || draw.phase === 'saving' || SPEECH_PHASES.has(draw.phase);

export function drawReducer(draw, action) {
  switch (action.type) {
    case 'roll':
      return { phase: 'rolling', name: action.name, message: '' };
    case 'name':
      return draw.phase === 'rolling' ? { ...draw, name: action.name } : draw;
    case 'save':
      return draw.phase === 'rolling' ? { ...draw, phase: 'saving' } : draw;
    case 'drawn':
    case 'failed':
      return IDLE_DRAW;
    case 'announce':
      return { ...IDLE_DRAW, phase: 'preparing' };
    case 'started':
      return draw.phase === 'preparing' ? { ...draw, phase: 'speaking' } : draw;
    case 'spoken':
      return SPEECH_PHASES.has(draw.phase) ? { ...IDLE_DRAW, phase: 'done' } : draw;
    case 'unspoken':
      return SPEECH_PHASES.has(draw.phase) ? { ...IDLE_DRAW, phase: 'error', message: action.message } : draw;
    case 'clear':
      return draw.phase === 'done' || draw.phase === 'error' ? IDLE_DRAW : draw;
    default:
      return draw;
  }
}

export function announcementText(draw) {
  return PICKER_SCREEN_TEXT.announcement((draw?.students ?? []).map(formatStudentLabel));
}

/**
 * What a mounted picker runs outside React: the roll's timers and its own announcement. `close()` (when
 * the picker goes) clears the timers, so a pending draw is never made, and stops the picker's speech.
 */
export function createPickerStage() {
  let timers = [];
  let speaking = false;
  let closed = false;
  return {
    get closed() {
      return closed;
    },
    /** Shows names 2 to ROLL_NAMES (from the start again when fewer), one per step; resolves at DRAW_AT_MS. */
    roll(names, show) {
      return new Promise((resolve) => {
        for (let step = 1; step < ROLL_NAMES; step += 1) {
          timers.push(setTimeout(() => show(names[step % names.length]), step * ROLL_STEP_MS));
        }
        timers.push(
          setTimeout(() => {
            timers = [];
            resolve();
          }, DRAW_AT_MS),
        );
      });
    },
    /** Reads `text` aloud; `onStart` when the voice starts. Settles as the speech does. */
    speak(text, onStart) {
      speaking = true;
      const finished = () => {
        speaking = false;
      };
      return speakText(text, () => {
        if (!closed) onStart();
      }).then(finished, (failure) => {
        finished();
        throw failure;
      });
    },
    close() {
      closed = true;
      for (const timer of timers) clearTimeout(timer);
      timers = [];
      if (speaking) stopSpeech();
    },
  };
}
