// The application frame: during setup only the setup wizard; otherwise the sidebar, the top bar, the
// offline banner and the screen of the view; above it the incoming-call banner, the toast and the open
// dialog. It holds no state: it reads the page's contexts, derives what the frame draws from the view
// table, and hands the sidebar and the top bar plain values; the toast and the dialog come from the root.
import { createElement, memo, useEffect, useMemo, useRef } from 'react';

import { useActions, useAreas, useSession, useSyncStatus, useWorkspace } from '../frame/context.js';
import { Sidebar } from '../frame/Sidebar.jsx';
import { FRAME_TEXTS } from '../frame/texts.js';
import { Toast } from '../frame/Toast.jsx';
import { TopBar } from '../frame/TopBar.jsx';
import { Icon } from '../kit/Icon.jsx';
import { connectionChip } from '../sync/status.js';
import { currentFilesOf, pageNameOf, pendingCount, selectedClassOf, toolNameOf } from './derived.js';
import { DIALOGS, FRAME_DIALOGS, screenFor, SETUP, SLOTS, viewFor, viewsOf } from './views.jsx';

const classroomOf = (workspace) => workspace.classroom;
const classesOf = (workspace) => workspace.classes;
const activeClassIdOf = (workspace) => workspace.activeClassId;
const filesOf = (workspace) => workspace.files;
const cacheEntriesOf = (workspace) => workspace.cacheEntries;
const profileOf = (workspace) => workspace.profile;

/** The screen of the view shown, from its row of the view table; a class-keyed one starts afresh for
 *  another class. Drawn again only when its view or the active class changes, not whenever the frame
 *  around it is: a screen reads what it shows itself. */
const ViewScreen = memo(function ViewScreen({ mode, view }) {
  const activeClassId = useWorkspace(activeClassIdOf);
  const row = viewFor(mode, view);
  const key = row?.keyedByClass ? `${view}:${activeClassId ?? ''}` : undefined;
  // The screens are the table's, made once at load: picked here, never made here.
  return createElement(screenFor(mode, view), { key });
});

function OpenDialog({ modal, setModal }) {
  if (!modal || !modal.type) return null;
  const close = () => setModal(null);
  if (modal.type === 'help') return <FRAME_DIALOGS.help onClose={close} />;
  if (modal.type === 'identity') return <FRAME_DIALOGS.identity onClose={close} />;
  const Dialog = Object.hasOwn(DIALOGS, modal.type) ? DIALOGS[modal.type] : null;
  if (!Dialog) return <FRAME_DIALOGS.unavailable onClose={close} />;
  return <Dialog payload={modal.payload} onClose={close} />;
}

/** The sidebar and the top bar, given the session and workspace values they draw. */
function Frame({ mode, view, activeTool }) {
  const { setView, setActiveTool, setActiveClassId, showModal } = useActions();
  const { school, updates, plugins } = useAreas();
  const { lastSync, connection } = useSyncStatus();
  const classroom = useWorkspace(classroomOf);
  const classes = useWorkspace(classesOf);
  const activeClassId = useWorkspace(activeClassIdOf);
  const files = useWorkspace(filesOf);
  const cacheEntries = useWorkspace(cacheEntriesOf);
  const profile = useWorkspace(profileOf);
  const pending = useMemo(() => pendingCount(currentFilesOf(files, classroom)), [files, classroom]);
  const views = viewsOf(mode);
  const common = { mode, profile, classroom, setView, setActiveTool, showModal };
  return (
    <>
      <Sidebar
        {...common}
        views={views}
        current={viewFor(mode, view)}
        view={view}
        activeTool={activeTool}
        classes={classes}
        activeClassId={activeClassId}
        setActiveClassId={setActiveClassId}
        pending={pending}
        cacheEntries={cacheEntries}
        calls={school?.state?.calls}
        hasUpdate={Boolean(updates?.hasUpdate)}
        FavoriteTools={plugins ? SLOTS.FavoriteToolsNav : null}
      />
      <div className="workspace">
        <TopBar
          {...common}
          toolName={toolNameOf({ mode, view, activeTool }, plugins)}
          pageName={pageNameOf({ mode, view })}
          selectedClass={selectedClassOf({ mode, view, classes, activeClassId })}
          lastSync={lastSync}
          connectionView={connectionChip(connection)}
          notificationsView={views.find((row) => row.notifications)?.id}
        />
        {/* Focusable from code only: where focus goes when what held it goes away (the call banner). */}
        <main className="main-content" tabIndex={-1}>
          <OfflineBanner />
          <ViewScreen mode={mode} view={view} />
        </main>
      </div>
    </>
  );
}

/** The classroom's incoming-call banner, once the call receiver runs (it has nothing to show before). */
function CallBanner() {
  const { receiver } = useAreas();
  const Banner = receiver ? SLOTS.IncomingCallBanner : null;
  return Banner ? <Banner /> : null;
}

function OfflineBanner() {
  const { online } = useSession();
  if (online !== false) return null;
  return (
    <div className="offline-banner" role="status">
      <Icon name="wifi-off" size={18} />
      <span>{FRAME_TEXTS.offline}</span>
    </div>
  );
}

/** The frame of the page; `modal`/`setModal` and `toast`/`setToast` are the root's. Screens, dialogs
 *  and slots are drawn without props but a dialog's payload and close: they read the page's contexts. */
export function AppShell({ modal, setModal, toast, setToast }) {
  const { mode, view, setupStep, activeTool } = useSession();
  // The setup's last button goes with the setup: the frame that follows gives the focus to the entry of
  // the view it opens on, not to the page's body.
  const inSetup = useRef(false);
  useEffect(() => {
    if (setupStep) {
      inSetup.current = true;
    } else if (inSetup.current) {
      inSetup.current = false;
      document.querySelector('.sidebar [aria-current="page"]')?.focus();
    }
  }, [setupStep]);
  const overlays = (
    <>
      <Toast toast={toast} setToast={setToast} />
      <OpenDialog modal={modal} setModal={setModal} />
    </>
  );

  if (setupStep) {
    return (
      <>
        <SETUP.SetupWizard />
        {overlays}
      </>
    );
  }

  return (
    <>
      <div className="app-shell">
        <Frame mode={mode} view={view} activeTool={activeTool} />
      </div>
      {mode === 'classroom' ? <CallBanner /> : null}
      {overlays}
    </>
  );
}
