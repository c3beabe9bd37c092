// A small static file server on 127.0.0.1 (random port) for the built page and the harness page. GET and
// HEAD only; every answer carries the page's content-security policy, as the desktop shell serves it.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.map': 'application/json; charset=utf-8',
};

// mounts: [{ prefix: '/', dir }, { prefix: '/__e2e/', dir, withoutPolicy? }]; the longest matching prefix
// wins. A mount marked withoutPolicy is served without the content-security policy.
export async function startStaticServer({ mounts, csp = '' }) {
  let ordered = [];
  const state = { csp };
  const setMounts = (list) => {
    ordered = [...list].sort((a, b) => b.prefix.length - a.prefix.length);
  };
  setMounts(mounts);

  function resolveFile(urlPath) {
    for (const mount of ordered) {
      if (!urlPath.startsWith(mount.prefix)) continue;
      let rest = urlPath.slice(mount.prefix.length);
      if (rest === '' || rest.endsWith('/')) rest += 'index.html';
      const root = path.resolve(mount.dir);
      const file = path.resolve(root, rest);
      if (file !== root && !file.startsWith(root + path.sep)) return null;
      return { file, mount };
    }
    return null;
  }

  const server = http.createServer((req, res) => {
    const headers = { 'cache-control': 'no-store', 'x-content-type-options': 'nosniff' };
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { ...headers, allow: 'GET, HEAD' }).end();
      return;
    }
    let urlPath;
    try {
      urlPath = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    } catch {
      res.writeHead(400, headers).end();
      return;
    }
    const found = urlPath.includes('\0') ? null : resolveFile(urlPath);
    const file = found?.file;
    if (state.csp && !found?.mount.withoutPolicy) headers['content-security-policy'] = state.csp;
    let stat = null;
    try {
      stat = file ? fs.statSync(file) : null;
    } catch {
      stat = null;
    }
    if (!stat || !stat.isFile()) {
      res.writeHead(404, { ...headers, 'content-type': 'text/plain; charset=utf-8' }).end('not found');
      return;
    }
    headers['content-type'] = TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
    headers['content-length'] = String(stat.size);
    res.writeHead(200, headers);
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    fs.createReadStream(file).pipe(res);
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    addMount(mount) {
      setMounts([...ordered, mount]);
    },
    setCsp(value) {
      state.csp = value;
    },
    close() {
      return new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections?.();
      });
    },
  };
}
