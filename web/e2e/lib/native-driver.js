// One real native side: a vellora-cmd child (the command table and command bodies without a window) in a
// private D-Bus session with its own unlocked keyring, with its own HOME and XDG folders.
//   in:  {"id":1,"name":"…","args":{…}}       out: {"id":1,"ok":true,"value":…} | {"id":1,"ok":false,"error":"…"}
//                                               {"event":"…","payload":…}
// Every output line is handed to onLine in the order vellora-cmd wrote it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import readline from 'node:readline';

import { systemDesktopFolders } from './desktop-folders.js';
import { VELLORA_CMD, WITH_KEYRING } from './paths.js';

const STOP_DEADLINE_MS = 10_000;

export function nativeEnvironment(dirs) {
  const env = { ...process.env };
  // Nothing of the caller's session may leak in: the child gets a bus and a keyring of its own.
  for (const key of [
    'DBUS_SESSION_BUS_ADDRESS',
    'GNOME_KEYRING_CONTROL',
    'SSH_AUTH_SOCK',
    'DISPLAY',
    'WAYLAND_DISPLAY',
  ]) {
    delete env[key];
  }
  return {
    ...env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    // The machine's applications and MIME defaults stay out of sight: the computer opens files only with
    // what it registers itself.
    ...systemDesktopFolders(dirs.root),
  };
}

export async function startNativeDriver({ apiOrigin, caFile, appId, dirs, onLine }) {
  if (!fs.existsSync(VELLORA_CMD)) {
    throw new Error(`vellora-cmd is not built: ${VELLORA_CMD} is missing (run scripts/build)`);
  }
  const argv = ['--', WITH_KEYRING, VELLORA_CMD, '--api-origin', apiOrigin, '--ca-file', caFile, '--app-id', appId];
  const child = spawn('dbus-run-session', argv, {
    env: nativeEnvironment(dirs),
    stdio: ['pipe', 'pipe', 'pipe'],
    detached: true, // its own process group, so the bus and keyring daemons go with it
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
    if (stderr.length > 200_000) stderr = stderr.slice(-100_000);
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const spawnFailure = new Promise((_, reject) => child.once('error', reject));
  spawnFailure.catch(() => {});

  const pending = new Map(); // id -> resolve(reply line record)
  let nextId = 1;
  let ended = false;
  let malformed = [];

  const lines = readline.createInterface({ input: child.stdout });
  lines.on('line', (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      malformed.push(line);
      return;
    }
    if (message && typeof message === 'object' && typeof message.event === 'string') {
      onLine({ kind: 'event', event: message.event, payload: message.payload });
      return;
    }
    const resolve = message && pending.get(message.id);
    if (!resolve) {
      malformed.push(line);
      return;
    }
    pending.delete(message.id);
    onLine({ kind: 'reply', id: message.id });
    resolve(message);
  });
  exited.then(({ code, signal }) => {
    ended = true;
    for (const [id, resolve] of pending) {
      resolve({ id, ok: false, error: `vellora-cmd ended (code ${code}, signal ${signal}) before answering` });
    }
    pending.clear();
  });

  return {
    appId,
    child,
    stderr: () => stderr,
    malformedLines: () => [...malformed],
    /** Sends one invocation; resolves with the answer record {id, ok, value} or {id, ok:false, error}. */
    invoke(name, args) {
      if (ended) return Promise.resolve({ ok: false, error: 'vellora-cmd is not running' });
      const id = nextId++;
      const answer = new Promise((resolve) => pending.set(id, resolve));
      child.stdin.write(`${JSON.stringify({ id, name, args })}\n`);
      return answer;
    },
    inFlight: () => pending.size,
    /** End of input: the commands in flight finish, then vellora-cmd exits; forced after a deadline. */
    async stop() {
      if (!ended) child.stdin.end();
      const timer = setTimeout(() => {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }, STOP_DEADLINE_MS);
      const result = await exited;
      clearTimeout(timer);
      // dbus-run-session ends its bus; anything left in the group (the keyring daemon) goes now.
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // the whole group has already gone
      }
      return result;
    },
  };
}
