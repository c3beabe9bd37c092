// The call receiver's speech results ("spoken", "failed", "muted") on their way to the service. A result
// the service did not answer is kept, the newest per call, shown here as the call's audio state with the
// AUDIO_UNSENT mark (so a sync answer that predates it does not undo it), and sent again once its back-off
// is over or the service answers; the mark ends once nothing of the call waits any more.
import { ApiError } from '../../client/errors.js';
import { AUDIO_UNSENT } from '../calls.js';

// An answer the same request will always get: a client error other than a lapsed session, a time-out or
// a request to slow down. Anything else (no answer, a server error) may go through later.
export const isRefusedForGood = (failure) =>
  failure instanceof ApiError &&
  failure.status >= 400 &&
  failure.status < 500 &&
  ![401, 408, 429].includes(failure.status);

const callsIn = (state) => (Array.isArray(state?.calls) ? state.calls : []);
const findCall = (state, id) => callsIn(state).find((call) => call?.id === id) ?? null;
const keyOf = (callId) => `audio:${callId}`;

/**
 * school: the school store's operations (getState, audio, setLocalAudio); backoff: the receiver's receipt
 * back-off; isSpeaking(callId): whether that call is being read aloud now (its local state then stays).
 * Returns { send(callId, classId, body), flush(), settle(callId), sweep() }.
 */
export function createAudioResults({ school, backoff, isSpeaking }) {
  // callId → {classId, body}
  const unsent = new Map();

  /** Ends the mark of an unsent audio state once nothing of the call waits any more. */
  function settle(callId) {
    if (unsent.has(callId) || isSpeaking(callId)) return;
    if (findCall(school.getState(), callId)?.[AUDIO_UNSENT] !== true) return;
    try {
      school.setLocalAudio(callId, { [AUDIO_UNSENT]: undefined });
    } catch {
      // Only the local mark; the next sync answer brings the service's state.
    }
  }

  function keep(callId, classId, body, failure) {
    unsent.set(callId, { classId, body });
    backoff.holdBack(keyOf(callId), failure);
    try {
      school.setLocalAudio(callId, { ...body, [AUDIO_UNSENT]: true });
    } catch {
      // Only the local display of the state; the result itself is kept.
    }
  }

  /**
   * Sends a result; resolves true when the service answered it, false when it is kept for later. A result
   * the service refused for good fails to the caller.
   */
  async function send(callId, classId, body) {
    unsent.delete(callId);
    try {
      await school.audio(callId, classId, body);
    } catch (failure) {
      if (isRefusedForGood(failure)) {
        settle(callId);
        throw failure;
      }
      keep(callId, classId, body, failure);
      return false;
    }
    backoff.forget(keyOf(callId));
    settle(callId);
    return true;
  }

  /** Sends the kept results whose back-off is over, one after the other; a failure waits its next turn. */
  async function flush() {
    for (const [callId, kept] of [...unsent]) {
      if (unsent.get(callId) !== kept || !backoff.due(keyOf(callId))) continue;
      try {
        await backoff.send(keyOf(callId), () => school.audio(callId, kept.classId, kept.body));
      } catch (failure) {
        // The person was told once that the state was not saved; refused for good, it is dropped (sent
        // again it would only be refused again).
        if (!isRefusedForGood(failure)) continue;
      }
      if (unsent.get(callId) === kept) unsent.delete(callId);
      settle(callId);
    }
  }

  /** Ends the marks nothing here waits for (an earlier page load's, say). */
  function sweep() {
    for (const call of callsIn(school.getState())) {
      if (call?.[AUDIO_UNSENT] === true) settle(call.id);
    }
  }

  return { send, flush, settle, sweep };
}
