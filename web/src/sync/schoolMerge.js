// The classroom's calls of a sync answer merged with what the school store holds now: the receipts it
// applied while the request was out are newer than the answer, and so is an audio state of this page
// whose receipt still waits to go out.
import { list } from '../client/values.js';
import { AUDIO_UNSENT } from '../school/calls.js';

// The times of a call's delivery only ever go from unset to set on the service; the audio state moves on
// through these steps (a final one may follow another final one).
const DELIVERY_TIMES = ['deliveredAt', 'displayedAt', 'ackAt', 'dismissedAt'];
const AUDIO_STEP = Object.freeze({
  not_requested: 0,
  pending: 0,
  starting: 1,
  speaking: 2,
  spoken: 3,
  muted: 3,
  failed: 3,
});
const audioStep = (status) => (Object.hasOwn(AUDIO_STEP, status) ? AUDIO_STEP[status] : 0);
// States only this page ever holds: the service never reports them.
const LOCAL_ONLY_AUDIO = new Set(['starting', 'speaking']);

const audioOf = (call) => ({
  audioStatus: call.audioStatus,
  audioError: call.audioError,
  spokenAt: call.spokenAt ?? null,
});

/**
 * The classroom's calls of a sync answer with the receipts the store applied while the request was out
 * (the service answered before it had them, so they are kept rather than sent again), and with an audio
 * state of this page that waits for its receipt. A local audio state nothing waits for any more gives way
 * to the service's.
 */
export function keepAppliedReceipts(next, current) {
  const held = new Map(list(current?.calls).map((call) => [call?.id, call]));
  if (!Array.isArray(next?.calls) || held.size === 0) return next;
  let changed = false;
  const calls = next.calls.map((call) => {
    const mine = held.get(call?.id);
    if (!mine || mine === call) return call;
    const kept = {};
    for (const key of DELIVERY_TIMES) if (call[key] == null && mine[key] != null) kept[key] = mine[key];
    if (!call.receiverId && mine.receiverId) kept.receiverId = mine.receiverId;
    if (mine[AUDIO_UNSENT] === true) {
      Object.assign(kept, audioOf(mine), { [AUDIO_UNSENT]: true });
    } else if (!LOCAL_ONLY_AUDIO.has(mine.audioStatus) && audioStep(mine.audioStatus) > audioStep(call.audioStatus)) {
      Object.assign(kept, audioOf(mine));
    }
    if (Object.keys(kept).length === 0) return call;
    changed = true;
    return { ...call, ...kept };
  });
  return changed ? { ...next, calls } : next;
}
