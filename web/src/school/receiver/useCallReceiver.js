// The classroom's call receiver: a one-second loop that sends the receipts of new calls, shows one call
// at a time in the banner, reads it aloud when asked, and dismisses it once it has been on screen a while.
// It only reads the school store's state and sends receipts through the store.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { serviceReachability } from '../../client/api.js';
import { boundedRetryAfter, failureMessage, isCancelled } from '../../client/errors.js';
import { isCallActive } from '../calls.js';
import {
  AUTO_DISMISS_MS,
  RECEIPT_RETRY_BASE_MS,
  RECEIPT_RETRY_MAX_MS,
  RECEIVER,
  SPEECH_SWITCH_KEY,
  TICK_MS,
} from './texts.js';
import { isSpeechSupported, speakText, stopSpeech } from '../../client/speech.js';

function readSwitch() {
  try {
    return globalThis.localStorage?.getItem(SPEECH_SWITCH_KEY) === 'true';
  } catch {
    return false;
  }
}

function writeSwitch(on) {
  try {
    globalThis.localStorage?.setItem(SPEECH_SWITCH_KEY, on ? 'true' : 'false');
  } catch {
    // The switch then lasts only for this page load.
  }
}

const isHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';
const isOnline = (inputs) => inputs.online !== false && !(typeof navigator !== 'undefined' && navigator.onLine === false);
const boundClassId = (inputs) => (inputs.classroomId ? String(inputs.classroomId) : '');
const isEnabled = (inputs) => inputs.mode === 'classroom' && !inputs.setupStep && boundClassId(inputs) !== '';
const callsIn = (state) => (Array.isArray(state?.calls) ? state.calls : []);
const findCall = (state, id) => callsIn(state).find((call) => call?.id === id) ?? null;
const isOpen = (call, now) => Boolean(call) && isCallActive(call, now) && call.ackAt == null;

/**
 * Whether a receipt that failed may go again. One that failed because the service was unreachable does
 * not probe by itself: when its back-off ends while other requests found the service still away, it waits
 * another back-off; the service's next answer releases it (see the loop's effect).
 */
function receiptDue(book, key, reachability) {
  const waiting = book.retries.get(key);
  if (!waiting) return true;
  const now = Date.now();
  if (now < waiting.notBefore) return false;
  if (waiting.outage && !reachability.reachable() && reachability.outcomes() > waiting.mark) {
    waiting.failures += 1;
    waiting.notBefore = now + receiptRetryDelay(waiting.failures);
    waiting.mark = reachability.outcomes();
    return false;
  }
  return true;
}

/** How long a receipt waits after its `failures`-th failure in a row: doubling from 1 s, at least Retry-After. */
export function receiptRetryDelay(failures, retryAfterMs = 0) {
  const doubled = RECEIPT_RETRY_BASE_MS * 2 ** Math.min(16, Math.max(0, failures - 1));
  return Math.max(boundedRetryAfter(Number(retryAfterMs) || 0), Math.min(RECEIPT_RETRY_MAX_MS, doubled));
}

function newBook() {
  return {
    activeId: null,
    ticking: false,
    speaking: false,
    spokenId: null,
    handled: new Set(),
    // When this receiver put each call on screen, by this computer's clock: the service's displayedAt
    // alone would dismiss at once (or never) when the two clocks disagree.
    shownAt: new Map(),
    // Receipts of the loop and the display step that failed, by "stage:callId": {failures, notBefore}.
    retries: new Map(),
    mounted: false,
    speechEnabled: readSwitch(),
  };
}

/**
 * The receiver of the classroom computer; created once by the application root. school: the school store
 * (getState, subscribe, action, audio, setLocalAudio); mode, setupStep, classroomId (the bound class) and
 * online decide whether it runs; notify(message) shows a notice.
 */
