// The shell operations the software update drives: the self-update plug-in's check, download and
// install, the native confirmation dialog, and the main window's close request and destroy.
//
//   plugin:updater|check    {timeout: 15000, allowDowngrades: false}
//                           -> null (no newer version) or {rid, version, date, body, rawJson}
//   plugin:updater|download {rid, onEvent: <channel>, timeout: 600000} -> null once downloaded and verified;
//                           the channel gets, in order, {event: "Started", data: {contentLength}},
//                           {event: "Progress", data: {chunkLength}} per chunk, {event: "Finished"}
//   plugin:updater|install  {rid, restart: true} -> ends the program; answers only a failure
//   plugin:dialog|message   {title, message, kind: "info", okLabel, cancelLabel} -> true or the chosen label
//   plugin:event|listen     "window-close-requested" (through the bridge's listen)
//   plugin:window|destroy   {}
import { channel, invoke, listen } from '../client/bridge.js';
import { isPlainObject } from '../client/values.js';

export const CHECK_TIMEOUT_MS = 15_000;
export const DOWNLOAD_TIMEOUT_MS = 600_000;
export const CLOSE_REQUESTED_EVENT = 'window-close-requested';

// Failure texts of this module; deliberately free of the words the error classification looks for.
const INVALID_CHECK_ANSWER = 'the update check gave an unusable answer';

function handleIdOf(answer) {
  for (const value of [answer.rid, answer.id]) {
    if (Number.isSafeInteger(value)) return value;
    if (typeof value === 'string' && value !== '') return value;
  }
  return null;
}

/**
 * The update handle of a check answer: the offered version, its date, its release notes and the feed's
 * manifest, with the handle's download and install.
 */
export function updateHandleOf(answer) {
  if (!isPlainObject(answer)) throw new Error(INVALID_CHECK_ANSWER);
  const rid = handleIdOf(answer);
  const version = typeof answer.version === 'string' ? answer.version : '';
  if (rid === null || version === '') throw new Error(INVALID_CHECK_ANSWER);
  const notes = typeof answer.body === 'string' ? answer.body : typeof answer.notes === 'string' ? answer.notes : '';
  return Object.freeze({
    rid,
    version,
    date: typeof answer.date === 'string' && answer.date !== '' ? answer.date : null,
    notes,
    rawJson: isPlainObject(answer.rawJson) ? answer.rawJson : {},
    /** onEvent gets the channel's messages in order; resolves once the signature was verified. */
    async download(onEvent) {
      const onMessage = (message) => onEvent(message);
      await invoke('plugin:updater|download', { rid, onEvent: channel(onMessage), timeout: DOWNLOAD_TIMEOUT_MS });
    },
    async install() {
      await invoke('plugin:updater|install', { rid, restart: true });
    },
  });
}

/** Resolves with the update handle, or null when no newer version exists. */
export async function checkForUpdate() {
  const answer = await invoke('plugin:updater|check', { timeout: CHECK_TIMEOUT_MS, allowDowngrades: false });
  if (answer === null || answer === undefined) return null;
  return updateHandleOf(answer);
}

/** The native confirmation dialog of kind "info" with two labelled buttons; true when okLabel was chosen. */
export async function confirmDialog({ title, message, okLabel, cancelLabel }) {
  const answer = await invoke('plugin:dialog|message', { title, message, kind: 'info', okLabel, cancelLabel });
  return answer === true || answer === okLabel;
}

export function destroyWindow() {
  return invoke('plugin:window|destroy', {});
}

/**
 * Takes over the main window's close request. The shell holds the window open while a page listens; the
 * handler gets an event with preventDefault(), and unless it prevented the close, the window is destroyed
 * as the shell would have done. Resolves with the function that ends the listening.
 */
export function onCloseRequested(handler) {
  return listen(CLOSE_REQUESTED_EVENT, async () => {
    const event = {
      defaultPrevented: false,
      preventDefault() {
        event.defaultPrevented = true;
      },
    };
    try {
      await handler(event);
    } catch {
      // A failing handler must not keep the window open.
    }
    if (!event.defaultPrevented) await destroyWindow().catch(() => {});
  });
}
