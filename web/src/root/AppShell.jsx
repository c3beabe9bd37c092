// The application frame: during setup only the setup wizard; otherwise the sidebar, the top bar, the
// offline banner and the screen of the view; above it the incoming-call banner, the toast and the open
// dialog. It holds no state: everything comes from the root and every action calls back into it.
import { Button } from '../kit/Button.jsx';
import { Icon } from '../kit/Icon.jsx';
import { Modal } from '../kit/Modal.jsx';
import { HelpDialog } from '../frame/HelpDialog.jsx';
import { IdentityDialog } from '../frame/IdentityDialog.jsx';
import { DIALOGS, SCREENS, SETUP, SLOTS } from './views.jsx';
import { Sidebar } from '../frame/Sidebar.jsx';
import { FRAME_TEXTS } from '../frame/texts.js';
import { Toast } from '../frame/Toast.jsx';
import { TopBar } from '../frame/TopBar.jsx';

// Screens that belong to one class start afresh when the active class changes.
const CLASS_KEYED_VIEWS = new Set(['students', 'calls']);

/**
 * The screen component of a view, chosen by the view whatever the role (the role's own table first, where
 * both have the view); any other view shows the teacher's courseware.
 */
export function screenFor(mode, view) {
  const tables = [Object.hasOwn(SCREENS, mode) ? SCREENS[mode] : null, SCREENS.teacher, SCREENS.classroom].filter(Boolean);
  const table = tables.find((candidate) => Object.hasOwn(candidate, view) && candidate[view]);
  return table ? table[view] : SCREENS.teacher.teacher;
}

function ViewScreen({ app, mode, view, activeClassId, currentFiles, syncing, doSync, receiver }) {
  const Screen = screenFor(mode, view);
  if (view === 'library') return <Screen app={app} files={currentFiles} syncing={syncing} onSync={doSync} />;
  if (view === 'downloads') return <Screen app={app} files={currentFiles} />;
  if (view === 'notices') return <Screen app={app} receiver={receiver} />;
  if (CLASS_KEYED_VIEWS.has(view)) return <Screen key={`${view}:${activeClassId ?? ''}`} app={app} />;
  return <Screen app={app} />;
}

function DialogUnavailable({ onClose }) {
  return (
    <Modal
      title={FRAME_TEXTS.dialogUnavailableTitle}
      onClose={onClose}
      footer={
        <Button variant="primary" type="button" onClick={onClose}>
          {FRAME_TEXTS.understood}
        </Button>
      }
    >
      <p>{FRAME_TEXTS.dialogUnavailable}</p>
    </Modal>
  );
}

function OpenDialog({ app, modal, setModal, mode, profile, classes, classroom }) {
  if (!modal || !modal.type) return null;
  const close = () => setModal(null);
  if (modal.type === 'help') return <HelpDialog onClose={close} />;
  if (modal.type === 'identity') {
    return <IdentityDialog mode={mode} profile={profile} classes={classes} classroom={classroom} onClose={close} />;
  }
  const Dialog = Object.hasOwn(DIALOGS, modal.type) ? DIALOGS[modal.type] : null;
  if (!Dialog) return <DialogUnavailable onClose={close} />;
  return <Dialog app={app} payload={modal.payload} onClose={close} />;
}

export function AppShell(props) {
  const { app, setupStep, mode, online, receiver, toast, setToast } = props;
  const overlays = (
    <>
      <Toast toast={toast} setToast={setToast} />
      <OpenDialog {...props} />
    </>
  );

  if (setupStep) {
    const SetupWizard = SETUP.SetupWizard;
    return (
      <>
        <SetupWizard app={app} />
        {overlays}
      </>
    );
  }

  const IncomingCallBanner = mode === 'classroom' ? SLOTS.IncomingCallBanner : null;
  return (
    <>
      <div className="app-shell">
        <Sidebar {...props} />
        <div className="workspace">
          <TopBar {...props} />
          <main className="main-content">
            {online === false ? (
              <div className="offline-banner" role="status">
                <Icon name="wifi-off" size={18} />
                <span>{FRAME_TEXTS.offline}</span>
              </div>
            ) : null}
            <ViewScreen {...props} />
          </main>
        </div>
      </div>
      {IncomingCallBanner ? <IncomingCallBanner app={app} receiver={receiver} /> : null}
      {overlays}
    </>
  );
}
