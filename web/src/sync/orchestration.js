// One refresh path for the signed-in role (`syncOnce` under `refreshRemote`) and the mechanisms that feed
// it: the realtime channel with the handling of each routed event, the periodic reconcile, the head poll,
// the fallback poll while realtime is down, the refresh after the window comes back, and the manual sync.
// No React here: it reads and writes the workspace store, the school store and the sync status through
// their named members, and the runtime's cursors through the runtime's writers.
import { ApiError } from '../client/api.js';
import { isCancelled } from '../client/errors.js';
import { mapPublications } from '../client/records.js';
import { text } from '../client/values.js';
import { fetchClassroomSnapshot, fetchTeacherWorkspace, syncClassroom } from '../client/workspace.js';
import { createGenerationCounter, createRequestGuard } from './guards.js';
import {
  createPacer,
  isDigits,
  isOlderCursor,
  jitter,
  patchDownloadState,
  refreshModeFor,
  replaceClassFiles,
  routeClassEvent,
  sleepUntil,
  withSyncTimeout,
} from './helpers.js';
import { PERIODS } from './periods.js';
import { loop, runHeadPoll, runPeriodic } from './polls.js';
import { requireFunction, requireMembers } from './required.js';
import { watchReturn } from './resume.js';
import { loadedPart, loadPart } from './roleParts.js';
import { keepAppliedReceipts } from './schoolMerge.js';
import { SYNC_TEXT } from './texts.js';

export { keepAppliedReceipts };

export { PERIODS };

const notApplied = () => new ApiError(SYNC_TEXT.realtimeNotApplied, { code: 'EVENT_NOT_APPLIED' });

// What the orchestrator calls on each collaborator; checked when it is made.
export const ORCHESTRATOR_NEEDS = Object.freeze({
  runtime: ['currentSession', 'setCursor', 'setEventCursor'],
  native: ['listCoursewareCache'],
  workspace: ['getSnapshot', 'setProfile', 'setClassroom', 'setClasses', 'setFiles', 'setActiveClassId'],
  school: ['getState', 'replaceState', 'patchCallDelivery', 'refreshRoster', 'refreshCalls'],
  status: [
    'getSnapshot',
    'setOnline',
    'setRealtime',
    'setSyncHealth',
    'setDegraded',
    'setFallbackActive',
    'setLastSync',
    'setSyncing',
  ],
});

/**
 * deps:
 * - runtime: the SessionRuntime (api, remote, authenticated, cursor, eventCursors; currentSession,
 *   setCursor, setEventCursor)
 * - native: { listCoursewareCache }
 * - workspace: the workspace store (client/workspaceStore.js)
 * - school: the school store's operations (getState, replaceState, patchCallDelivery, refreshRoster, refreshCalls)
 * - status: the sync status (sync/status.js)
 * - mode: () → the role shown now
 * - notify(message), onApplied(answer, mode) after every applied sync; random, now (tests).
 * Each collaborator must have the members ORCHESTRATOR_NEEDS names, and mode and notify must be functions:
 * a TypeError naming the first one missing is thrown here, not at the first call that needs it.
 * - keepLocalFiles(files) → the classroom's items of a sync answer with the local states the service has
 *   not heard of yet kept (the download queue's); the items unchanged by default.
 */
