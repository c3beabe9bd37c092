// The two polls of keeping in step besides realtime: the periodic reconcile and the head poll (a cheap
// look at the service's position, a refresh only when it moved). No React here.
import { isCancelled } from '../client/errors.js';
import { text } from '../client/values.js';
import { cursorChanged, jitter, refreshModeFor, sleepUntil } from './helpers.js';
import { PERIODS } from './periods.js';

/** Runs `body(signal)` until the returned stop function is called. */
export function loop(body) {
  const controller = new AbortController();
  body(controller.signal).catch(() => {});
  return () => controller.abort();
}

export function runPeriodic({ refreshRemote, mode, random }, { fromStoredData = false } = {}) {
  const classroom = mode() === 'classroom';
  const period = classroom ? PERIODS.reconcile.classroom : PERIODS.reconcile.teacher;
  return loop(async (signal) => {
    let wait = jitter(fromStoredData ? PERIODS.firstRunFromStoredData : period, { random });
    while (!signal.aborted) {
      await sleepUntil(wait, signal);
      if (signal.aborted) return;
      try {
        await refreshRemote(classroom ? refreshModeFor('periodic') : {});
        wait = jitter(period, { random });
      } catch (failure) {
        wait = Math.max(Number(failure?.retryAfterMs) || 0, jitter(PERIODS.failureBase, { random }));
      }
    }
  });
}

export function runHeadPoll({ refreshRemote, api, runtime, status, mode: modeNow, teacherPosition, random }) {
  const mode = modeNow();
  const classroom = mode === 'classroom';
  const period = classroom ? PERIODS.head.classroom : PERIODS.head.teacher;
  return loop(async (signal) => {
    let wait = jitter(period, { spread: 0.25, random });
    while (!signal.aborted) {
      await sleepUntil(wait, signal);
      if (signal.aborted) return;
      let retryAfterMs = 0;
      let ok = false;
      try {
        const head = classroom ? await api().classroomSyncHead() : await api().teacherSyncHead();
        if (signal.aborted) return;
        const known = classroom ? text(runtime.cursor) : teacherPosition();
        if (cursorChanged(mode, known, text(head?.cursor))) {
          await refreshRemote(classroom ? { force: true } : { full: true, force: true });
        }
        status.setSyncHealth('ok');
        ok = true;
      } catch (failure) {
        retryAfterMs = Number(failure?.retryAfterMs) || 0;
        if (failure?.status === 404) {
          // A service without the head operation: an ordinary refresh instead.
          try {
            await refreshRemote(classroom ? {} : { full: true });
            ok = true;
          } catch {
            ok = false;
          }
        } else if (!isCancelled(failure)) {
          status.setSyncHealth('delayed');
        }
      }
      wait = Math.max(retryAfterMs, jitter(ok ? period : PERIODS.failureBase, { spread: 0.25, random }));
    }
  });
}
