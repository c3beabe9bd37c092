// Injected by the shell at document start, in the top frame of the application's own pages only.
// Speech synthesis with Chinese voices in place of the web view's own (which has none): window.speechSynthesis
// and window.SpeechSynthesisUtterance over the shell's speech engine. Utterances are queued here and handed to
// the native side one at a time; its events follow the real audio: "start" when the audio begins, "end" when
// it has been played, "error" otherwise. Once the engine has said it has no Chinese voice, speechSynthesis
// reads as undefined, so the page takes its path for a computer without speech.
//
// "@SPEECH_TOKEN@" is replaced at start-up by a random token: messages to the native side carry it, and the
// native side's events are taken only with it. Events arrive as JSON text and are parsed, never evaluated.
(() => {
  "use strict";
  if (window.top !== window) return;
  const token = "@SPEECH_TOKEN@";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const transport = handlers && handlers.velloraSpeech;
  if (!transport) return;
  const post = transport.postMessage.bind(transport);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const createObject = Object.create;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const assign = Object.assign;
  const keys = Object.keys;
  const BaseEvent = Event;
  const BaseTarget = EventTarget;
  const later = setTimeout;

  function send(op, fields) {
    const message = createObject(null);
    message.op = op;
    for (const key of keys(fields || {})) message[key] = fields[key];
    message.token = token;
    post(stringify(message));
  }

  function fire(target, type, fields) {
    const event = new BaseEvent(type);
    for (const key of keys(fields)) defineProperty(event, key, { value: fields[key], enumerable: true });
    target.dispatchEvent(event);
    const handler = target["on" + type];
    if (typeof handler === "function") {
      try {
        handler.call(target, event);
      } catch (error) {
        later(() => {
          throw error;
        });
      }
    }
  }

  const number = (value, fallback) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

  class SpeechSynthesisUtterance extends BaseTarget {
    constructor(text = "") {
      super();
      this.text = String(text);
      this.lang = "";
      this.voice = null;
      this.volume = 1;
      this.rate = 1;
      this.pitch = 1;
      for (const type of ["start", "end", "error", "pause", "resume", "mark", "boundary"]) this["on" + type] = null;
    }
  }

  let voices = freeze([]);
  let supported = null; // null until the engine has answered
  const waiting = [];
  let current = null; // {utterance, id, started}
  const documentKey = Math.random().toString(36).slice(2);
  let counter = 0;

  function utteranceEvent(utterance, fields) {
    const event = { utterance, charIndex: 0, charLength: 0, elapsedTime: 0, name: "" };
    return assign(event, fields);
  }

  function next() {
    if (current || waiting.length === 0) return;
    const utterance = waiting.shift();
    counter += 1;
    current = { utterance, id: documentKey + ":" + counter, started: false };
    send("speak", {
      id: current.id,
      text: String(utterance.text),
      rate: number(utterance.rate, 1),
      pitch: number(utterance.pitch, 1),
      volume: number(utterance.volume, 1),
    });
  }

  class SpeechSynthesis extends BaseTarget {
    constructor() {
      super();
      this.onvoiceschanged = null;
    }
    get speaking() {
      return current !== null;
    }
    get pending() {
      return waiting.length > 0;
    }
    get paused() {
      return false;
    }
    getVoices() {
      return voices.slice();
    }
    speak(utterance) {
      if (!(utterance instanceof SpeechSynthesisUtterance)) {
        throw new TypeError("speechSynthesis.speak needs a SpeechSynthesisUtterance");
      }
      waiting.push(utterance);
      next();
    }
    cancel() {
      const dropped = waiting.splice(0);
      const spoken = current;
      current = null;
      if (spoken) {
        send("cancel");
        fire(spoken.utterance, "error", utteranceEvent(spoken.utterance, { error: "interrupted" }));
      }
      for (const utterance of dropped) fire(utterance, "error", utteranceEvent(utterance, { error: "canceled" }));
    }
    // The engine speaks a whole utterance at once: pausing is not offered.
    pause() {}
    resume() {}
  }

  const synthesis = new SpeechSynthesis();

  function receive(eventToken, kind, payloadText) {
    if (eventToken !== token) return;
    let payload;
    try {
      payload = parse(payloadText);
    } catch (error) {
      return;
    }
    if (!payload || typeof payload !== "object") return;
    if (kind === "voices") {
      const list = Array.isArray(payload.voices) ? payload.voices : [];
      voices = freeze(
        list.map((voice) =>
          freeze({
            voiceURI: String(voice.voiceURI),
            name: String(voice.name),
            lang: String(voice.lang),
            localService: voice.localService === true,
            default: voice.default === true,
          }),
        ),
      );
      supported = voices.length > 0;
      fire(synthesis, "voiceschanged", {});
      return;
    }
    if (!current || payload.id !== current.id) return;
    const spoken = current;
    const elapsedTime = number(payload.elapsedTime, 0);
    if (kind === "start") {
      if (spoken.started) return;
      spoken.started = true;
      fire(spoken.utterance, "start", utteranceEvent(spoken.utterance, {}));
    } else if (kind === "end" || kind === "error") {
      current = null;
      const fields = kind === "end" ? { elapsedTime } : { elapsedTime, error: String(payload.error) };
      fire(spoken.utterance, kind, utteranceEvent(spoken.utterance, fields));
      next();
    }
  }

  defineProperty(window, "__velloraSpeech", { value: freeze(receive), writable: false, configurable: false });
  defineProperty(window, "SpeechSynthesisUtterance", {
    value: SpeechSynthesisUtterance,
    writable: false,
    configurable: false,
  });
  defineProperty(window, "speechSynthesis", {
    get: () => (supported === false ? undefined : synthesis),
    enumerable: true,
    configurable: false,
  });
  send("voices");
})();
