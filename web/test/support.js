// Shared fakes: fetch answers, an XMLHttpRequest stand-in and a scripted bridge.
import { vi } from 'vitest';

import { installBridge } from '../src/client/bridge.js';
import { http } from '../src/client/http.js';

/** The deadline of every wait in these tests (Testing Library's, through test/setup.js, and vi.waitFor's): a
 *  wait bounds a hang, never a speed, so a busy machine that takes seconds for a render still passes. */
export const WAIT = Object.freeze({ timeout: 10_000 });

export const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

export function jsonResponse(body, status = 200, headers = {}) {
  return new Response(body === undefined ? '' : JSON.stringify(body), {
    status,
    headers: { 'content-type': 'application/json', ...headers },
  });
}

/** Replaces fetch; `answer` gets (url, init, index) and returns a Response (or throws). */
export function stubFetch(answer = () => jsonResponse({})) {
  const calls = [];
  const spy = vi.spyOn(http, 'fetch').mockImplementation(async (url, init) => {
    calls.push({ url, init });
    return answer(url, init, calls.length - 1);
  });
  return { calls, spy };
}

export class FakeXhr {
  static instances = [];

  constructor() {
    this.requestHeaders = {};
    this.upload = {};
    this.responseHeaders = {};
    this.sent = false;
    FakeXhr.instances.push(this);
  }

  open(method, url, async) {
    Object.assign(this, { method, url, async });
  }

  setRequestHeader(name, value) {
    this.requestHeaders[name] = value;
  }

  send(body) {
    this.body = body;
    this.sent = true;
  }

  abort() {
    this.aborted = true;
    this.onabort?.();
  }

  getResponseHeader(name) {
    return this.responseHeaders[name.toLowerCase()] ?? null;
  }

  respond(status, response, headers = {}) {
    this.status = status;
    this.response = response;
    this.responseHeaders = headers;
    this.onload?.();
  }
}

export function stubXhr() {
  FakeXhr.instances = [];
  const spy = vi.spyOn(http, 'createXhr').mockImplementation(() => new FakeXhr());
  return { spy, instances: FakeXhr.instances };
}

/**
 * A bridge whose commands are answered by `handlers[name](args)` (a value, a promise, or a thrown
 * string for a rejection). Every invocation is recorded.
 */
export function fakeBridge(handlers = {}) {
  const invocations = [];
  const listeners = [];
  const bridge = {
    invocations,
    listeners,
    invoke: vi.fn((name, args) => {
      invocations.push({ name, args });
      const handler = handlers[name];
      if (!handler) return Promise.reject(`Command ${name} not found`);
      try {
        return Promise.resolve(handler(args));
      } catch (failure) {
        return Promise.reject(failure);
      }
    }),
    listen: vi.fn((event, handler) => {
      const entry = { event, handler, removed: false };
      listeners.push(entry);
      return Promise.resolve(() => {
        entry.removed = true;
      });
    }),
    channel: vi.fn(() => ({ __channel: 1 })),
  };
  installBridge(bridge);
  return bridge;
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A speech synthesis the test drives: it keeps each utterance, which starts and ends when the test says. */
export function installSynthesis() {
  const synth = { spoken: [], speak: vi.fn((u) => synth.spoken.push(u)), cancel: vi.fn(), getVoices: () => [] };
  vi.stubGlobal('speechSynthesis', synth);
  vi.stubGlobal(
    'SpeechSynthesisUtterance',
    class {
      constructor(text) {
        this.text = text;
      }
    },
  );
  return synth;
}
