// The classroom's call receiver as a store without React: a one-second loop that sends the receipts of
// new calls, shows one call at a time in the banner, reads it aloud when asked, and dismisses it once it
// has been on screen a while. It only reads the school store's state and sends receipts through it.
//
// createCallReceiver(deps) → { id, getSnapshot, subscribe, configure(inputs), stop(), toggleSpeech(value?),
//   play(call, force?), dismiss(call), acknowledge(call) }
// - The snapshot is a frozen { id, activeCall, speechEnabled, speaking }; it stays the same object until
//   one of them changes (activeCall is the shown call as the school state holds it now).
// - configure({ mode, setupStep, classroomId, online }) hands it the page's values; the loop runs while the
//   page is the classroom, outside setup and bound to a class, and starts afresh for another class.
//   stop() ends the loop, its timer, its listeners and any speech (the page's root calls it on its way out).
// - play, dismiss and acknowledge run on a later turn and never fail to their caller: a failure becomes a
//   notice.
import { serviceReachability } from '../../client/api.js';
import { failureMessage } from '../../client/errors.js';
import { isSpeechSupported, speakText, stopSpeech } from '../../client/speech.js';
import { STORAGE_KEYS } from '../../client/storage.js';
import { AUDIO_UNSENT, isCallActive } from '../calls.js';
import { createAudioResults } from './audioResults.js';
import { createReceiptBackoff } from './receiptBackoff.js';
import { RECEIVER } from './texts.js';

export { receiptRetryDelay } from './receiptBackoff.js';

// The loop's pace, and how long a call stays in the banner from when this computer showed it.
export const TICK_MS = 1000;
export const AUTO_DISMISS_MS = 20_000;

const STAGE_TIMES = Object.freeze({
  receive: 'deliveredAt',
  display: 'displayedAt',
  ack: 'ackAt',
  dismiss: 'dismissedAt',
});

function readSwitch(storage) {
  try {
    return storage()?.getItem(STORAGE_KEYS.speechSwitch) === 'true';
  } catch {
    return false;
  }
}

function writeSwitch(storage, on) {
  try {
    storage()?.setItem(STORAGE_KEYS.speechSwitch, on ? 'true' : 'false');
  } catch {
    // The switch then lasts only for this page load.
  }
}

const pageDocument = () => (typeof document === 'undefined' ? null : document);
const isHidden = () => pageDocument()?.visibilityState === 'hidden';
const browserOffline = () => typeof navigator !== 'undefined' && navigator.onLine === false;
const boundClassId = (inputs) => (inputs.classroomId ? String(inputs.classroomId) : '');
const isEnabled = (inputs) => inputs.mode === 'classroom' && !inputs.setupStep && boundClassId(inputs) !== '';
const callsIn = (state) => (Array.isArray(state?.calls) ? state.calls : []);
const findCall = (state, id) => callsIn(state).find((call) => call?.id === id) ?? null;
const isOpen = (call, now) => Boolean(call) && isCallActive(call, now) && call.ackAt == null;

/**
 * deps: school (the school store's operations: getState, subscribe, action, audio, setLocalAudio),
 * notify(message), now () → this computer's time, reachability (the service client's), storage () → the
 * web storage holding the speech switch, id (the receiver instance id; a new UUID by default).
 */
