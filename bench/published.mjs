// Published to ready: from the moment a teacher's upload of a 10 MB courseware completes to the classroom's
// library showing it "已下载", against the local class service on loopback, beside the file's own transfer
// time over the same link in the same round (a plain HTTPS GET of the same bytes by a second class made
// for the purpose). The classroom is the program's own page in Chromium over its real native side
// (vellora-cmd), as the browser end-to-end tests run it: each native call crosses the harness's stand-in
// bridge, which costs more than the desktop program's in-process bridge. Prints min and median of the rounds, the
// target (<= 1.0 s plus the transfer) met or not, and where the time goes: the long poll waking (upload
// done to the classroom's sync request), the sync (to the card drawn), the queue's start (to the download
// request), the transfer (to the card's "正在校验"), verification and commit (to its "已下载") and the
// page's update (to the frame painted after it). The service's request log gives the requests' arrival,
// the page's own record the card's states.
//
//   node bench/published.mjs [--rounds N] [--megabytes M]
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const BENCH_DIR = path.dirname(fileURLToPath(import.meta.url));
const E2E = path.resolve(BENCH_DIR, '..', 'web', 'e2e', 'lib');
const { buildPptx, startEnvironment } = await import(pathToFileURL(path.join(E2E, 'environment.js')).href);
const { CLASS, createClass, newTeacher, registerAndJoin } = await import(pathToFileURL(path.join(E2E, 'main-road.js')).href);

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Math.max(1, Number(process.argv[at + 1]) || fallback) : fallback;
};
const ROUNDS = option('--rounds', 5);
const MEGABYTES = option('--megabytes', 10);
const TARGET_MS = 1000;
const ROUND_DEADLINE_MS = 120_000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const todayInShanghai = () =>
  new Intl.DateTimeFormat('en-CA', { timeZone: 'Asia/Shanghai', year: 'numeric', month: '2-digit', day: '2-digit' }).format(new Date());

/** A .pptx of about `megabytes` MB whose slide text does not compress (every round's bytes differ). */
function coursewareBytes(title, megabytes) {
  return buildPptx({ title, subtitle: crypto.randomBytes(Math.round((megabytes * 1e6 * 3) / 4)).toString('base64') });
}

/** One HTTPS request to the service over loopback; resolves with {status, body, ms} (ms to the last byte). */
function request(service, method, apiPath, { token, json, discard = false } = {}) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const headers = { accept: 'application/json' };
    if (token) headers.authorization = `Bearer ${token}`;
    if (json) headers['content-type'] = 'application/json';
    const req = https.request(`${service.origin}${apiPath}`, { method, headers, ca: service.ca, timeout: 60_000 }, (res) => {
      const chunks = [];
      let bytes = 0;
      res.on('data', (chunk) => {
        bytes += chunk.length;
        if (!discard) chunks.push(chunk);
      });
      res.on('end', () => {
        const ms = performance.now() - started;
        const text = discard ? '' : Buffer.concat(chunks).toString('utf8');
        resolve({ status: res.statusCode, bytes, ms, body: text ? JSON.parse(text) : null });
      });
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error(`${method} ${apiPath}: no answer in time`)));
    req.on('error', reject);
    if (json) req.write(JSON.stringify(json));
    req.end();
  });
}

/** Records in the page each text the card titled `title` shows, with when, and when the frame after it painted. */
function watchCard(page, title) {
  return page.evaluate((wanted) => {
    const seen = [];
    window.__benchCard = seen;
    let last = null;
    const read = () => {
      const card = [...document.querySelectorAll('.courseware-card')].find(
        (element) => element.querySelector('.card-title')?.textContent === wanted,
      );
      const text = card ? (card.querySelector('.status-badge')?.textContent ?? '') : null;
      if (text === last) return;
      last = text;
      const entry = { text, at: Date.now(), paintedAt: null };
      seen.push(entry);
      requestAnimationFrame(() => {
        entry.paintedAt = Date.now();
      });
    };
    new MutationObserver(read).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    read();
  }, title);
}