export function createRefreshOrchestrator({
  runtime,
  native,
  workspace,
  school,
  status,
  mode: modeNow,
  notify,
  onApplied = () => {},
  keepLocalFiles = (files) => files,
  random = Math.random,
  now = () => Date.now(),
}) {
  const collaborators = { runtime, native, workspace, school, status };
  for (const [what, members] of Object.entries(ORCHESTRATOR_NEEDS)) {
    requireMembers('createRefreshOrchestrator', what, collaborators[what], members);
  }
  requireFunction('createRefreshOrchestrator', 'mode', modeNow);
  requireFunction('createRefreshOrchestrator', 'notify', notify);
  requireFunction('createRefreshOrchestrator', 'onApplied', onApplied);
  requireFunction('createRefreshOrchestrator', 'keepLocalFiles', keepLocalFiles);
  let epoch = 0;
  // Called when a full answer set the classroom's cursor back (the service's data was restored).
  const cursorResets = new Set();
  let appliedCount = 0;
  const generation = createGenerationCounter();
  // A ticket ends with an applied sync and with the session it began under.
  const guard = createRequestGuard(() => `${appliedCount}:${sessionNow()}`);
  let inFlight = null;
  let fallbackController = null;

  const api = () => runtime.api;
  const ready = () => Boolean(runtime.remote && runtime.authenticated);
  // The signed-in session (client/runtime.js): an answer that began under another one is not applied.
  const sessionNow = () => runtime.currentSession();
  const teacherPosition = () => text(runtime.eventCursors?.teacher || runtime.eventCursor || '');

  function healthy() {
    status.setSyncHealth('ok');
    status.setLastSync(SYNC_TEXT.justNow);
  }

  // The school store's current state, so receipts it applied since the last sync are merged onto.
  const currentSchool = () => school.getState();

  function currentWorkspace() {
    const { classroom, classes, files } = workspace.getSnapshot();
    return { classroom, classes, files, school: currentSchool() };
  }

  // The cache is listed once the snapshot has answered: a download that finished while the request was
  // out is then joined as cached, not as the service's older receipt.
  async function fetchSnapshot(signal) {
    const entries = [];
    const client = {
      classroomSnapshot: async (options) => {
        const answer = await api().classroomSnapshot(options);
        const listed = await native.listCoursewareCache();
        if (Array.isArray(listed)) entries.push(...listed);
        return answer;
      },
    };
    return fetchClassroomSnapshot(client, entries, { signal });
  }

  async function syncOnce({ waitSeconds = 0, signal, epoch: asked = epoch, full = false } = {}) {
    if (!ready()) return null;
    const mode = modeNow();
    const session = sessionNow();
    const captured = generation.capture();
    const cursor = full ? '' : text(runtime.cursor);
    const timeoutMs = waitSeconds > 0 ? Math.max(35_000, waitSeconds * 1000 + 10_000) : 15_000;
    let shownFiles = null;
    let shownSchool = null;
    // A snapshot, or a sync the service answered in full: its whole state, whatever cursor it carries.
    let wholeState = !cursor;
    const answer = await withSyncTimeout(
      async (inner) => {
        if (mode === 'teacher') return fetchTeacherWorkspace(api(), workspace.getSnapshot().profile);
        if (cursor) {
          const current = () => {
            const workspace = currentWorkspace();
            shownFiles = workspace.files;
            shownSchool = workspace.school;
            return workspace;
          };
          const client = {
            classroomSync: async (...args) => {
              const reply = await api().classroomSync(...args);
              wholeState = reply?.mode === 'full';
              return reply;
            },
          };
          return syncClassroom(client, current, () => native.listCoursewareCache(), cursor, {
            waitSeconds,
            signal: inner,
          });
        }
        return fetchSnapshot(inner);
      },
      { signal, timeoutMs },
    );
    if (!answer || modeNow() !== mode || asked < epoch || sessionNow() !== session) return null;
    if (mode === 'teacher' && !generation.isCurrent(captured)) return null;
    // Only an incremental answer can be older than the cursor already applied; a full one replaces it.
    const cursorBack = mode === 'classroom' && isOlderCursor(answer.cursor, runtime.cursor);
    if (cursorBack && !wholeState) return null;

    appliedCount += 1;
    if (mode === 'teacher') generation.advance();
    guard.invalidate();
    if (answer.profile) workspace.setProfile((current) => ({ ...(current ?? {}), ...answer.profile }));
    if (answer.classroom) workspace.setClassroom(answer.classroom);
    const classes = Array.isArray(answer.classes) ? answer.classes : [];
    workspace.setClasses(classes);
    // An incremental answer without courseware changes hands back the list it was given: keep the live
    // list then, so progress applied meanwhile is not replaced by an older copy.
    if (!(shownFiles && answer.files === shownFiles)) {
      const files = Array.isArray(answer.files) ? answer.files : [];
      workspace.setFiles(mode === 'classroom' ? keepLocalFiles(files) : files);
    }
    // Likewise the school: an answer without roster or call changes keeps what the store holds now.
    if (!(shownSchool && answer.school === shownSchool)) {
      const next = mode === 'classroom' ? keepAppliedReceipts(answer.school, currentSchool()) : answer.school;
      school.replaceState(next);
    }
    if (mode === 'teacher') {
      workspace.setActiveClassId((current) =>
        classes.some((entry) => entry.id === current) ? current : (classes[0]?.id ?? ''),
      );
    }
    if (answer.cursor) runtime.setCursor(answer.cursor);
    if (answer.eventCursor) runtime.setEventCursor('teacher', answer.eventCursor);
    healthy();
    if (cursorBack && answer.cursor) for (const listener of [...cursorResets]) listener();
    onApplied(answer, mode);
    return answer;
  }

  function refreshRemote({ full, force } = {}) {
    if (!ready()) return Promise.resolve(null);
    fallbackController?.abort();
    if (inFlight && force !== true) return inFlight.promise;
    if (force === true) inFlight?.controller.abort();
    const controller = new AbortController();
    epoch += 1;
    const entry = { controller, promise: null };
    entry.promise = syncOnce({ signal: controller.signal, epoch, full: full === true })
      .catch((failure) => {
        if (!isCancelled(failure)) status.setSyncHealth('delayed');
        throw failure;
      })
      .finally(() => {
        if (inFlight === entry) inFlight = null;
      });
    inFlight = entry;
    return entry.promise;
  }

  function manualMode() {
    return modeNow() === 'classroom' ? refreshModeFor('manual') : { full: true, force: true };
  }

  async function doSync() {
    if (!status.getSnapshot().online) {
      notify(SYNC_TEXT.offlineSync);
      return;
    }
    status.setSyncing(true);
    try {
      await refreshRemote(manualMode());
      notify(SYNC_TEXT.syncDone);
    } catch (failure) {
      if (!isCancelled(failure)) notify(failure?.message || SYNC_TEXT.syncFailed);
    } finally {
      status.setSyncing(false);
    }
  }

  const polls = { refreshRemote, api, runtime, status, mode: modeNow, teacherPosition, random };
  const startPeriodic = (options) => runPeriodic(polls, options);
  const startHeadPoll = () => runHeadPoll(polls);

  function startFallback() {
    const classroom = modeNow() === 'classroom';
    const pacer = createPacer({ random });
    return loop(async (signal) => {
      let delay = PERIODS.fallbackBase;
      while (!signal.aborted) {
        const controller = new AbortController();
        const stop = () => controller.abort();
        signal.addEventListener('abort', stop);
        fallbackController = controller;
        const askedFrom = text(runtime.cursor);
        const startedAt = now();
        try {
          const answer = await syncOnce({
            waitSeconds: classroom ? PERIODS.fallbackWaitSeconds : 0,
            signal: controller.signal,
            epoch,
            full: !classroom,
          });
          if (signal.aborted) return;
          if (answer) {
            status.setFallbackActive(true);
            status.setSyncHealth('ok');
            delay = PERIODS.fallbackBase;
            if (!classroom) await sleepUntil(jitter(PERIODS.failureBase, { random }), signal);
            else if (text(answer.cursor) !== askedFrom) pacer.reset();
            else {
              // An empty answer long before the server wait was over: paced, not asked again at once.
              const pause = pacer.after(now() - startedAt, PERIODS.fallbackWaitSeconds * 1000);
              if (pause > 0) await sleepUntil(pause, signal);
            }
          } else {
            // A dropped answer: pause before asking again, so an answer at once cannot spin the loop.
            await sleepUntil(classroom ? delay : jitter(PERIODS.failureBase, { random }), signal);
          }
        } catch (failure) {
          if (signal.aborted) return;
          if (isCancelled(failure)) {
            if (inFlight) await inFlight.promise.catch(() => {});
            else await sleepUntil(delay, signal);
            continue;
          }
          status.setFallbackActive(false);
          status.setSyncHealth('delayed');
          await sleepUntil(Math.max(Number(failure?.retryAfterMs) || 0, jitter(delay, { random })), signal);
          delay = Math.min(PERIODS.fallbackMaximum, Math.round(delay * 1.8));
        } finally {
          signal.removeEventListener('abort', stop);
          if (fallbackController === controller) fallbackController = null;
        }
      }
    });
  }

  // A per-class fetch that applies only while no applied sync or newer fetch of the same key overtook it:
  // `apply` hands its answer on; without it the fetcher applies the answer itself (the school store's).
  async function guardedFetch(key, fetcher, apply = () => {}) {
    const ticket = guard.begin(key);
    try {
      const answer = await withSyncTimeout((signal) => fetcher(signal, ticket), { timeoutMs: PERIODS.guardedFetch });
      if (!ticket.isCurrent()) return false;
      apply(answer);
      generation.advance();
      return true;
    } finally {
      ticket.finish();
    }
  }

  async function applyClassroomEvent(event, route) {
    if (route.kind === 'ignore') {
      const id = text(event?.id);
      if (isDigits(id) && (!isDigits(runtime.cursor) || BigInt(id) > BigInt(text(runtime.cursor))))
        runtime.setCursor(id);
      return text(runtime.cursor);
    }
    const result = await refreshRemote(refreshModeFor('event'));
    if (!result) throw notApplied();
    return text(result.cursor || runtime.cursor || event?.id);
  }

  async function applyTeacherEvent(event, route) {
    const before = teacherPosition();
    const classId = text(route.classId);
    let applied = true;
    switch (route.kind) {
      case 'patch-download':
        workspace.setFiles((current) => patchDownloadState(current, classId, route.payload));
        generation.advance();
        break;
      case 'patch-call':
        school.patchCallDelivery(route.payload?.callId, route.payload?.delivery);
        generation.advance();
        break;
      case 'courseware':
        applied = await guardedFetch(
          `courseware:${classId}`,
          async (signal) => mapPublications((await api().listClassCourseware(classId, { signal }))?.courseware),
          (items) => workspace.setFiles((current) => replaceClassFiles(current, classId, items)),
        );
        break;
      case 'roster':
        applied = await guardedFetch(`roster:${classId}`, (signal, ticket) =>
          school.refreshRoster(classId, { signal, shouldApply: ticket.isCurrent }),
        );
        break;
      case 'calls':
        applied = await guardedFetch(`calls:${classId}`, (signal, ticket) =>
          school.refreshCalls(classId, { signal, shouldApply: ticket.isCurrent }),
        );
        break;
      default:
        applied = Boolean(await refreshRemote({ full: true, force: true }));
    }
    if (!applied) throw notApplied();
    healthy();
    if (event?.id && teacherPosition() === before) runtime.setEventCursor('teacher', event.id);
    return text(runtime.eventCursors?.teacher || event?.id);
  }

  /** Applies one realtime event; resolves with the position it brought the page to, or fails. */
  function applyEvent(event, mode = modeNow()) {
    const route = routeClassEvent(mode, event);
    return mode === 'classroom' ? applyClassroomEvent(event, route) : applyTeacherEvent(event, route);
  }

  // The role's channel, loaded on first use (each role's first load carries only its own). The classroom's
  // starts again from the cursor when a full answer set it back.
  function startRealtime() {
    const mode = modeNow();
    const session = sessionNow();
    const onStatus = (channel) => {
      if (channel === 'connected') {
        status.setRealtime('connected');
        status.setDegraded(false);
        status.setFallbackActive(false);
      } else if (channel === 'connecting') {
        status.setRealtime('connecting');
      } else if (channel === 'reconnecting' || channel === 'stale') {
        status.setRealtime('reconnecting');
        status.setDegraded(true);
      }
    };
    const onEvent = (event) => {
      // An event of a session that has ended (the teacher signed out) is not applied to the next one.
      if (sessionNow() !== session) throw notApplied();
      return applyEvent(event, mode);
    };
    const part = mode === 'classroom' ? 'classroomEvents' : 'teacherEvents';
    const open = (channel) =>
      mode === 'classroom'
        ? channel.runClassroomEventLoop({
            api: api(),
            onEvent,
            onStatus,
            initialCursor: text(runtime.cursor),
            getCursor: () => text(runtime.cursor),
            random,
            now,
          })
        : channel.connectTeacherEvents({
            api: api(),
            kind: 'teacher',
            onEvent,
            onStatus,
            initialCursor: teacherPosition(),
            random,
          });
    let engineStop = null;
    let stopped = false;
    let restart = null;
    const begin = (channel) => {
      engineStop = open(channel);
      if (mode !== 'classroom') return;
      restart = () => {
        if (stopped) return;
        engineStop?.();
        engineStop = open(channel);
      };
      cursorResets.add(restart);
    };
    if (loadedPart(part)) begin(loadedPart(part));
    else {
      loadPart(part).then(
        (channel) => {
          if (!stopped) begin(channel);
        },
        // Without its channel the page keeps in step by the fallback poll.
        () => {
          if (!stopped) onStatus('reconnecting');
        },
      );
    }
    return () => {
      stopped = true;
      if (restart) cursorResets.delete(restart);
      engineStop?.();
    };
  }

  function watchResume(doc = globalThis.document, win = globalThis.window) {
    return watchReturn({
      doc,
      win,
      now,
      after: PERIODS.resumeAfter,
      isOnline: () => status.getSnapshot().online,
      onReturn: () =>
        refreshRemote(modeNow() === 'classroom' ? refreshModeFor('resume') : { force: true }).catch(() => {}),
    });
  }

  function setOnline(online) {
    status.setOnline(online);
    status.setRealtime(online ? 'connecting' : 'offline');
    status.setDegraded(false);
    status.setFallbackActive(false);
  }

  /** Aborts the fallback request and the refresh in flight (unmount). */
  function dispose() {
    fallbackController?.abort();
    inFlight?.controller.abort();
  }

  return {
    syncOnce,
    refreshRemote,
    doSync,
    startPeriodic,
    startHeadPoll,
    startFallback,
    startRealtime,
    applyEvent,
    watchResume,
    setOnline,
    dispose,
    get epoch() {
      return epoch;
    },
  };
}
