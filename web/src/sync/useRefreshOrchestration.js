// The root's refresh machinery as a hook: the connection state, the manual sync and the effects of the
// periodic reconcile, head poll, fallback poll, realtime channel, resume refresh and online tracking, each
// running only while its conditions hold. The root passes its workspace values and setters.
import { useEffect, useMemo, useRef, useState } from 'react';
import { connectionChip } from './helpers.js';
import { createRefreshOrchestrator } from './orchestration.js';
import { SYNC_TEXT } from './texts.js';

// A start from stored data is announced once per runtime, also under strict mode's double effects.
const announced = new WeakSet();

const browserOnline = () => globalThis.navigator?.onLine !== false;

/**
 * options: runtime, native, mode, setupStep, files, setFiles, classes, setClasses, classroom, setClassroom,
 * profile, setProfile, setActiveClassId, school (the school store), notify; random (tests).
 * Returns {refreshRemote, doSync, syncing, lastSync, online, realtime, syncHealth, degraded, fallbackActive,
 * connection, connectionView, onApplied}. onApplied (listener) → unsubscribe: called with (answer, mode)
 * after every applied sync.
 */
export function useRefreshOrchestration(options) {
  const { runtime, mode, setupStep } = options;
  const fromStoredData = Boolean(runtime?.startupError);
  const [online, setOnline] = useState(browserOnline);
  const [realtime, setRealtime] = useState('connecting');
  const [syncHealth, setSyncHealth] = useState(fromStoredData ? 'delayed' : 'ok');
  const [degraded, setDegraded] = useState(fromStoredData);
  const [fallbackActive, setFallbackActive] = useState(false);
  const [lastSync, setLastSync] = useState(SYNC_TEXT.justNow);
  const [syncing, setSyncing] = useState(false);
  const listeners = useRef(new Set());
  const stored = useRef(fromStoredData);

  const latest = useRef(null);
  latest.current = {
    ...options,
    online,
    setRealtime,
    setSyncHealth,
    setDegraded,
    setFallbackActive,
    setLastSync,
    setOnline,
    setSyncing,
    onApplied: (answer, appliedMode) => {
      stored.current = false;
      for (const listener of listeners.current) listener(answer, appliedMode);
    },
  };

  const orchestrator = useMemo(
    () =>
      createRefreshOrchestrator({
        runtime,
        // Read at each use, so a caller passing a new object each render does not restart the effects.
        native: { listCoursewareCache: () => latest.current.native.listCoursewareCache() },
        read: () => latest.current,
        random: () => (latest.current.random ?? Math.random)(),
      }),
    [runtime],
  );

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
    latest.current.notify?.(SYNC_TEXT.startedFromCache);
  }, [runtime]);

  useEffect(() => {
    if (!running) return undefined;
    return orchestrator.startPeriodic({ fromStoredData: stored.current });
  }, [running, mode, orchestrator]);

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
      listeners.current.add(listener);
      return () => listeners.current.delete(listener);
    },
    [],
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
  };
}
