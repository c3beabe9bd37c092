// The application root: owner of the shared page state (role, view, setup step, classroom, classes,
// courseware items, profile, cache entries, dialog, toast), its persistence, and the AppContext every
// screen receives. The context is put together from slices that change apart, so a toast, a dialog or a
// sync indicator does not hand the screens a new context.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import * as nativeWrappers from '../client/native.js';
import { TEXT } from '../client/texts.js';
import { AppShell } from './AppShell.jsx';
import { createLogoutReset } from './logout.js';
import { useSchool } from '../school/useSchool.js';
import { useSubjects } from '../subjects/useSubjects.js';
import { connectionChip } from '../sync/helpers.js';
import { usePlugins } from '../tools/usePlugins.js';
import { AppStateContext, ServicesContext } from '../frame/context.js';
import {
  currentFilesOf,
  isBusy,
  pageNameOf,
  pendingCount,
  selectedClassOf,
  toolNameOf,
} from './derived.js';
import { isMode, persist, readMountValues, readPageLoadValues, readStorageEvent, subjectsTeacherId } from './persistence.js';
import { useDownloadQueue, useRefreshOrchestration } from '../sync/index.js';
import { useUpdates } from '../update/useUpdates.js';
import { useCallReceiver } from '../school/receiver/useCallReceiver.js';
import { homeView, startState } from './startState.js';
import { useToast } from './useToast.js';

const noSubscription = () => () => {};

/** One field of the runtime's snapshot, re-read when the runtime changes. */
function useRuntimeField(runtime, field) {
  const subscribe = typeof runtime?.subscribe === 'function' ? runtime.subscribe : noSubscription;
  const read = () => (typeof runtime?.getSnapshot === 'function' ? runtime.getSnapshot() : runtime)?.[field];
  return useSyncExternalStore(subscribe, read, read);
}

/** Writes `value` with `write` after every change (the first render included). */
function usePersisted(value, write) {
  useEffect(() => {
    write(value);
  }, [value, write]);
}

/**
 * runtime: the SessionRuntime. pageLoad: the stored values read when the page loaded (boot passes them;
 * read here when absent). native: the native wrappers (tests pass fakes).
 */