export function useCallReceiver({
  school,
  mode,
  setupStep,
  classroomId,
  online,
  notify: notifyUser,
  reachability = serviceReachability,
}) {
  const [id] = useState(() => globalThis.crypto.randomUUID());
  const [speechEnabled, setSpeechEnabled] = useState(readSwitch);
  const [activeCallId, setActiveCallId] = useState(null);
  const [speaking, setSpeaking] = useState(false);
  const schoolState = useSyncExternalStore(school.subscribe, school.getState, school.getState);
  const latestState = useCallback(() => school.getState(), [school]);
  // What the loop reads when it runs: the values of the last committed render.
  const inputsRef = useRef({ mode, setupStep, classroomId, online, notifyUser });
  useLayoutEffect(() => {
    inputsRef.current = { mode, setupStep, classroomId, online, notifyUser };
  });
  const bookRef = useRef(null);
  // The receiver's own bookkeeping, made at its first use (never during a render).
  const bookOf = useCallback(() => {
    if (bookRef.current === null) bookRef.current = newBook();
    return bookRef.current;
  }, []);

  const notify = useCallback((message) => {
    if (message) inputsRef.current.notifyUser?.(message);
  }, []);

  // Sends a receipt of the loop or the display step unless an earlier failure of it is still waiting out
  // its back-off; resolves with the store's state, or with undefined when it was not its time.
  const receipt = useCallback(
    async (key, send) => {
      const r = bookOf();
      if (!receiptDue(r, key, reachability)) return undefined;
      const waiting = r.retries.get(key);
      try {
        const state = await send();
        r.retries.delete(key);
        return state;
      } catch (failure) {
        if (!isCancelled(failure)) {
          const failures = (waiting?.failures ?? 0) + 1;
          r.retries.set(key, {
            failures,
            notBefore: Date.now() + receiptRetryDelay(failures, failure?.retryAfterMs),
            // No answer at all: the next answer to any request releases it.
            outage: !(failure?.status > 0) && !reachability.reachable(),
            mark: reachability.outcomes(),
          });
        }
        throw failure;
      }
    },
    [bookOf, reachability],
  );

  const setActive = useCallback(
    (callId) => {
      const r = bookOf();
      r.activeId = callId;
      setActiveCallId(callId);
    },
    [bookOf],
  );

  const play = useCallback(
    async (given, force = false) => {
      const r = bookOf();
      const current = inputsRef.current;
      if (current.mode !== 'classroom') return;
      const classId = boundClassId(current);
      const call = findCall(latestState(), given?.id);
      if (!call || call.classId !== classId || !isOpen(call, Date.now())) return;
      if (!force && !r.speechEnabled) {
        notify(RECEIVER.switchOff);
        return;
      }
      if (r.speaking) {
        notify(RECEIVER.busy);
        return;
      }
      if (!isSpeechSupported()) {
        try {
          await school.audio(call.id, classId, { audioStatus: 'failed', audioError: RECEIVER.unsupportedReceipt });
        } catch {
          // The text notice still shows; the toast below says why nothing is heard.
        }
        notify(RECEIVER.unsupported);
        return;
      }
      r.speaking = true;
      r.spokenId = call.id;
      setSpeaking(true);
      try {
        const state = school.setLocalAudio(call.id, { audioStatus: 'starting', audioError: '' });
        const fresh = findCall(state ?? latestState(), call.id);
        if (!fresh || !isOpen(fresh, Date.now()) || !r.mounted) return;
        try {
          await speakText(fresh.content, () => {
            try {
              school.setLocalAudio(call.id, { audioStatus: 'speaking' });
            } catch {
              // Only the local display of the state; the end result is still reported.
            }
          });
          await school.audio(call.id, classId, { audioStatus: 'spoken', audioError: '' });
        } catch (failure) {
          try {
            await school.audio(call.id, classId, { audioStatus: 'failed', audioError: failureMessage(failure) });
          } catch {
            notify(RECEIVER.receiptFailed);
          }
        }
      } finally {
        r.speaking = false;
        r.spokenId = null;
        setSpeaking(false);
      }
    },
    [notify, bookOf, latestState, school],
  );

  const display = useCallback(
    async (callId) => {
      const r = bookOf();
      const key = `display:${callId}`;
      if (!callId || r.handled.has(callId) || isHidden() || !receiptDue(r, key, reachability)) return;
      r.handled.add(callId);
      r.shownAt.set(callId, Date.now());
      try {
        const current = inputsRef.current;
        const classId = boundClassId(current);
        // The whole step waits out a failure, its "muted" receipt included.
        await receipt(key, async () => {
          const state = await school.action(callId, 'display', classId, id);
          const call = findCall(state ?? latestState(), callId);
          if (!call || !isOpen(call, Date.now()) || !r.mounted) return;
          if (call.speechRequested) {
            if (r.speechEnabled) play(call, false).catch((failure) => notify(failureMessage(failure)));
            else await school.audio(callId, classId, { audioStatus: 'muted', audioError: '' });
          }
        });
      } catch (failure) {
        r.handled.delete(callId);
        r.shownAt.delete(callId);
        notify(failureMessage(failure));
      }
    },
    [bookOf, id, latestState, notify, play, receipt, reachability, school],
  );

  const tick = useCallback(async () => {
    const r = bookOf();
    if (r.ticking) return;
    r.ticking = true;
    try {
      const current = inputsRef.current;
      if (!isEnabled(current) || !isOnline(current)) return;
      const classId = boundClassId(current);
      const now = Date.now();
      const unreceived = callsIn(latestState()).filter(
        (call) => call?.classId === classId && isCallActive(call, now) && call.deliveredAt == null,
      );
      for (const call of unreceived) {
        await receipt(`receive:${call.id}`, () => school.action(call.id, 'receive', classId, id));
      }
      if (isHidden()) return;
      if (r.activeId) {
        const call = findCall(latestState(), r.activeId);
        if (!call || !isOpen(call, now) || call.dismissedAt != null) {
          if (r.speaking) stopSpeech();
          setActive(null);
        } else if (!r.handled.has(call.id)) {
          // Put up while the page was hidden: the display step runs now that it is visible.
          display(call.id);
        } else {
          const shownAt = r.shownAt.get(call.id);
          const stale =
            call.displayedAt != null &&
            now - call.displayedAt > AUTO_DISMISS_MS &&
            shownAt != null &&
            now - shownAt > AUTO_DISMISS_MS;
          if (stale && !r.speaking && receiptDue(r, `dismiss:${call.id}`, reachability)) {
            await receipt(`dismiss:${call.id}`, () => school.action(call.id, 'dismiss', classId, id));
            setActive(null);
          }
        }
        return;
      }
      const next = callsIn(latestState())
        .filter(
          (call) =>
            call?.classId === classId &&
            isCallActive(call, now) &&
            call.displayedAt == null &&
            call.ackAt == null &&
            call.dismissedAt == null,
        )
        .sort((a, b) => Number(a.createdAt) - Number(b.createdAt))[0];
      if (next && r.mounted) setActive(next.id);
    } catch (failure) {
      notify(failureMessage(failure));
    } finally {
      r.ticking = false;
    }
  }, [bookOf, display, id, notify, receipt, reachability, school, setActive, latestState]);

  useEffect(() => {
    const r = bookOf();
    r.mounted = true;
    return () => {
      r.mounted = false;
    };
  }, [bookOf]);

  const enabled = isEnabled({ mode, setupStep, classroomId });
  const classId = boundClassId({ classroomId });
  useEffect(() => {
    if (!enabled) return undefined;
    const r = bookOf();
    // The first round at once: the loop is the subscription to the clock, and its state changes wait for
    // the receipts it sends.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    tick();
    const timer = setInterval(tick, TICK_MS);
    const onVisibility = () => {
      if (isHidden() && r.speaking) stopSpeech();
      tick();
    };
    document.addEventListener('visibilitychange', onVisibility);
    // The service answers again: receipts that waited for it go now, not at their next back-off.
    const stopWatching = reachability.onAnswered(() => {
      let released = false;
      for (const waiting of r.retries.values()) {
        if (!waiting.outage) continue;
        waiting.outage = false;
        waiting.notBefore = 0;
        released = true;
      }
      if (released) tick();
    });
    return () => {
      clearInterval(timer);
      stopWatching();
      document.removeEventListener('visibilitychange', onVisibility);
      if (r.speaking) stopSpeech();
      setActive(null);
    };
  }, [enabled, classId, tick, bookOf, setActive, reachability]);

  // The display step, when a new call becomes the shown one.
  useEffect(() => {
    if (activeCallId) display(activeCallId);
  }, [activeCallId, display]);

  // While speaking, any change of the school state may end the reason to speak.
  useEffect(() => {
    const r = bookOf();
    if (!r.speaking) return;
    const call = findCall(latestState(), r.spokenId);
    if (!enabled || !isOpen(call, Date.now())) stopSpeech();
  }, [schoolState, enabled, bookOf, latestState]);

  const later = useCallback(
    (task) =>
      new Promise((resolve) => {
        setTimeout(() => {
          Promise.resolve()
            .then(task)
            .catch((failure) => notify(failureMessage(failure)))
            .finally(resolve);
        }, 0);
      }),
    [notify],
  );

  const endCall = useCallback(
    (call, stage) =>
      later(async () => {
        const r = bookOf();
        const current = inputsRef.current;
        await school.action(call.id, stage, boundClassId(current), id);
        // Only the call concerned: acknowledging another notice leaves the banner's call alone.
        if (r.speaking && r.spokenId === call.id) stopSpeech();
        if (r.activeId === call.id) setActive(null);
      }),
    [bookOf, id, later, school, setActive],
  );

  const toggleSpeech = useCallback(
    (value) => {
      const r = bookOf();
      const next = typeof value === 'boolean' ? value : !r.speechEnabled;
      r.speechEnabled = next;
      setSpeechEnabled(next);
      writeSwitch(next);
      if (!next && r.speaking) stopSpeech();
      notify(next ? RECEIVER.speechOn : RECEIVER.speechOff);
    },
    [notify, bookOf],
  );

  const activeCall = activeCallId ? findCall(schoolState, activeCallId) : null;
  return useMemo(
    () => ({
      id,
      activeCall,
      speechEnabled,
      speaking,
      toggleSpeech,
      play: (call, force = false) => later(() => play(call, force)),
      dismiss: (call) => endCall(call, 'dismiss'),
      acknowledge: (call) => endCall(call, 'ack'),
    }),
    [id, activeCall, speechEnabled, speaking, toggleSpeech, later, play, endCall],
  );
}
