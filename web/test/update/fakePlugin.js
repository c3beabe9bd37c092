// A fake of the shell's self-update plug-in, dialog and window operations behind the page bridge. Every
// invocation is recorded; each operation is a vi.fn the test can re-program. Failures are plain strings,
// as the native side gives them.
import { vi } from 'vitest';

import { installBridge } from '../../src/client/bridge.js';

export const CLOSE_EVENT = 'window-close-requested';

/** A check answer offering `version`, its manifest naming the package size. */
export function updateAnswer({
  rid = 7,
  version = '1.8.2',
  body = '修复了若干问题。',
  size = 4 * 1024 * 1024,
  ...rest
} = {}) {
  return {
    rid,
    currentVersion: '1.8.1',
    version,
    date: '2026-03-01T08:00:00Z',
    body,
    rawJson: {
      version,
      notes: body,
      pub_date: '2026-03-01T08:00:00Z',
      platforms: { 'linux-x86_64': { url: 'https://127.0.0.1:8444/p.tar.gz', signature: 'c2ln', size } },
    },
    ...rest,
  };
}

export function installFakePlugin() {
  const calls = [];
  const channels = new Map();
  const listeners = [];
  let nextId = 1;

  const plugin = {
    calls,
    listeners,
    check: vi.fn(async () => null),
    // (args, send) -> promise; send(message) delivers to the page's channel
    download: vi.fn(async (args, send) => {
      send({ event: 'Started', data: { contentLength: 100 } });
      send({ event: 'Progress', data: { chunkLength: 100 } });
      send({ event: 'Finished' });
      return null;
    }),
    install: vi.fn(async () => null),
    message: vi.fn(async () => true),
    destroy: vi.fn(() => null),
    // (event) -> promise of the unlisten answer; tests delay it to register late
    listen: vi.fn(async () => undefined),
    named: (name) => calls.filter((call) => call.name === name),
    /** The shell's close request, as the window's close button sends it; resolves when handled. */
    async requestClose() {
      const active = listeners.filter((entry) => entry.event === CLOSE_EVENT && !entry.removed);
      await Promise.all(active.map((entry) => entry.handler({ event: CLOSE_EVENT, id: entry.id, payload: {} })));
      return active.length;
    },
  };

  const operations = {
    'plugin:updater|check': (args) => plugin.check(args),
    'plugin:updater|download': (args) => {
      const handler = channels.get(args?.onEvent?.__channel);
      return plugin.download(args, (message) => handler?.(message));
    },
    'plugin:updater|install': (args) => plugin.install(args),
    'plugin:dialog|message': (args) => plugin.message(args),
    'plugin:window|destroy': (args) => plugin.destroy(args),
  };

  const bridge = {
    invoke: vi.fn(async (name, args) => {
      calls.push({ name, args });
      const operation = operations[name];
      if (!operation) throw `Command ${name} not found`;
      return operation(args);
    }),
    listen: vi.fn(async (event, handler) => {
      const entry = { id: nextId++, event, handler, removed: false };
      listeners.push(entry);
      await plugin.listen(event);
      return () => {
        entry.removed = true;
      };
    }),
    channel: vi.fn((handler) => {
      const id = nextId++;
      channels.set(id, handler);
      return Object.freeze({ __channel: id });
    }),
  };
  installBridge(bridge);
  plugin.bridge = bridge;
  return plugin;
}
