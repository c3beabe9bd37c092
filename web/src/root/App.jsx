// The application root. Made once here: the workspace store (classroom, classes, active class, files,
// cache entries, profile), the sync status, the school store, the classroom's call receiver store, and the
// refresh, download and area hooks over them, each given only what it needs. The root keeps the session
// in React state (role, view, setup step, tool, editing, dialog, toast) and provides one context per
// concern, so a component that only calls actions never re-renders when the workspace or the session
// changes.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';

import * as nativeWrappers from '../client/native.js';
import { TEXT } from '../client/texts.js';
import { createWorkspaceStore } from '../client/workspaceStore.js';
import { loadedReceiver, loadReceiver } from '../school/receiver/lazyReceiver.js';
import { createSchoolStore } from '../school/store.js';
import { useSchool } from '../school/useSchool.js';
import { useSubjects } from '../subjects/useSubjects.js';
import { preloadRoleParts } from '../sync/roleParts.js';
import { createSyncStatus } from '../sync/status.js';
import { useDownloadQueue } from '../sync/useDownloadQueue.js';
import { useRefreshOrchestration } from '../sync/useRefreshOrchestration.js';
import { usePlugins } from '../tools/usePlugins.js';
import { useUpdates } from '../update/useUpdates.js';
import { AppShell } from './AppShell.jsx';
import { isBusy } from './derived.js';
import { createLogoutReset } from './logout.js';
import { PageProviders } from './PageProviders.jsx';
import {
  isMode,
  persist,
  persistWorkspace,
  readMountValues,
  readPageLoadValues,
  readStorageEvent,
  withStoredDownloadFailures,
} from './persistence.js';
import { homeView, startState, subjectsTeacherId } from './startState.js';
import { useToast } from './useToast.js';

const noSubscription = () => () => {};

/** One field of the runtime's snapshot, re-read when the runtime changes. */
function useRuntimeField(runtime, field) {
  const subscribe = typeof runtime?.subscribe === 'function' ? runtime.subscribe : noSubscription;
  const read = () => (typeof runtime?.getSnapshot === 'function' ? runtime.getSnapshot() : runtime)?.[field];
  return useSyncExternalStore(subscribe, read, read);
}

/** The start values, the stored files' download failures joined onto the start's items. */
function firstState(runtime, pageLoad, mounted = readMountValues()) {
  const start = startState(runtime, {
    search: typeof window === 'undefined' ? '' : window.location.search,
    pageLoad: pageLoad ?? readPageLoadValues(),
    mounted,
  });
  // The role's own parts of keeping in step start loading now, beside the first screen.
  preloadRoleParts(start.mode).catch(() => {});
  if (start.mode === 'classroom') loadReceiver().catch(() => {});
  return { ...start, files: withStoredDownloadFailures(start.files, mounted.files) };
}

/**
 * The classroom's call receiver store: made once, in the classroom role only (its module loads on first
 * use, at once when it is already there), and handed the page's values as they change. The banner and
 * the notices read it themselves; null before it exists.
 */
function useCallReceiverStore({ school, notify, mode, setupStep, classroomId, online }) {
  const [receiver, setReceiver] = useState(() =>
    mode === 'classroom' && loadedReceiver() ? loadedReceiver().createCallReceiver({ school, notify }) : null,
  );
  const [loadFailure, setLoadFailure] = useState(null);
  useEffect(() => {
    if (receiver || mode !== 'classroom') return undefined;
    let live = true;
    loadReceiver().then(
      (module) => {
        if (live) setReceiver(module.createCallReceiver({ school, notify }));
      },
      (failure) => {
        if (live) setLoadFailure(failure);
      },
    );
    return () => {
      live = false;
    };
  }, [receiver, mode, school, notify]);
  useEffect(() => {
    receiver?.configure({ mode, setupStep, classroomId, online });
  }, [receiver, mode, setupStep, classroomId, online]);
  useEffect(() => () => receiver?.stop(), [receiver]);
  // A part of the page that cannot load is shown by the error boundary, as a screen that cannot is.
  if (loadFailure) throw loadFailure;
  return receiver;
}

/**
 * runtime: the SessionRuntime. pageLoad, mounted: the stored values read when the page loaded (boot passes
 * them; read here when absent). native: the native wrappers (tests pass fakes).
 */
