// The root's refresh machinery as a hook: the connection state, the manual sync and the effects of the
// periodic reconcile, head poll, fallback poll, realtime channel, resume refresh and online tracking, each
// running only while its conditions hold. The root passes its stores; the orchestrator is made once per
// runtime and reads them when it runs.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';

import { createRefreshOrchestrator } from './orchestration.js';
import { connectionChip, createSyncStatus } from './status.js';
import { SYNC_TEXT } from './texts.js';

// A start from stored data is announced once per runtime, also under strict mode's double effects.
const announced = new WeakSet();

/**
 * options: runtime, native ({listCoursewareCache}), workspace (the workspace store), school (the school
 * store's operations), status (sync/status.js; made here when absent), mode (the role shown, for the
 * effects), getMode (() → the role now, for the orchestrator), setupStep, notify; random (tests). The
 * collaborators and notify are required: the orchestrator checks their members when it is made.
 * Returns {refreshRemote, doSync, syncing, lastSync, online, realtime, syncHealth, degraded, fallbackActive,
 * connection, connectionView, onApplied, keepLocalFiles, status}. onApplied (listener) → unsubscribe: called
 * with (answer, mode) after every applied sync. keepLocalFiles (keeper) → unsubscribe: keeper(files) → the
 * classroom items of a sync answer, before they are shown, with the local states to keep.
 */
export function useRefreshOrchestration(options) {
  const { runtime, native, workspace, school, notify, mode, setupStep, random } = options;
  const getMode = options.getMode ?? (() => mode);
  const [status] = useState(
    () => options.status ?? createSyncStatus({ fromStoredData: Boolean(runtime?.startupError) }),
  );
  const [listeners] = useState(() => new Set());
  const [fileKeepers] = useState(() => new Set());
  const [stored] = useState(() => ({ fromStoredData: Boolean(runtime?.startupError) }));
  const snapshot = useSyncExternalStore(status.subscribe, status.getSnapshot, status.getSnapshot);

  // Made once for the runtime: the stores and services it is given are the page's, made once at boot.
  const [orchestrator] = useState(() =>
    createRefreshOrchestrator({
      runtime,
      native,
      workspace,
      school,
      status,
      mode: getMode,
      notify,
      onApplied: (answer, appliedMode) => {
        stored.fromStoredData = false;
        for (const listener of listeners) listener(answer, appliedMode);
      },
      keepLocalFiles: (files) => [...fileKeepers].reduce((kept, keep) => keep(kept), files),
      random: random ?? Math.random,
    }),
  );

  const { online, realtime, syncHealth, degraded, fallbackActive, lastSync, syncing } = snapshot;
  const authorised = Boolean(runtime?.remote && runtime?.authenticated) && !setupStep;
  const running = authorised && online;

  useEffect(() => {
    const up = () => orchestrator.setOnline(true);
    const down = () => orchestrator.setOnline(false);
    window.addEventListener('online', up);
    window.addEventListener('offline', down);
    return () => {
      window.removeEventListener('online', up);
      window.removeEventListener('offline', down);
    };
  }, [orchestrator]);

  useEffect(() => {
    if (!runtime?.startupError || announced.has(runtime)) return;
    announced.add(runtime);
    notify(SYNC_TEXT.startedFromCache);
  }, [runtime, notify]);

  useEffect(() => {
    if (!running) return undefined;
    return orchestrator.startPeriodic({ fromStoredData: stored.fromStoredData });
  }, [running, mode, orchestrator, stored]);

  useEffect(() => {
    if (!running || fallbackActive) return undefined;
    return orchestrator.startHeadPoll();
  }, [running, fallbackActive, mode, orchestrator]);

  useEffect(() => {
    if (!running || !degraded) return undefined;
    return orchestrator.startFallback();
  }, [running, degraded, mode, orchestrator]);

  useEffect(() => {
    if (!running) return undefined;
    return orchestrator.startRealtime();
  }, [running, mode, orchestrator]);

  useEffect(() => {
    if (!authorised) return undefined;
    return orchestrator.watchResume();
  }, [authorised, orchestrator]);

  useEffect(() => () => orchestrator.dispose(), [orchestrator]);

  const connection = useMemo(
    () => ({ online, realtime, fallbackActive, syncHealth }),
    [online, realtime, fallbackActive, syncHealth],
  );
  const connectionView = useMemo(() => connectionChip(connection), [connection]);
  const onApplied = useMemo(
    () => (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    [listeners],
  );
  const keepLocalFiles = useMemo(
    () => (keeper) => {
      fileKeepers.add(keeper);
      return () => fileKeepers.delete(keeper);
    },
    [fileKeepers],
  );

  return {
    refreshRemote: orchestrator.refreshRemote,
    doSync: orchestrator.doSync,
    syncing,
    lastSync,
    online,
    realtime,
    syncHealth,
    degraded,
    fallbackActive,
    connection,
    connectionView,
    onApplied,
    keepLocalFiles,
    status,
  };
}
