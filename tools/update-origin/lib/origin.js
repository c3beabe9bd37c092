'use strict';
// The update origin: an HTTPS static server on loopback over one folder (the feed and the packages), with
// the local class service's CA and 127.0.0.1 certificate, so whatever trusts the class service trusts it.
// GET and HEAD only; a path that is not a regular file inside the folder answers 404, never a file outside.
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');
const { ensureTlsMaterial } = require('../../class-service/lib/tls');

const CONTENT_TYPES = [
  ['.json', 'application/json; charset=utf-8'],
  ['.tar.gz', 'application/gzip'],
  ['.tgz', 'application/gzip'],
  ['.minisig', 'text/plain; charset=utf-8'],
  ['.sig', 'text/plain; charset=utf-8'],
];

function contentTypeOf(name) {
  const lower = name.toLowerCase();
  const found = CONTENT_TYPES.find(([suffix]) => lower.endsWith(suffix));
  return found ? found[1] : 'application/octet-stream';
}

// The file a request path names inside root (its real path), or null. Every segment is decoded once and
// must be a plain name: no "." or "..", no separators, no NUL. Links are followed only while they stay
// inside root.
function resolveInside(rootReal, requestPath) {
  if (!requestPath.startsWith('/')) return null;
  const segments = [];
  for (const raw of requestPath.slice(1).split('/')) {
    let segment;
    try {
      segment = decodeURIComponent(raw);
    } catch {
      return null;
    }
    if (segment === '' || segment === '.' || segment === '..') return null;
    if (/[/\\\0]/.test(segment)) return null;
    segments.push(segment);
  }
  if (segments.length === 0) return null;
  let real;
  try {
    real = fs.realpathSync(path.join(rootReal, ...segments));
  } catch {
    return null;
  }
  if (!real.startsWith(rootReal + path.sep)) return null;
  return real;
}

function answer(res, status, text, headers = {}) {
  const body = Buffer.from(`${text}\n`);
  res.writeHead(status, {
    'content-type': 'text/plain; charset=utf-8',
    'content-length': body.length,
    'cache-control': 'no-store',
    ...headers,
  });
  res.end(body);
}

// Sends the file at most `bytesPerSecond` (a slow link, so that a download's progress can be watched).
function sendPaced(stream, res, bytesPerSecond) {
  let timer = null;
  res.on('close', () => {
    clearTimeout(timer);
    stream.destroy();
  });
  stream.on('data', (chunk) => {
    res.write(chunk);
    stream.pause();
    timer = setTimeout(() => stream.resume(), Math.ceil((chunk.length * 1000) / bytesPerSecond));
  });
  stream.on('end', () => res.end());
}

function handle(rootReal, log, bytesPerSecond, req, res) {
  const url = new URL(req.url, 'https://127.0.0.1');
  log.push({ method: req.method, path: url.pathname });
  if (req.method !== 'GET' && req.method !== 'HEAD') return answer(res, 405, 'method not allowed', { allow: 'GET, HEAD' });
  const file = resolveInside(rootReal, url.pathname);
  let stat = null;
  try {
    stat = file ? fs.statSync(file) : null;
  } catch {
    stat = null;
  }
  if (!stat || !stat.isFile()) return answer(res, 404, 'not found');
  res.writeHead(200, {
    'content-type': contentTypeOf(file),
    'content-length': stat.size,
    // A republished feed is read fresh on the next check.
    'cache-control': 'no-store',
  });
  if (req.method === 'HEAD') return res.end();
  const stream = fs.createReadStream(file, bytesPerSecond ? { highWaterMark: 16 * 1024 } : {});
  stream.on('error', () => res.destroy());
  if (bytesPerSecond) sendPaced(stream, res, bytesPerSecond);
  else stream.pipe(res);
  return undefined;
}

/**
 * Starts serving `root` on 127.0.0.1:`port` (0 picks a free port) with the TLS material of `stateDir`
 * (made there when missing, exactly as the class service makes it); with `bytesPerSecond`, every file is
 * sent at most that fast. Resolves with
 * {origin, port, root, caFile, certFile, certSpkiSha256, requests(), close()}.
 */
async function startUpdateOrigin({ root, stateDir, port = 8444, host = '127.0.0.1', bytesPerSecond = 0 }) {
  if (!root || !stateDir) throw new Error('startUpdateOrigin needs root and stateDir');
  if (!Number.isInteger(bytesPerSecond) || bytesPerSecond < 0) throw new Error('bytesPerSecond must be a whole number ≥ 0');
  fs.mkdirSync(root, { recursive: true });
  const rootReal = fs.realpathSync(root);
  const tls = ensureTlsMaterial(stateDir);
  const log = [];
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => handle(rootReal, log, bytesPerSecond, req, res));
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  const actualPort = server.address().port;
  return {
    origin: `https://127.0.0.1:${actualPort}`,
    port: actualPort,
    root: rootReal,
    caFile: tls.caFile,
    certFile: tls.certFile,
    certSpkiSha256: tls.spkiSha256,
    /** The requests served so far, {method, path}, oldest first. */
    requests: () => log.slice(),
    close: () =>
      new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections?.();
      }),
  };
}

module.exports = { startUpdateOrigin, contentTypeOf };
