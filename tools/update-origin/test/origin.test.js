'use strict';
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const test = require('node:test');
const tls = require('node:tls');
const { startUpdateOrigin } = require('../lib/origin');

const FEED = { version: '1.8.2', notes: '修复', pub_date: '2026-03-01T08:00:00Z', platforms: {} };

function tempDir(t, name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `update-origin-${name}-`));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

/** A served folder with a feed, a package and a secret beside the folder. */
function world(t) {
  const base = tempDir(t, 'world');
  const root = path.join(base, 'root');
  const state = path.join(base, 'state');
  fs.mkdirSync(path.join(root, 'windows'), { recursive: true });
  fs.writeFileSync(path.join(root, 'windows', 'latest.json'), JSON.stringify(FEED));
  fs.writeFileSync(path.join(root, 'vellora-1.8.2-linux-x86_64.tar.gz'), Buffer.alloc(70_000, 7));
  fs.writeFileSync(path.join(base, 'outside.txt'), 'secret');
  fs.symlinkSync(path.join(base, 'outside.txt'), path.join(root, 'link-out'));
  fs.symlinkSync(path.join(root, 'windows', 'latest.json'), path.join(root, 'link-in.json'));
  return { base, root, state };
}

function get(origin, ca, requestPath, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = https.request(`${origin}${requestPath}`, { method, ca, agent: false, timeout: 10_000 }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error(`timed out: ${requestPath}`)));
    req.on('error', reject);
    req.end();
  });
}

/** Sends a request line as written, without a client normalising the path. */
function rawGet(port, ca, line) {
  return new Promise((resolve, reject) => {
    const socket = tls.connect({ host: '127.0.0.1', port, ca }, () => {
      socket.write(`${line}\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);
    });
    let text = '';
    socket.setTimeout(10_000, () => socket.destroy(new Error('timed out')));
    socket.on('data', (chunk) => { text += chunk; });
    socket.on('end', () => resolve(Number(text.split(' ')[1])));
    socket.on('error', reject);
  });
}

test('serves the feed and packages over HTTPS trusted through the class service CA', async (t) => {
  const { root, state } = world(t);
  const origin = await startUpdateOrigin({ root, stateDir: state, port: 0 });
  t.after(() => origin.close());
  const ca = fs.readFileSync(origin.caFile);
  assert.equal(origin.caFile, path.join(state, 'ca.pem'));

  const feed = await get(origin.origin, ca, '/windows/latest.json');
  assert.equal(feed.status, 200);
  assert.match(feed.headers['content-type'], /^application\/json/);
  assert.equal(feed.headers['cache-control'], 'no-store');
  assert.deepEqual(JSON.parse(feed.body), FEED);

  const pkg = await get(origin.origin, ca, '/vellora-1.8.2-linux-x86_64.tar.gz');
  assert.equal(pkg.status, 200);
  assert.equal(pkg.headers['content-type'], 'application/gzip');
  assert.equal(Number(pkg.headers['content-length']), 70_000);
  assert.equal(pkg.body.length, 70_000);

  const head = await get(origin.origin, ca, '/windows/latest.json', 'HEAD');
  assert.equal(head.status, 200);
  assert.equal(head.body.length, 0);
  assert.equal((await get(origin.origin, ca, '/link-in.json')).status, 200);

  // A file published while serving is served fresh.
  fs.writeFileSync(path.join(root, 'windows', 'latest.json'), JSON.stringify({ ...FEED, version: '1.8.3' }));
  assert.equal(JSON.parse((await get(origin.origin, ca, '/windows/latest.json')).body).version, '1.8.3');
  assert.deepEqual(origin.requests().slice(0, 2), [
    { method: 'GET', path: '/windows/latest.json' },
    { method: 'GET', path: '/vellora-1.8.2-linux-x86_64.tar.gz' },
  ]);
});

test('with a rate, sends the whole file no faster than that', async (t) => {
  const { root, state } = world(t);
  const origin = await startUpdateOrigin({ root, stateDir: state, port: 0, bytesPerSecond: 100_000 });
  t.after(() => origin.close());
  const started = Date.now();
  const pkg = await get(origin.origin, fs.readFileSync(origin.caFile), '/vellora-1.8.2-linux-x86_64.tar.gz');
  assert.equal(pkg.status, 200);
  assert.deepEqual(pkg.body, Buffer.alloc(70_000, 7));
  assert.ok(Date.now() - started >= 600, `70,000 bytes at 100,000 bytes/s took ${Date.now() - started} ms`);
});

test('answers 404 for anything that is not a regular file inside the folder, 405 for other methods', async (t) => {
  const { root, state } = world(t);
  const origin = await startUpdateOrigin({ root, stateDir: state, port: 0 });
  t.after(() => origin.close());
  const ca = fs.readFileSync(origin.caFile);
  for (const requestPath of ['/missing.json', '/windows', '/', '/link-out', '/windows%2Flatest.json', '/%2e%2e/outside.txt', '/bad%zz']) {
    assert.equal((await get(origin.origin, ca, requestPath)).status, 404, requestPath);
  }
  for (const line of ['GET /../outside.txt HTTP/1.1', 'GET /windows/../../outside.txt HTTP/1.1', 'GET /..%2foutside.txt HTTP/1.1']) {
    assert.equal(await rawGet(origin.port, ca, line), 404, line);
  }
  assert.equal((await get(origin.origin, ca, '/windows/latest.json', 'POST')).status, 405);
});

test('shares the CA of a class service using the same state folder', async (t) => {
  const { root, state } = world(t);
  const service = require('../../class-service/support/service.js');
  const classService = await service.spawnService({ stateDir: state, args: ['--no-persist'], controls: false });
  t.after(() => classService.stop());
  const caBefore = fs.readFileSync(path.join(state, 'ca.pem'), 'utf8');
  const origin = await startUpdateOrigin({ root, stateDir: state, port: 0 });
  t.after(() => origin.close());
  assert.equal(fs.readFileSync(origin.caFile, 'utf8'), caBefore);
  assert.equal(origin.certSpkiSha256, classService.line.certSpkiSha256);
  assert.equal((await get(origin.origin, caBefore, '/windows/latest.json')).status, 200);
});

test('the command line prints its listening line and stops on SIGTERM', async (t) => {
  const { root, state } = world(t);
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const port = probe.address().port;
  await new Promise((resolve) => probe.close(resolve));

  const child = spawn(process.execPath, [path.join(__dirname, '..', 'server.js'), '--root', root, '--state', state, '--port', String(port)], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  t.after(() => child.kill('SIGKILL'));
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no listening line')), 15_000);
    readline.createInterface({ input: child.stdout }).once('line', (text) => {
      clearTimeout(timer);
      resolve(JSON.parse(text));
    });
  });
  assert.equal(line.listening, true);
  assert.equal(line.origin, `https://127.0.0.1:${port}`);
  assert.equal((await get(line.origin, fs.readFileSync(line.caFile), '/windows/latest.json')).status, 200);
  child.kill('SIGTERM');
  assert.equal(await exited, 0);
});
