// @vitest-environment node
// The teacher event stream against a real HTTPS server on loopback (its own throw-away CA): ids beyond
// Latin-1 and lone-CR framing, as a service may send them.
import fs from 'node:fs';
import https from 'node:https';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

import { Agent, fetch as undiciFetch } from 'undici';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

import { http } from '../../src/client/http.js';
import { connectTeacherEvents } from '../../src/sync/engines.js';

const require = createRequire(import.meta.url);
const { ensureTlsMaterial } = require('../../../tools/class-service/lib/tls.js');

let stateDir;
let server;
let origin;
let agent;
const connections = [];
// What each connection sends: lone CR line ends throughout, then the connection either ends or stays quiet.
const scripts = [];

beforeAll(async () => {
  stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-stream-'));
  const tls = ensureTlsMaterial(stateDir);
  server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    // Node hands header values over as Latin-1: back to the bytes that came on the wire.
    connections.push({ path: req.url, lastEventId: Buffer.from(req.headers['last-event-id'] ?? '', 'latin1') });
    const script = scripts.shift() ?? { lines: ['event: ready', 'data: {}'], end: false };
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
    res.write(`${script.lines.join('\r')}\r\r`);
    if (script.end) res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `https://127.0.0.1:${server.address().port}`;
  agent = new Agent({ connect: { ca: tls.ca } });
});

afterAll(async () => {
  server?.closeAllConnections();
  await new Promise((resolve) => server?.close(resolve));
  await agent?.close();
  fs.rmSync(stateDir, { recursive: true, force: true });
});

/** Polls `check` until it holds or the deadline passes (the deadline only bounds a hang). */
async function until(check, deadlineMs = 20_000) {
  const end = Date.now() + deadlineMs;
  while (!check() && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 20));
  return check();
}

describe('the teacher stream against a real server', () => {
  it('sends back ids beyond Latin-1 and Latin-1 ids as their UTF-8 bytes, and connects on lone-CR framing', async () => {
    vi.spyOn(http, 'fetch').mockImplementation((url, init) => undiciFetch(url, { ...init, dispatcher: agent }));
    const ids = ['…𝄞-7', 'é'];
    scripts.push(
      { lines: ['event: ready', 'data: {}', '', 'event: class-event', `id: ${ids[0]}`, 'data: {}'], end: true },
      { lines: ['event: ready', 'data: {}', '', 'event: class-event', `id: ${ids[1]}`, 'data: {}'], end: true },
      // The last one says "ready" and then nothing: it must count as connected at once.
      { lines: ['event: ready', 'data: {"n":3}'], end: false },
    );
    const statuses = [];
    const events = [];
    const stop = connectTeacherEvents({
      api: { baseUrl: origin, getToken: () => 'tok', ensureAuth: async () => undefined },
      retryBaseMs: 1,
      retryMaximumMs: 1,
      connectTimeoutMs: 60_000,
      onEvent: (event) => {
        events.push(event.id);
        return '';
      },
      onStatus: (status, error, detail) => statuses.push({ status, error: error?.message, detail }),
    });
    try {
      const lastReady = () => statuses.some((s) => s.status === 'connected' && s.detail?.n === 3);
      expect(await until(lastReady), JSON.stringify(statuses)).toBe(true);
    } finally {
      stop();
    }
    expect(events).toEqual(ids);
    expect(connections.map((c) => c.path)).toEqual(['/teacher/events', '/teacher/events', '/teacher/events']);
    expect(connections.map((c) => c.lastEventId.toString('utf8'))).toEqual(['', ...ids]);
    expect(connections[2].lastEventId).toEqual(Buffer.from('é', 'utf8'));
  });
});
