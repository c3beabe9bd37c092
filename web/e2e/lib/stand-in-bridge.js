// The stand-in for the shell's bridge. In the page: an init script that defines the frozen
// window.__vellora {invoke, listen, channel} exactly as the shell's own injected script does, except that
// its transport is a Playwright binding instead of the web view's message handler. In Node: the other end
// of that binding, which answers shell operations as the shell does and forwards everything else to the
// real native side (vellora-cmd).
import { PERMISSIONS, readJson } from './paths.js';

export const BINDING_NAME = '__velloraHarnessPost';

// Runs in the page (serialised by addInitScript): top frame only, before any page script.
function standInBridge(bindingName) {
  'use strict';
  if (window.top !== window || window.__vellora) return;
  const binding = window[bindingName];
  if (typeof binding !== 'function') return;
  const post = (message) => binding(message);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  const listeners = new Map(); // handler id -> {event, handler}
  const channels = new Map(); // channel id -> handler
  let nextId = 1;

  function invoke(name, args = {}) {
    return new Promise((resolve, reject) => {
      let message;
      try {
        message = stringify({ name: String(name), args: args === undefined ? {} : args });
      } catch (error) {
        reject(String(error && error.message ? error.message : error));
        return;
      }
      post(message).then(
        (reply) => {
          let answer;
          try {
            answer = parse(reply);
          } catch (error) {
            reject('invalid reply from the native side');
            return;
          }
          if (answer && answer.ok === true) resolve(answer.value);
          else reject(String(answer && answer.error !== undefined ? answer.error : 'unknown failure'));
        },
        (error) => reject(String(error && error.message ? error.message : error)),
      );
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const id = nextId++;
    listeners.set(id, { event: String(event), handler });
    return invoke('plugin:event|listen', { event: String(event), target: { kind: 'Any' }, handler: id }).then(
      () => () => {
        if (!listeners.delete(id)) return Promise.resolve();
        return invoke('plugin:event|unlisten', { event: String(event), eventId: id });
      },
      (error) => {
        listeners.delete(id);
        throw error;
      },
    );
  }

  function channel(handler) {
    const id = nextId++;
    if (typeof handler === 'function') channels.set(id, handler);
    return Object.freeze({ __channel: id });
  }

  function emit(event, payloadText) {
    let payload = null;
    try {
      payload = parse(payloadText);
    } catch (error) {
      return;
    }
    for (const [id, entry] of Array.from(listeners)) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  function deliver(id, payloadText) {
    const handler = channels.get(id);
    if (!handler) return;
    try {
      handler(parse(payloadText));
    } catch (error) {
      setTimeout(() => {
        throw error;
      });
    }
  }

  Object.defineProperty(window, '__vellora', {
    value: Object.freeze({ invoke, listen, channel, __emit: emit, __channel: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}

export function standInBridgeScript() {
  return `(${standInBridge.toString()})(${JSON.stringify(BINDING_NAME)});`;
}

const EVENT_NAME = /^[A-Za-z0-9\-/:_]{1,128}$/;

function replyText(result) {
  return result.ok ? JSON.stringify({ ok: true, value: result.value ?? null }) : JSON.stringify({ ok: false, error: String(result.error) });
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
      if (!isTopFrame || origin !== pageOrigin) return replyText(refusal(name));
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
