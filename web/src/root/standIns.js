// STAND-INS for the parts of the root that later areas build. Each keeps the root working and says
// clearly that its part is missing; the area that builds the part replaces the import in App.jsx and
// removes its stand-in here.
//   useUpdates              -> update area (web/src/update/)
import { APP_VERSION } from '../client/config.js';
import { notAvailable } from './context.js';
import { ROOT_TEXT } from './texts.js';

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
