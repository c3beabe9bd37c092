// Injected by the shell at document start, in the top frame of the application's own pages only.
// Defines the frozen window.__vellora {invoke, listen, channel}; the native side answers every invoke
// with JSON text {"ok":true,"value":...} or {"ok":false,"error":"..."} and delivers events and channel
// messages through __emit and __channel. "@BRIDGE_TOKEN@" is replaced at start-up by a random token that
// proves a message came from this script rather than from another frame.
//
// The token must stay out of the page's reach: the message holding it is a null-prototype object (no
// inherited toJSON or setter sees it), written by the JSON built-in captured here before any page script
// ran. WebKitGTK does not tell the native side which frame posted a message, so this script defines the
// bridge in the top frame only and a subframe's own messages carry no token.
(() => {
  "use strict";
  if (window.top !== window) return;
  const token = "@BRIDGE_TOKEN@";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const transport = handlers && handlers.vellora;
  if (!transport || window.__vellora) return;
  const post = transport.postMessage.bind(transport);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const createObject = Object.create;
  const toText = String;

  function bridgeMessage(name, args) {
    const message = createObject(null);
    message.name = toText(name);
    message.args = args === undefined ? createObject(null) : args;
    message.token = token;
    return stringify(message);
  }

  const listeners = new Map();  // handler id -> {event, handler}
  const channels = new Map();   // channel id -> handler
  let nextId = 1;

  function invoke(name, args = {}) {
    return new Promise((resolve, reject) => {
      let message;
      try {
        message = bridgeMessage(name, args);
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
            reject("invalid reply from the native side");
            return;
          }
          if (answer && answer.ok === true) resolve(answer.value);
          else reject(String(answer && answer.error !== undefined ? answer.error : "unknown failure"));
        },
        (error) => reject(String(error && error.message ? error.message : error)),
      );
    });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    const id = nextId++;
    listeners.set(id, { event: String(event), handler });
    return invoke("plugin:event|listen", { event: String(event), target: { kind: "Any" }, handler: id }).then(
      () => () => {
        if (!listeners.delete(id)) return Promise.resolve();
        return invoke("plugin:event|unlisten", { event: String(event), eventId: id });
      },
      (error) => {
        listeners.delete(id);
        throw error;
      },
    );
  }

  function channel(handler) {
    const id = nextId++;
    if (typeof handler === "function") channels.set(id, handler);
    return Object.freeze({ __channel: id });
  }

  // Native -> page. Payloads arrive as JSON text and are parsed here, never evaluated.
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

  Object.defineProperty(window, "__vellora", {
    value: Object.freeze({ invoke, listen, channel, __emit: emit, __channel: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