export default function App({ runtime, pageLoad, mounted, native = nativeWrappers }) {
  const [start] = useState(() => firstState(runtime, pageLoad, mounted));
  const [workspace] = useState(() => createWorkspaceStore(start));
  const [status] = useState(() => createSyncStatus({ fromStoredData: Boolean(runtime?.startupError) }));
  const [mode, setMode] = useState(start.mode);
  const [view, setView] = useState(start.view);
  const [setupStep, setSetupStep] = useState(start.setupStep);
  const [activeTool, setActiveTool] = useState(start.activeTool);
  const [editing, setEditingState] = useState(start.editing);
  const [modal, setModal] = useState(start.modal);
  const { toast, setToast, notify } = useToast();
  // The refresh, download and receiver hooks start when the runtime signs in: a render then.
  useRuntimeField(runtime, 'authenticated');
  // The areas' hooks below take workspace values (the update check, the subjects, the tools, the receiver).
  const snapshot = useSyncExternalStore(workspace.subscribe, workspace.getSnapshot, workspace.getSnapshot);
  const { classroom, classes, activeClassId, files, profile } = snapshot;

  // The role the stores work in when they run: the runtime's, under which the service client is signed
  // in (the shown role follows it once a setup is finished).
  const getMode = useCallback(() => (isMode(runtime.mode) ? runtime.mode : start.mode), [runtime, start]);
  const isOnline = useCallback(() => status.getSnapshot().online, [status]);
  const [school] = useState(() =>
    createSchoolStore({ runtime, workspace, mode: getMode, isOnline, initial: runtime?.school }),
  );

  const services = useMemo(() => ({ api: runtime.api, native, runtime }), [runtime, native]);

  // ---- persistence and other windows -------------------------------------------------------------
  // Whatever a screen puts into the classroom record, its secrets stay in memory; storage never sees
  // them (persist.classroom strips them).
  useEffect(() => persistWorkspace(workspace), [workspace]);
  useEffect(() => {
    const onStorage = (event) => {
      const update = readStorageEvent(event, workspace.getSnapshot().classroom?.id ?? '');
      if (!update) return;
      if (update.classes) workspace.setClasses(update.classes);
      if (update.profile) workspace.setProfile(update.profile);
      if (update.classroom) workspace.setClassroom(update.classroom);
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, [workspace]);

  // ---- keeping in step and the other areas' hooks ------------------------------------------------
  const sync = useRefreshOrchestration({
    runtime,
    native,
    workspace,
    school: school.operations,
    status,
    mode,
    getMode,
    setupStep,
    notify,
  });
  const { online } = sync;
  const downloads = useDownloadQueue({
    runtime,
    native,
    workspace,
    status,
    mode,
    getMode,
    setupStep,
    notify,
    onApplied: sync.onApplied,
    keepLocalFiles: sync.keepLocalFiles,
  });
  const schoolArea = useSchool(school);
  const busy = isBusy({ editing, syncing: sync.syncing, files, modal });
  const updates = useUpdates(busy);
  const subjects = useSubjects(subjectsTeacherId(mode, profile));
  const plugins = usePlugins({
    mode,
    profile,
    classroom,
    classes,
    activeClassId,
    school: schoolArea,
    api: runtime.api,
  });
  const receiver = useCallReceiverStore({
    school: school.operations,
    notify,
    mode,
    setupStep,
    classroomId: classroom?.id,
    online,
  });

  // ---- the actions: one object for the page's life -----------------------------------------------
  const setEditing = useCallback((value) => setEditingState(Boolean(value)), []);
  const showModal = useCallback((type, payload) => setModal({ type, payload }), []);
  const finishSetup = useCallback(
    (nextMode) => {
      if (!isMode(nextMode)) throw new Error(TEXT.unknownMode);
      runtime.use(nextMode);
      setMode(nextMode);
      persist.mode(nextMode);
      setSetupStep(null);
      setView(homeView(nextMode));
    },
    [runtime],
  );
  const logoutTeacher = useMemo(
    () =>
      createLogoutReset({
        runtime,
        workspace,
        replaceSchool: school.operations.replaceState,
        setMode,
        setView,
        setSetupStep,
      }),
    [runtime, workspace, school],
  );
  const { refreshRemote, doSync } = sync;
  const { downloadFile, pauseDownload } = downloads;
  const actions = useMemo(
    () =>
      Object.freeze({
        setView,
        setMode,
        setActiveTool,
        setSetupStep,
        setClassroom: workspace.setClassroom,
        setClasses: workspace.setClasses,
        setActiveClassId: workspace.setActiveClassId,
        setFiles: workspace.setFiles,
        setCacheEntries: workspace.setCacheEntries,
        setProfile: workspace.setProfile,
        setEditing,
        notify,
        showModal,
        finishSetup,
        logoutTeacher,
        refreshRemote,
        downloadFile,
        pauseDownload,
      }),
    [workspace, setEditing, notify, showModal, finishSetup, logoutTeacher, refreshRemote, downloadFile, pauseDownload],
  );

  // ---- the other contexts ------------------------------------------------------------------------
  const areas = useMemo(
    () => ({ school: schoolArea, subjects, plugins, updates, receiver }),
    [schoolArea, subjects, plugins, updates, receiver],
  );
  const { syncing, lastSync, connection } = sync;

  // The frame reads the contexts itself: the same element while only the workspace changes, so React
  // leaves the frame and its screens alone then (each reader re-renders for its own slice).
  const shell = useMemo(
    () => <AppShell toast={toast} setToast={setToast} modal={modal} setModal={setModal} />,
    [toast, setToast, modal],
  );

  return (
    <PageProviders
      services={services}
      actions={actions}
      workspace={workspace}
      areas={areas}
      mode={mode}
      view={view}
      setupStep={setupStep}
      activeTool={activeTool}
      online={online}
      syncing={syncing}
      lastSync={lastSync}
      connection={connection}
      doSync={doSync}
    >
      {shell}
    </PageProviders>
  );
}