export function createCallReceiver({
  school,
  notify: notifyUser = () => {},
  now = () => Date.now(),
  reachability = serviceReachability,
  storage = () => globalThis.localStorage,
  id = globalThis.crypto.randomUUID(),
}) {
  let inputs = { mode: '', setupStep: null, classroomId: '', online: true };
  // The class the loop runs for, '' while it does not run; `runs` counts the loop's starts, so work begun
  // under an earlier one sees that it has ended.
  let runningFor = '';
  let runs = 0;
  let endLoop = null;
  const book = {
    activeId: null,
    ticking: false,
    speaking: false,
    spokenId: null,
    speechEnabled: readSwitch(storage),
    // The calls whose display step has started, and those whose display receipt the service answered.
    handled: new Set(),
    displayed: new Set(),
    // The calls this receiver took off the banner (dismissed or acknowledged), whatever the service made of it.
    closed: new Set(),
    // From when each call counts as shown, by this computer's clock: the service's displayedAt alone would
    // dismiss at once (or only minutes late) when the two clocks disagree.
    shownAt: new Map(),
  };
  const backoff = createReceiptBackoff({ now, reachability });
  const audio = createAudioResults({
    school,
    backoff,
    isSpeaking: (callId) => book.speaking && book.spokenId === callId,
  });

  // ---- the snapshot ------------------------------------------------------------------------------
  const listeners = new Set();
  let snapshot = Object.freeze({ id, activeCall: null, speechEnabled: book.speechEnabled, speaking: false });

  function publish() {
    const activeCall = book.activeId ? findCall(school.getState(), book.activeId) : null;
    const next = { id, activeCall, speechEnabled: book.speechEnabled, speaking: book.speaking };
    if (Object.keys(next).every((key) => Object.is(next[key], snapshot[key]))) return;
    snapshot = Object.freeze(next);
    for (const listener of [...listeners]) listener();
  }

  function subscribe(listener) {
    if (typeof listener !== 'function') return () => {};
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  const notify = (message) => {
    if (message) notifyUser(message);
  };
  const latestState = () => school.getState();
  const isOnline = () => inputs.online !== false && !browserOffline();

  function setActive(callId) {
    if (book.activeId === callId) return;
    book.activeId = callId;
    publish();
    if (callId) display(callId);
  }

  function setSpeaking(on, callId = null) {
    book.speaking = on;
    book.spokenId = on ? callId : null;
    publish();
  }

  const stageTook = (callId, stage) => (state) =>
    findCall(state ?? latestState(), callId)?.[STAGE_TIMES[stage]] != null;

  // ---- play, the display step and the loop -------------------------------------------------------
  async function play(given, force = false) {
    if (inputs.mode !== 'classroom') return;
    const classId = boundClassId(inputs);
    const call = findCall(latestState(), given?.id);
    if (!call || call.classId !== classId || !isOpen(call, now())) return;
    if (!force && !book.speechEnabled) {
      notify(RECEIVER.switchOff);
      return;
    }
    if (book.speaking) {
      notify(RECEIVER.busy);
      return;
    }
    if (!isSpeechSupported()) {
      try {
        if (!(await audio.send(call.id, classId, { audioStatus: 'failed', audioError: RECEIVER.unsupportedReceipt }))) {
          notify(RECEIVER.receiptFailed);
        }
      } catch {
        // The text notice still shows; the notice below says why nothing is heard.
      }
      notify(RECEIVER.unsupported);
      return;
    }
    const run = runs;
    setSpeaking(true, call.id);
    try {
      const state = school.setLocalAudio(call.id, { audioStatus: 'starting', audioError: '', [AUDIO_UNSENT]: true });
      const fresh = findCall(state ?? latestState(), call.id);
      if (!fresh || !isOpen(fresh, now()) || runningFor === '' || run !== runs) return;
      let result;
      try {
        await speakText(fresh.content, () => {
          try {
            school.setLocalAudio(call.id, { audioStatus: 'speaking' });
          } catch {
            // Only the local display of the state; the end result is still reported.
          }
        });
        result = { audioStatus: 'spoken', audioError: '' };
      } catch (failure) {
        result = { audioStatus: 'failed', audioError: failureMessage(failure) };
      }
      await report(call.id, classId, result);
    } finally {
      setSpeaking(false);
      audio.settle(call.id);
    }
  }

  /** Sends the result of a speech; a "spoken" the service refuses is reported as "failed" with its reason. */
  async function report(callId, classId, result) {
    try {
      if (!(await audio.send(callId, classId, result))) notify(RECEIVER.receiptFailed);
    } catch (failure) {
      if (result.audioStatus !== 'spoken') {
        notify(RECEIVER.receiptFailed);
        return;
      }
      try {
        const failed = { audioStatus: 'failed', audioError: failureMessage(failure) };
        if (!(await audio.send(callId, classId, failed))) notify(RECEIVER.receiptFailed);
      } catch {
        notify(RECEIVER.receiptFailed);
      }
    }
  }

  async function display(callId) {
    const key = `display:${callId}`;
    if (!callId || book.handled.has(callId) || isHidden() || !backoff.due(key)) return;
    const run = runs;
    book.handled.add(callId);
    if (!book.shownAt.has(callId)) book.shownAt.set(callId, now());
    const classId = boundClassId(inputs);
    try {
      // The whole step waits out a failure, its "muted" receipt included.
      await backoff.send(key, async () => {
        const state = await school.action(callId, 'display', classId, id);
        book.displayed.add(callId);
        const call = findCall(state ?? latestState(), callId);
        if (!call || !isOpen(call, now()) || run !== runs) return state;
        if (call.speechRequested && !isFinalAudio(call.audioStatus)) {
          if (book.speechEnabled) play(call, false).catch((failure) => notify(failureMessage(failure)));
          else await school.audio(callId, classId, { audioStatus: 'muted', audioError: '' });
        }
        return state;
      });
    } catch (failure) {
      book.handled.delete(callId);
      book.displayed.delete(callId);
      book.shownAt.delete(callId);
      notify(failureMessage(failure));
    }
  }

  /**
   * From when a call counts as shown here: when this receiver showed it; for one an earlier page load
   * showed, the service's displayedAt, a time this computer has not reached yet counting as now.
   */
  function shownSince(call, time) {
    if (book.shownAt.has(call.id)) return book.shownAt.get(call.id);
    return call.displayedAt == null ? null : Math.min(time, Number(call.displayedAt));
  }

  /** A call that goes to the banner next: never shown, or shown less than its display time ago. */
  function isWaitingToShow(call, classId, time) {
    if (call?.classId !== classId || !isCallActive(call, time) || call.ackAt != null || call.dismissedAt != null)
      return false;
    if (book.closed.has(call.id)) return false;
    const since = shownSince(call, time);
    return since == null || time - since < AUTO_DISMISS_MS;
  }

  async function tick() {
    if (book.ticking) return;
    book.ticking = true;
    const run = runs;
    try {
      if (runningFor === '' || !isOnline()) return;
      const classId = runningFor;
      const time = now();
      await audio.flush();
      audio.sweep();
      const unreceived = callsIn(latestState()).filter(
        (call) => call?.classId === classId && isCallActive(call, time) && call.deliveredAt == null,
      );
      for (const call of unreceived) {
        await backoff.send(
          `receive:${call.id}`,
          () => school.action(call.id, 'receive', classId, id),
          stageTook(call.id, 'receive'),
        );
      }
      if (isHidden() || run !== runs) return;
      if (book.activeId) {
        const call = findCall(latestState(), book.activeId);
        if (!call || !isOpen(call, time) || call.dismissedAt != null) {
          if (book.speaking) stopSpeech();
          setActive(null);
        } else if (!book.handled.has(call.id)) {
          // Put up while the page was hidden: the display step runs now that it is visible.
          display(call.id);
        } else {
          const since = book.shownAt.get(call.id);
          const stale = book.displayed.has(call.id) && since != null && time - since > AUTO_DISMISS_MS;
          if (stale && !book.speaking && backoff.due(`dismiss:${call.id}`)) {
            await backoff.send(`dismiss:${call.id}`, () => school.action(call.id, 'dismiss', classId, id));
            book.closed.add(call.id);
            if (book.activeId === call.id) setActive(null);
          }
        }
        return;
      }
      const next = callsIn(latestState())
        .filter((call) => isWaitingToShow(call, classId, time))
        .sort((a, b) => Number(a.createdAt) - Number(b.createdAt))[0];
      if (next && run === runs) {
        const since = shownSince(next, time);
        if (since != null) book.shownAt.set(next.id, since);
        setActive(next.id);
      }
    } catch (failure) {
      notify(failureMessage(failure));
    } finally {
      book.ticking = false;
    }
  }

  // While something is spoken, any change of the school state may end the reason to speak; the shown
  // call's record in the snapshot follows the state.
  function onSchoolChange() {
    if (book.speaking) {
      const call = findCall(latestState(), book.spokenId);
      if (runningFor === '' || !isOpen(call, now())) stopSpeech();
    }
    publish();
  }

  function start(classId) {
    runs += 1;
    runningFor = classId;
    const timer = setInterval(tick, TICK_MS);
    const doc = pageDocument();
    const onVisibility = () => {
      if (isHidden() && book.speaking) stopSpeech();
      tick();
    };
    doc?.addEventListener('visibilitychange', onVisibility);
    const stopSchool = school.subscribe(onSchoolChange);
    // The service answers again: receipts that waited for it go now, not at their next back-off.
    const stopWatching = reachability.onAnswered(() => {
      if (backoff.release()) tick();
    });
    endLoop = () => {
      clearInterval(timer);
      stopWatching();
      stopSchool();
      doc?.removeEventListener('visibilitychange', onVisibility);
    };
    // The first round at once.
    tick();
  }

  function stop() {
    if (runningFor === '') return;
    runs += 1;
    runningFor = '';
    endLoop?.();
    endLoop = null;
    if (book.speaking) stopSpeech();
    setActive(null);
  }

  function configure(next = {}) {
    inputs = { ...inputs, ...next };
    const classId = isEnabled(inputs) ? boundClassId(inputs) : '';
    if (classId === runningFor) return;
    stop();
    if (classId) start(classId);
  }

  // ---- what the screens call ---------------------------------------------------------------------
  function later(task) {
    return new Promise((resolve) => {
      setTimeout(() => {
        Promise.resolve()
          .then(task)
          .catch((failure) => notify(failureMessage(failure)))
          .finally(resolve);
      }, 0);
    });
  }

  function endCall(call, stage) {
    return later(async () => {
      await school.action(call.id, stage, boundClassId(inputs), id);
      // Only the call concerned: acknowledging another notice leaves the banner's call alone.
      if (book.speaking && book.spokenId === call.id) stopSpeech();
      book.closed.add(call.id);
      if (book.activeId === call.id) setActive(null);
    });
  }

  function toggleSpeech(value) {
    const next = typeof value === 'boolean' ? value : !book.speechEnabled;
    book.speechEnabled = next;
    writeSwitch(storage, next);
    publish();
    if (!next && book.speaking) stopSpeech();
    notify(next ? RECEIVER.speechOn : RECEIVER.speechOff);
  }

  return Object.freeze({
    id,
    getSnapshot: () => snapshot,
    subscribe,
    configure,
    stop,
    toggleSpeech,
    play: (call, force = false) => later(() => play(call, force)),
    dismiss: (call) => endCall(call, 'dismiss'),
    acknowledge: (call) => endCall(call, 'ack'),
  });
}

const FINAL_AUDIO = new Set(['spoken', 'muted', 'failed']);
const isFinalAudio = (status) => FINAL_AUDIO.has(status);
