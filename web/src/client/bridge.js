// The page's only access to the desktop host. The host injects `window.__vellora` at document start:
//   invoke(name, args) -> Promise (rejects with the native failure as a plain string)
//   listen(event, handler) -> Promise of unlisten()
//   channel(handler) -> { __channel: id }, usable inside invoke arguments
// Tests and the browser harness replace it with installBridge(fake).
import { TEXT } from './texts.js';

let installed = null;

/** Replaces the host bridge (tests, browser harness); `null` goes back to `window.__vellora`. */
export function installBridge(bridge) {
  installed = bridge ?? null;
}

function currentBridge() {
  if (installed) return installed;
  if (typeof window !== 'undefined' && window.__vellora) return window.__vellora;
  return null;
}

/** True when the page runs inside the desktop host (its bridge is present). */
export function isDesktop() {
  const bridge = currentBridge();
  return Boolean(bridge && typeof bridge.invoke === 'function');
}

function missingMember(member) {
  const bridge = currentBridge();
  return !bridge || typeof bridge[member] !== 'function';
}

/** Calls a native command or shell operation ("plugin:<plugin>|<operation>") with one argument record. */
export function invoke(name, args = {}) {
  if (missingMember('invoke')) return Promise.reject(TEXT.noDesktopBridge);
  try {
    return Promise.resolve(currentBridge().invoke(name, args));
  } catch (failure) {
    return Promise.reject(failure);
  }
}

/** Subscribes to a native event; resolves with the function that ends the subscription. */
export function listen(event, handler) {
  if (missingMember('listen')) return Promise.reject(TEXT.noDesktopBridge);
  try {
    return Promise.resolve(currentBridge().listen(event, handler));
  } catch (failure) {
    return Promise.reject(failure);
  }
}

/** Opens an ordered message channel from the native side to `handler`. */
export function channel(handler) {
  if (missingMember('channel')) throw new Error(TEXT.noDesktopBridge);
  return currentBridge().channel(handler);
}
