'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const net = require('node:net');
const tls = require('node:tls');
const { ensureTlsMaterial } = require('../lib/tls');
const { startService } = require('../support/service');

test('the CA and the 127.0.0.1 certificate are made once, kept private and reused', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'class-service-tls-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const first = ensureTlsMaterial(dir);
  const ca = new crypto.X509Certificate(first.ca);
  const leaf = new crypto.X509Certificate(first.cert);
  assert.equal(ca.ca, true);
  assert.equal(leaf.ca, false);
  assert.ok(leaf.checkIssued(ca) && leaf.verify(ca.publicKey));
  assert.equal(leaf.checkIP('127.0.0.1'), '127.0.0.1');
  assert.equal(leaf.checkHost('localhost'), 'localhost');
  for (const key of ['ca-key.pem', 'server-key.pem'])
    assert.equal(fs.statSync(path.join(dir, key)).mode & 0o777, 0o600, key);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['ca-key.pem', 'ca.pem', 'server-key.pem', 'server.pem']);
  const second = ensureTlsMaterial(dir);
  assert.equal(second.ca, first.ca);
  assert.ok(second.cert.equals(first.cert));
  // A damaged certificate is replaced, under the same CA.
  fs.writeFileSync(path.join(dir, 'server.pem'), 'garbage');
  const third = ensureTlsMaterial(dir);
  assert.equal(third.ca, first.ca);
  assert.ok(new crypto.X509Certificate(third.cert).checkIssued(ca));
  // Two folders never share a CA.
  const other = fs.mkdtempSync(path.join(os.tmpdir(), 'class-service-tls-'));
  t.after(() => fs.rmSync(other, { recursive: true, force: true }));
  assert.notEqual(ensureTlsMaterial(other).ca, first.ca);
});

test('the service is trusted with its CA file and refused without it', async (t) => {
  const s = await startService(t, { controls: false });
  const { port } = new URL(s.origin);
  const connect = (options) =>
    new Promise((resolve) => {
      const socket = tls.connect({ host: '127.0.0.1', port: Number(port), ...options }, () => {
        socket.end();
        resolve('trusted');
      });
      socket.on('error', (err) => resolve(err.code));
    });
  assert.equal(await connect({ ca: fs.readFileSync(s.caFile) }), 'trusted');
  assert.notEqual(await connect({}), 'trusted');
  assert.match(s.line.certSpkiSha256, /^[A-Za-z0-9+/]{43}=$/);
});

// A client that connects and never starts its handshake is not yet the HTTP server's connection; stopping
// must end it too rather than wait for the handshake time-out (two minutes). The test's time-out bounds a hang.
test('the service stops with a connection open that never started TLS', { timeout: 60_000 }, async (t) => {
  const s = await startService(t, { controls: false });
  const { port } = new URL(s.origin);
  const silent = net.connect(Number(port), '127.0.0.1');
  t.after(() => silent.destroy());
  await new Promise((resolve, reject) => {
    silent.once('connect', resolve);
    silent.once('error', reject);
  });
  const ended = new Promise((resolve) => silent.once('close', resolve));
  await s.stop();
  await ended;
});
