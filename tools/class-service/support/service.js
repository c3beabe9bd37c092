'use strict';
// Starts a service process on a free port with a fresh state folder and talks to it over HTTPS, trusting only
// the service's own CA.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const https = require('node:https');
const crypto = require('node:crypto');
const readline = require('node:readline');
const { buildPptx } = require('../lib/pptx');

const SERVER = path.join(__dirname, '..', 'server.js');
const CONFIG = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', '..', 'context', 'config.json'), 'utf8'));
const [ACCESS_PREFIX, REFRESH_PREFIX, DEVICE_PREFIX] = CONFIG.tokenPrefixes;

// Starts `node server.js` and resolves when it listens. stateDir: an existing folder to use (kept on stop),
// else a new temporary one (removed on stop). startTimeoutMs: how long it may take to make its certificates
// and seed data and start listening.
async function spawnService({ args = [], controls = true, stateDir, startTimeoutMs = 15000 } = {}) {
  const ownDir = !stateDir;
  const dir = stateDir || fs.mkdtempSync(path.join(os.tmpdir(), 'class-service-test-'));
  const argv = [SERVER, '--state', dir, '--port', '0', ...(controls ? ['--test-controls'] : []), ...args];
  const child = spawn(process.execPath, argv, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGTERM');
      reject(new Error(`service did not start: ${stderr}`));
    }, startTimeoutMs);
    const rl = readline.createInterface({ input: child.stdout });
    rl.once('line', (l) => {
      clearTimeout(timer);
      resolve(JSON.parse(l));
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`service exited ${code}: ${stderr}`));
    });
  });
  const ca = fs.readFileSync(line.caFile);
  const agent = new https.Agent({ ca, keepAlive: false });
  const service = {
    origin: line.origin,
    caFile: line.caFile,
    stateDir: dir,
    line,
    child,
    agent,
    stderr: () => stderr,
    request: (method, p, opts) => request(service, method, p, opts),
    api: (method, p, opts) => request(service, method, `/v1${p}`, opts),
    control: (method, p, body) => request(service, method, `/__control${p}`, { body }),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      agent.destroy();
    },
    async dispose() {
      await service.stop();
      if (ownDir) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  return service;
}

// spawnService for a node:test test: stopped and cleaned up when the test ends.
async function startService(t, options) {
  const service = await spawnService(options);
  t.after(() => service.dispose());
  return service;
}

// → {status, headers, body (parsed JSON when labelled so), raw (Buffer)}
function request(service, method, p, { body, headers = {}, token, key, raw, signal, timeoutMs = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const h = { accept: 'application/json', ...headers };
    if (token) h.authorization = `Bearer ${token}`;
    if (key) h['idempotency-key'] = key;
    let payload = null;
    if (raw !== undefined) payload = raw;
    else if (body !== undefined) {
      payload = Buffer.from(JSON.stringify(body));
      h['content-type'] = 'application/json';
    }
    if (payload) h['content-length'] = String(payload.length);
    const req = https.request(`${service.origin}${p}`, { method, headers: h, agent: service.agent, signal }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const buf = Buffer.concat(chunks);
        let parsed = null;
        if (String(res.headers['content-type'] || '').includes('application/json') && buf.length)
          parsed = JSON.parse(buf.toString('utf8'));
        resolve({ status: res.statusCode, headers: res.headers, body: parsed, raw: buf });
      });
      res.on('error', reject);
    });
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`timed out: ${method} ${p}`)));
    req.on('error', reject);
    if (payload) req.write(payload);
    req.end();
  });
}

function multipart(fields, file) {
  const boundary = `----vellora${crypto.randomBytes(8).toString('hex')}`;
  const parts = [];
  if (file) {
    parts.push(
      Buffer.from(
        `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${file.name}"\r\n` +
          `Content-Type: application/octet-stream\r\n\r\n`,
      ),
      file.data,
      Buffer.from('\r\n'),
    );
  }
  for (const [k, v] of Object.entries(fields)) {
    parts.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${k}"\r\n\r\n${v}\r\n`));
  }
  parts.push(Buffer.from(`--${boundary}--\r\n`));
  return { raw: Buffer.concat(parts), contentType: `multipart/form-data; boundary=${boundary}` };
}

const uuid = () => crypto.randomUUID();

// A classroom computer with its class, and a teacher who joined it.
async function classWithTeacher(service, { teacherNumber = 'teacher_a', subject = '数学' } = {}) {
  const created = await service.api('POST', '/classrooms', {
    key: uuid(),
    body: { deviceId: uuid(), className: '三年级二班', joinPassword: 'join123', adminPassword: 'admin1234' },
  });
  if (created.status !== 201) throw new Error(`create class: ${created.status} ${created.raw}`);
  const reg = await service.api('POST', '/auth/register', {
    key: uuid(),
    body: {
      teacherNumber,
      password: 'secret123',
      displayName: '李老师',
      defaultSubject: subject,
      deviceId: uuid(),
      deviceName: 'PC',
      platform: 'windows',
    },
  });
  if (reg.status !== 201) throw new Error(`register: ${reg.status} ${reg.raw}`);
  const access = reg.body.session.accessToken;
  const joined = await service.api('POST', '/teacher/classes/join', {
    token: access,
    key: uuid(),
    body: { classNumber: created.body.class.number, joinPassword: 'join123', subject },
  });
  if (joined.status !== 200) throw new Error(`join: ${joined.status} ${joined.raw}`);
  return {
    device: created.body.token,
    klass: created.body.class,
    access,
    refresh: reg.body.session.refreshToken,
    teacher: reg.body.teacher,
  };
}

async function upload(
  service,
  access,
  classIds,
  { title = '分数的初步认识', name = 'lesson.pptx', data, path: p = '/teacher/courseware', key = uuid() } = {},
) {
  const bytes = data || buildPptx({ title });
  const form = multipart(
    { title, subject: '数学', lessonDate: '2026-12-16', classIds: JSON.stringify(classIds) },
    { name, data: bytes },
  );
  const res = await service.api('POST', p, {
    token: access,
    key,
    raw: form.raw,
    headers: { 'content-type': form.contentType },
  });
  return { res, bytes };
}

module.exports = {
  spawnService,
  startService,
  request,
  multipart,
  uuid,
  classWithTeacher,
  upload,
  ACCESS_PREFIX,
  REFRESH_PREFIX,
  DEVICE_PREFIX,
  CONFIG,
};
