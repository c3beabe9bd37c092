// The stand-in for the shell's bridge. In the page: the shell's own injected script (src/shell/bridge_shim.js),
// run over a transport that stands in for the web view's message handler and posts to a Playwright binding,
// so the page meets exactly the window.__vellora the desktop program gives it. In Node: the other end of
// that binding, which answers shell operations as the shell does and forwards everything else to the real
// native side (vellora-cmd).
import crypto from 'node:crypto';
import fs from 'node:fs';

import { BRIDGE_SHIM, PERMISSIONS, readJson } from './paths.js';

export const BINDING_NAME = '__velloraHarnessPost';

// Proves a message came from the injected script, as the shell's per-process token does.
const TOKEN = crypto.randomUUID();

// Runs in the page before the shim: top frame only, like the shell's user script.
function installTransport(bindingName) {
  'use strict';
  if (window.top !== window || window.webkit) return;
  const binding = window[bindingName];
  if (typeof binding !== 'function') return;
  const vellora = Object.freeze({ postMessage: (message) => binding(message) });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ vellora }) }),
    writable: false,
    configurable: false,
  });
}

export function standInBridgeScript() {
  const shim = fs.readFileSync(BRIDGE_SHIM, 'utf8').replaceAll('@BRIDGE_TOKEN@', TOKEN);
  return `(${installTransport.toString()})(${JSON.stringify(BINDING_NAME)});\n${shim}`;
}

const EVENT_NAME = /^[A-Za-z0-9\-/:_]{1,128}$/;

function replyText(result) {
  return result.ok
    ? JSON.stringify({ ok: true, value: result.value ?? null })
    : JSON.stringify({ ok: false, error: String(result.error) });
}

/**
 * The Node end of the binding for one page. `forward(name, args)` sends a command to the native side and
 * resolves with its reply text once the events it wrote before that answer have reached the page;
 * `emit(event, payloadText)` delivers an event to the page after those already on their way.
 * Returns handle(frameUrl, isTopFrame, messageText) -> reply text.
 */
export function createBridgeHost({ pageOrigin, forward, emit }) {
  const permissions = readJson(PERMISSIONS);
  const granted = new Set(permissions.operations);
  const windows = new Set(permissions.windows);
  const listeners = new Map(); // handler id -> event name (the shell's own bookkeeping)
  const refusal = (name) => ({ ok: false, error: `Command ${name} not allowed by ACL` });

  function shellOperation(name, args) {
    if (!granted.has(name) || !windows.has('main')) return refusal(name);
    const [plugin, operation] = name.slice('plugin:'.length).split('|');
    const invalid = (why) => ({ ok: false, error: `invalid args for command ${name}: ${why}` });
    if (plugin === 'event' && operation === 'listen') {
      if (typeof args?.event !== 'string' || !EVENT_NAME.test(args.event)) return invalid('invalid event name');
      if (!Number.isInteger(args?.handler)) return invalid('handler must be an id');
      listeners.set(args.handler, args.event);
      return { ok: true, value: args.handler };
    }
    if (plugin === 'event' && operation === 'unlisten') {
      if (!Number.isInteger(args?.eventId)) return invalid('eventId must be an id');
      listeners.delete(args.eventId);
      return { ok: true, value: null };
    }
    if (plugin === 'event' && (operation === 'emit' || operation === 'emit_to')) {
      if (typeof args?.event !== 'string' || !EVENT_NAME.test(args.event)) return invalid('invalid event name');
      // The shell queues the event before its answer, so the page sees the event first.
      return { ok: true, value: null, after: emit(args.event, JSON.stringify(args.payload ?? null)) };
    }
    // Windows, dialogs and the rest of the shell do not exist in the browser harness.
    return { ok: false, error: `Command ${name} is not supported` };
  }

  return {
    listeners,
    async handle(frameUrl, isTopFrame, text) {
      let message;
      try {
        message = JSON.parse(String(text));
      } catch {
        return replyText({ ok: false, error: 'invalid bridge message' });
      }
      if (!message || typeof message !== 'object' || Array.isArray(message) || typeof message.name !== 'string') {
        return replyText({ ok: false, error: 'invalid bridge message' });
      }
      const { name } = message;
      const args = message.args === undefined || message.args === null ? {} : message.args;
      let origin = '';
      try {
        origin = new URL(frameUrl).origin;
      } catch {
        origin = '';
      }
      if (!isTopFrame || origin !== pageOrigin || message.token !== TOKEN) return replyText(refusal(name));
      if (name.startsWith('plugin:')) {
        const result = shellOperation(name, args);
        if (result.after) await result.after;
        return replyText(result);
      }
      return forward(name, args);
    },
    reset() {
      listeners.clear();
    },
  };
}
