// The application frame: during setup only the setup wizard; otherwise the sidebar, the top bar, the
// offline banner and the screen of the view; above it the incoming-call banner, the toast and the open
// dialog. It holds no state: everything comes from the root and every action calls back into it.
import { createElement } from 'react';
import { Icon } from '../kit/Icon.jsx';
import { DIALOGS, FRAME_DIALOGS, SETUP, SLOTS, screenFor, viewFor, viewsOf } from './views.jsx';
import { Sidebar } from '../frame/Sidebar.jsx';
import { FRAME_TEXTS } from '../frame/texts.js';
import { Toast } from '../frame/Toast.jsx';
import { TopBar } from '../frame/TopBar.jsx';

/** The screen of the view shown, from its row of the view table, with what the row gives it. */
function ViewScreen({ app, mode, view, activeClassId, currentFiles, syncing, doSync, receiver }) {
  const row = viewFor(mode, view);
  const extra = row?.screenProps?.({ currentFiles, syncing, doSync, receiver }) ?? {};
  const key = row?.keyedByClass ? `${view}:${activeClassId ?? ''}` : undefined;
  // The screens are the table's, made once at load: picked here, never made here.
  return createElement(screenFor(mode, view), { key, app, ...extra });
}

function OpenDialog({ app, modal, setModal, mode, profile, classes, classroom }) {
  if (!modal || !modal.type) return null;
  const close = () => setModal(null);
  if (modal.type === 'help') return <FRAME_DIALOGS.help onClose={close} />;
  if (modal.type === 'identity') {
    return <FRAME_DIALOGS.identity mode={mode} profile={profile} classes={classes} classroom={classroom} onClose={close} />;
  }
  const Dialog = Object.hasOwn(DIALOGS, modal.type) ? DIALOGS[modal.type] : null;
  if (!Dialog) return <FRAME_DIALOGS.unavailable onClose={close} />;
  return <Dialog app={app} payload={modal.payload} onClose={close} />;
}

export function AppShell(props) {
  const { app, setupStep, mode, view, online, receiver, toast, setToast } = props;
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
  const views = viewsOf(mode);
  const notificationsView = views.find((row) => row.notifications)?.id;
  return (
    <>
      <div className="app-shell">
        <Sidebar {...props} views={views} current={viewFor(mode, view)} FavoriteTools={SLOTS.FavoriteToolsNav} />
        <div className="workspace">
          <TopBar {...props} notificationsView={notificationsView} />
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
