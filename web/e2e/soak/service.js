// The class service for a soak: on the port the build points at, with the build's TLS material in a state
// folder of its own that outlives restarts, its request log gathered across restarts, faults, and restarts
// during which a listener on the port counts (and drops) every connection the computers try.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { REPO_DIR } from '../lib/paths.js';

const require = createRequire(import.meta.url);
const support = require(path.join(REPO_DIR, 'tools', 'class-service', 'support', 'service.js'));
const TLS_FILES = ['ca.pem', 'ca-key.pem', 'server.pem', 'server-key.pem'];
const START_TIMEOUT_MS = 60_000;

/**
 * tlsDir: the folder whose CA and certificate the build trusts; port: the build's service port.
 * Resolves with the soak's service handle.
 */
export async function startSoakService({ tlsDir, port }) {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-soak-service-'));
  for (const name of TLS_FILES) fs.copyFileSync(path.join(tlsDir, name), path.join(stateDir, name));
  const spawn = () =>
    support.spawnService({
      stateDir,
      args: ['--port', String(port)],
      controls: true,
      startTimeoutMs: START_TIMEOUT_MS,
    });

  let current = await spawn();
  let since = 0;
  let collecting = Promise.resolve();
  let up = true;
  const log = [];
  const stderrs = [];
  /** Periods when the service did not listen: {from, to, attempts: [{t, owner}]} */
  const downtimes = [];

  const s = {
    stateDir,
    origin: current.origin,
    log,
    downtimes,
    isUp: () => up,
    api: (...args) => current.api(...args),
    control: (...args) => current.control(...args),
    stderr: () => [...stderrs, current.stderr()].join('\n--- restarted\n').slice(-6000),

    /**
     * Takes the newest part of the request log into `log` (each entry with `t`, its time in ms). One
     * collection at a time, so that two callers never take the same part twice.
     */
    collect() {
      const next = collecting.then(async () => {
        if (!up) return;
        const answer = await current.control('GET', `/requests?since=${since}`);
        if (answer.status !== 200) throw new Error(`request log: ${answer.status}`);
        for (const r of answer.body.requests) if (r.seq > since) log.push({ ...r, t: Date.parse(r.at) });
        since = Math.max(since, answer.body.last);
      });
      collecting = next.catch(() => {});
      return next;
    },

    async fault(def) {
      const answer = await current.control('POST', '/faults', def);
      if (answer.status !== 200) throw new Error(`fault: ${answer.status} ${answer.raw}`);
      return answer.body.faults.map((f) => f.id);
    },
    async clearFault(ids) {
      for (const id of ids) await current.control('DELETE', `/faults/${id}`);
    },
    async state() {
      const answer = await current.control('GET', '/state');
      if (answer.status !== 200) throw new Error(`state: ${answer.status}`);
      return answer.body;
    },

    /**
     * Stops the service (it writes its state), counts the connections tried for `downMs` (each with
     * whose it is: `ownerOf(remotePort)`), then starts it again on the same state folder.
     */
    async restart(downMs, ownerOf = () => 'unknown') {
      await s.collect();
      stderrs.push(current.stderr());
      await current.stop();
      up = false;
      const down = { from: Date.now(), to: null, attempts: [] };
      downtimes.push(down);
      const counter = net.createServer((socket) => {
        let owner = 'unknown';
        try {
          owner = ownerOf(socket.remotePort);
        } catch {
          // the peer is gone already
        }
        down.attempts.push({ t: Date.now(), owner });
        socket.destroy();
      });
      await new Promise((resolve, reject) => {
        counter.once('error', reject);
        counter.listen(port, '127.0.0.1', resolve);
      });
      await new Promise((resolve) => setTimeout(resolve, downMs));
      await new Promise((resolve) => counter.close(resolve));
      down.to = Date.now();
      current = await spawn();
      since = 0;
      up = true;
    },

    /** The bytes file of a version in the service's state folder. */
    blobFile: (versionId) => path.join(stateDir, 'files', `${versionId}.bin`),

    async stop() {
      if (up) await s.collect().catch(() => {});
      await current.stop();
      up = false;
    },
    remove: () => fs.rmSync(stateDir, { recursive: true, force: true }),
  };
  return s;
}

export const { multipart } = support;
export const DEVICE_PREFIX = support.DEVICE_PREFIX;
