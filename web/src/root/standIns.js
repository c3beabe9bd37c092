// STAND-INS for the parts of the root that later areas build. Each keeps the root working and says
// clearly that its part is missing; the area that builds the part replaces the import in App.jsx and
// removes its stand-in here.
//   useRefreshOrchestration -> sync area (web/src/sync/index.js): refresh, polling, realtime
//   useDownloadQueue        -> sync area (web/src/sync/index.js): the classroom download queue
//   useCallReceiver         -> roster area (screens/classroom/receiver/useCallReceiver.js)
//   useUpdates              -> update area (web/src/update/)
import { useEffect, useMemo, useState } from 'react';
import { APP_VERSION } from '../client/config.js';
import { notAvailable } from './context.js';
import { ROOT_TEXT } from './texts.js';

const browserOnline = () => (typeof navigator === 'undefined' ? true : navigator.onLine !== false);

/**
 * Stand-in for the refresh orchestration: only the web view's online flag is followed; nothing is
 * refreshed, and refreshRemote rejects with a sentence.
 */
export function useRefreshOrchestration({ notify }) {
  const [online, setOnline] = useState(browserOnline);
  useEffect(() => {
    const update = () => setOnline(browserOnline());
    window.addEventListener('online', update);
    window.addEventListener('offline', update);
    return () => {
      window.removeEventListener('online', update);
      window.removeEventListener('offline', update);
    };
  }, []);
  return useMemo(() => {
    const refreshRemote = notAvailable(ROOT_TEXT.sync);
    const doSync = () =>
      refreshRemote().catch((failure) => {
        notify(failure?.message || String(failure));
      });
    return {
      online,
      connection: { online, realtime: online ? 'connecting' : 'offline', syncHealth: 'ok', degraded: false, fallbackActive: false },
      lastSync: '',
      syncing: false,
      doSync,
      refreshRemote,
    };
  }, [online, notify]);
}

const downloadStandIn = Object.freeze({
  downloadFile: notAvailable(ROOT_TEXT.downloads),
  pauseDownload: notAvailable(ROOT_TEXT.downloads),
});

/** Stand-in for the classroom download queue: downloading and pausing reject with a sentence. */
export function useDownloadQueue() {
  return downloadStandIn;
}

/** Stand-in for the call receiver: there is none yet. */
export function useCallReceiver() {
  return null;
}

const updatesStandIn = Object.freeze({
  state: Object.freeze({
    kind: 'desktop',
    currentVersion: APP_VERSION,
    status: 'unsupported',
    message: '',
    preferences: Object.freeze({ autoCheck: true, autoDownload: true, autoInstall: true }),
    release: null,
    progress: null,
    checkedAt: null,
  }),
  error: '',
  action: notAvailable(ROOT_TEXT.updates),
  canCancel: false,
  hasUpdate: false,
});

/** Stand-in for the update hook: no update is ever offered. */
export function useUpdates() {
  return updatesStandIn;
}