export default function App({ runtime, pageLoad, native = nativeWrappers }) {
  const [start] = useState(() =>
    startState(runtime, {
      search: typeof window === 'undefined' ? '' : window.location.search,
      pageLoad: pageLoad ?? readPageLoadValues(),
      mounted: readMountValues(),
    }),
  );
  const [mode, setMode] = useState(start.mode);
  const [view, setView] = useState(start.view);
  const [setupStep, setSetupStep] = useState(start.setupStep);
  const [activeTool, setActiveTool] = useState(start.activeTool);
  const [editing, setEditingState] = useState(start.editing);
  const [classroom, setClassroomState] = useState(start.classroom);
  const [classes, setClasses] = useState(start.classes);
  const [activeClassId, setActiveClassId] = useState(start.activeClassId);
  const [files, setFiles] = useState(start.files);
  const [profile, setProfile] = useState(start.profile);
  const [cacheEntries, setCacheEntries] = useState(start.cacheEntries);
  const [modal, setModal] = useState(start.modal);
  const { toast, setToast, notify } = useToast();
  const authenticated = useRuntimeField(runtime, 'authenticated') === true;

  // Services: made once for the page.
  const services = useMemo(() => ({ api: runtime.api, native, runtime }), [runtime, native]);

  // ---- stable actions ----------------------------------------------------------------------------
  // Whatever a screen puts into the classroom record, its secrets stay in memory; only storage never
  // sees them (persist.classroom strips them).
  const setClassroom = setClassroomState;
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

  // ---- persistence and other windows -------------------------------------------------------------
  usePersisted(files, persist.files);
  usePersisted(classes, persist.classes);
  usePersisted(profile, persist.profile);
  usePersisted(classroom, persist.classroom);

  const classroomIdRef = useRef(classroom?.id ?? '');
  classroomIdRef.current = classroom?.id ?? '';
  useEffect(() => {
    const onStorage = (event) => {
      const update = readStorageEvent(event, classroomIdRef.current);
      if (!update) return;
      if (update.classes) setClasses(update.classes);
      if (update.profile) setProfile(update.profile);
      if (update.classroom) setClassroom(update.classroom);
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, [setClassroom]);

  // ---- keeping in step and the other areas' hooks ------------------------------------------------
  // The school store is made further down (it reads the context this one builds); the refresh hook gets
  // a view of it that always reaches the current one.
  const schoolRef = useRef(null);
  const schoolView = useMemo(() => new Proxy({}, { get: (_, name) => schoolRef.current?.[name] }), []);
  const active = authenticated && !setupStep;
  const sync = useRefreshOrchestration({
    runtime,
    native,
    active,
    mode,
    setupStep,
    files,
    setFiles,
    classes,
    setClasses,
    classroom,
    setClassroom,
    profile,
    setProfile,
    setActiveClassId,
    school: schoolView,
    notify,
  });
  const { online } = sync;
  const busy = isBusy({ editing, syncing: sync.syncing, files, modal });
  const updates = useUpdates(busy);
  const downloads = useDownloadQueue({
    runtime,
    native,
    mode,
    setupStep,
    files,
    setFiles,
    classroom,
    setCacheEntries,
    notify,
    sync,
  });

  const serviceSlice = useMemo(
    () => ({ runtime, remote: runtime.remote !== false, api: runtime.api, isDemo: false }),
    [runtime],
  );
  const actionSlice = useMemo(
    () => ({
      setActiveTool,
      setMode,
      setView,
      setSetupStep,
      setClassroom,
      setClasses,
      setActiveClassId,
      setFiles,
      setCacheEntries,
      setProfile,
      setEditing,
      notify,
      showModal,
      finishSetup,
    }),
    [setClassroom, setEditing, notify, showModal, finishSetup],
  );
  const sessionSlice = useMemo(
    () => ({ mode, view, setupStep, activeTool, online }),
    [mode, view, setupStep, activeTool, online],
  );
  const workspaceSlice = useMemo(
    () => ({ classroom, classes, activeClassId, files, cacheEntries, profile }),
    [classroom, classes, activeClassId, files, cacheEntries, profile],
  );

  // The hooks below read the context under construction; each keeps the latest one itself.
  const base = useMemo(
    () => ({ ...serviceSlice, ...actionSlice, ...sessionSlice, ...workspaceSlice }),
    [serviceSlice, actionSlice, sessionSlice, workspaceSlice],
  );
  const school = useSchool(base);
  const subjects = useSubjects(subjectsTeacherId(mode, profile));
  const plugins = usePlugins({ ...base, school });

  schoolRef.current = school;
  const logoutTeacher = useMemo(
    () =>
      createLogoutReset({
        runtime,
        setProfile,
        setClasses,
        setFiles,
        setActiveClassId,
        replaceSchool: (state) => schoolRef.current.replaceState(state),
        setMode,
        setView,
        setSetupStep,
      }),
    [runtime],
  );

  const areaSlice = useMemo(
    () => ({
      school,
      subjects,
      plugins,
      updates,
      logoutTeacher,
      refreshRemote: sync.refreshRemote,
      downloadFile: downloads.downloadFile,
      pauseDownload: downloads.pauseDownload,
    }),
    [school, subjects, plugins, updates, logoutTeacher, sync.refreshRemote, downloads],
  );

  /** @type {import('../frame/context.js').AppContext} */
  const app = useMemo(() => ({ ...base, ...areaSlice }), [base, areaSlice]);
  const receiver = useCallReceiver(app);

  // ---- derived for the frame ---------------------------------------------------------------------
  const currentFiles = useMemo(() => currentFilesOf(files, classroom), [files, classroom]);
  const selectedClass = selectedClassOf({ mode, view, classes, activeClassId });

  return (
    <ServicesContext.Provider value={services}>
      <AppStateContext.Provider value={app}>
        <AppShell
          app={app}
          setupStep={setupStep}
          mode={mode}
          profile={profile}
          view={view}
          setView={setView}
          activeTool={activeTool}
          setActiveTool={setActiveTool}
          classes={classes}
          activeClassId={activeClassId}
          setActiveClassId={setActiveClassId}
          showModal={showModal}
          classroom={classroom}
          pending={pendingCount(currentFiles)}
          cacheEntries={cacheEntries}
          toolName={toolNameOf({ view, activeTool })}
          pageName={pageNameOf({ mode, view })}
          selectedClass={selectedClass}
          lastSync={sync.lastSync}
          connectionView={connectionChip(sync.connection)}
          online={online}
          currentFiles={currentFiles}
          syncing={sync.syncing}
          doSync={sync.doSync}
          receiver={receiver}
          toast={toast}
          setToast={setToast}
          modal={modal}
          setModal={setModal}
        />
      </AppStateContext.Provider>
    </ServicesContext.Provider>
  );
}