const afters = [];
let env;
let failed = false;
try {
  env = await startEnvironment({ after: (fn) => afters.push(fn) });
  const service = { origin: env.service.origin, ca: (await import('node:fs')).readFileSync(env.service.caFile) };
  const classroom = await env.computer('classroom');
  const teacher = await env.computer('teacher');
  const klass = await createClass(classroom);
  const teacherRecord = newTeacher();
  await registerAndJoin(teacher, teacherRecord, klass);

  // The reference class: made here, its device token kept here, so the same bytes can be fetched alone.
  const reference = await request(service, 'POST', '/v1/classrooms', {
    json: { className: '测速参照班', joinPassword: CLASS.joinPassword, adminPassword: CLASS.adminPassword, deviceId: crypto.randomUUID() },
  });
  assert.equal(reference.status, 201, `reference class: ${JSON.stringify(reference.body)}`);
  const joined = await teacher.page.evaluate(
    async ({ number, password, subject }) => {
      const { settle } = window.vellora;
      return settle(window.journey.rt.api.joinClass({ classNumber: number, joinPassword: password, subject }, crypto.randomUUID()));
    },
    { number: reference.body.class.number, password: CLASS.joinPassword, subject: teacherRecord.defaultSubject },
  );
  assert.ok(joined.ok, `join the reference class: ${JSON.stringify(joined.failure)}`);

  await env.openApp(classroom);
  await classroom.page.getByRole('tablist', { name: '课件范围' }).waitFor({ timeout: 30_000 });
  await classroom.page.locator('.connection-chip', { hasText: '已连接' }).waitFor({ timeout: 30_000 });

  const rounds = [];
  for (let round = 1; round <= ROUNDS; round += 1) {
    const title = `测速课件${round}-${crypto.randomBytes(2).toString('hex')}`;
    const bytes = coursewareBytes(title, MEGABYTES);
    await watchCard(classroom.page, title);
    const since = (await env.requests(0)).last;
    const upload = await teacher.page.evaluate(
      async ({ base64, fields, classIds }) => {
        const { settle } = window.vellora;
        return settle(
          (async () => {
            const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
            const form = { file: new File([data], fields.fileName), title: fields.title, subject: fields.subject, lessonDate: fields.lessonDate, classIds };
            await window.journey.rt.api.uploadCourseware(form, { idempotencyKey: crypto.randomUUID() });
            return Date.now();
          })(),
        );
      },
      {
        base64: bytes.toString('base64'),
        fields: { title, subject: '数学', lessonDate: todayInShanghai(), fileName: `${title}.pptx` },
        classIds: [klass.id, reference.body.class.id],
      },
    );
    assert.ok(upload.ok, `upload: ${JSON.stringify(upload.failure)}`);
    const uploaded = upload.value;

    const until = Date.now() + ROUND_DEADLINE_MS;
    let card;
    for (;;) {
      card = await classroom.page.evaluate(() => window.__benchCard);
      const done = card.find((entry) => entry.text === '已下载' && entry.paintedAt);
      if (done) break;
      if (Date.now() > until) throw new Error(`round ${round}: no "已下载" within ${ROUND_DEADLINE_MS} ms; seen ${JSON.stringify(card)}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }

    // The same bytes alone over the same link: the reference class's copy, fetched to nowhere.
    const listed = await request(service, 'GET', '/v1/classroom/sync', { token: reference.body.token });
    const publication = (listed.body.snapshot?.courseware ?? listed.body.courseware ?? listed.body.changes?.courseware ?? []).find(
      (item) => item.title === title,
    );
    assert.ok(publication, `the reference class lists ${title}: ${JSON.stringify(listed.body).slice(0, 400)}`);
    const transfer = await request(service, 'GET', `/v1/classroom/publications/${publication.id ?? publication.publicationId}/download`, {
      token: reference.body.token,
      discard: true,
    });
    assert.equal(transfer.status, 200);
    assert.equal(transfer.bytes, bytes.length);

    const log = (await env.requests(since)).requests.map((r) => ({ ...r, at: Date.parse(r.at) }));
    // In the log, the classroom's requests come first: this script's own ones follow "已下载".
    const after = log.filter((r) => r.at >= uploaded);
    const syncAt = after.find((r) => r.method === 'GET' && r.path.startsWith('/v1/classroom/sync'))?.at;
    const downloadAt = after.find((r) => r.method === 'GET' && /\/v1\/classroom\/publications\/[^/]+\/download$/.test(r.path))?.at;
    const stateAt = (prefix) => card.find((entry) => entry.text?.startsWith(prefix))?.at;
    const shown = card.find((entry) => entry.text === '已下载');
    const cardAt = card.find((entry) => entry.text !== null)?.at;
    const verifyingAt = stateAt('正在校验') ?? shown.at;
    rounds.push({
      readyMs: shown.paintedAt - uploaded,
      transferMs: transfer.ms,
      parts: {
        'long poll waking (upload done to the sync request)': syncAt - uploaded,
        'sync (to the card drawn)': cardAt - syncAt,
        'queue start (to the download request)': downloadAt - cardAt,
        'transfer (to "正在校验")': verifyingAt - downloadAt,
        'verification and commit (to "已下载" in the page)': shown.at - verifyingAt,
        'page update (to the frame painted)': shown.paintedAt - shown.at,
      },
      states: card.map((entry) => `${entry.text ?? '(none)'}@${entry.at - uploaded}`).join(' '),
    });
    console.log(`  round ${round}: ready ${rounds.at(-1).readyMs} ms, transfer alone ${transfer.ms.toFixed(0)} ms; ${rounds.at(-1).states}`);
  }

  const ready = rounds.map((r) => r.readyMs);
  const transfer = rounds.map((r) => r.transferMs);
  const over = rounds.map((r) => r.readyMs - r.transferMs);
  console.log(`published to ready, ${MEGABYTES} MB, ${ROUNDS} rounds (min / median):`);
  console.log(`  upload done to "已下载" painted  ${Math.min(...ready)} ms / ${median(ready)} ms`);
  console.log(`  the file's transfer alone        ${Math.min(...transfer).toFixed(0)} ms / ${median(transfer).toFixed(0)} ms`);
  const met = median(over) <= TARGET_MS;
  console.log(`  ready less transfer              ${Math.min(...over).toFixed(0)} ms / ${median(over).toFixed(0)} ms (target <= ${TARGET_MS} ms): ${met ? 'met' : 'NOT met'}`);
  console.log('  where the time goes (median ms):');
  for (const part of Object.keys(rounds[0].parts)) {
    console.log(`    ${String(median(rounds.map((r) => r.parts[part]))).padStart(6)}  ${part}`);
  }
  if (!met) process.exitCode = 1;
} catch (error) {
  failed = true;
  console.error(error);
  if (env) console.error(env.diagnostics());
} finally {
  for (const after of afters.reverse()) await after().catch(() => {});
  if (failed) process.exitCode = 1;
}
