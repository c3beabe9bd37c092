// Start to a library a person can read: from exec to the first painted frame of the classroom library with
// 2,000 cached items, for the program (a build pointed at the local class service) and for a bare WebKitGTK
// window painting the same built page with the same items from recorded answers. Min and median of
// interleaved rounds, the ratio of the medians against the target (<= 1.15), and where the time goes.
//
// What the rounds start from, made once: the local class service with one class holding 2,000 publications
// (lesson dates over 30 days), the classroom's device token in the keyring of this D-Bus session (the
// session outlives every round), and one computer's folders as a previous run of the program left them:
// every publication downloaded into its cache by the native side, then the program run once until its
// window settled. Then the program's settled window is the reference
// picture, and the bare window records the native side's answers (through the headless command driver over
// the same folders) until it draws the same library. A round's first painted frame of the library is the
// first picture whose first rows of cards equal the reference's (bench/library_frame_runner.cpp).
//
//   node bench/library_frame.mjs --build DIR [--runs N] [--items N] [--keep]
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const BENCH_DIR = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(BENCH_DIR, '..');
const require = createRequire(import.meta.url);
const support = require(path.join(REPO, 'tools', 'class-service', 'support', 'service.js'));
const { buildPptx } = require(path.join(REPO, 'tools', 'class-service', 'lib', 'pptx.js'));

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const BUILD = path.resolve(option('--build', 'build-library-frame'));
const RUNS = Math.max(5, Number(option('--runs', 5)) || 5);
const ITEMS = Math.max(1, Number(option('--items', 2000)) || 2000);
const KEEP = process.argv.includes('--keep');
const TARGET = 1.15;
const APP_ID = 'cn.vellora.desktop';
// The first row of cards at the window's default size (1366x850), from the thumbnails to the buttons.
const BAND = [260, 510];
const SUBJECTS = ['数学', '语文', '英语', '物理', '化学', '生物', '历史', '地理'];

const program = path.join(BUILD, 'src', 'lib', 'vellora');
const driver = path.join(BUILD, 'tools', 'vellora-cmd', 'vellora-cmd');
const runner = path.join(BUILD, 'bench', 'library_frame_runner');
const bare = path.join(BUILD, 'bench', 'library_frame_bare');
const trace = path.join(BUILD, 'bench', 'startup_trace.so');
const page = path.join(BUILD, 'web-dist');
const shim = path.join(REPO, 'src', 'shell', 'bridge_shim.js');
const tlsDir = path.join(BUILD, 'library-frame-service');
const cache = fs.readFileSync(path.join(BUILD, 'CMakeCache.txt'), 'utf8');
const origin = /^VELLORA_API_ORIGIN:STRING=(.*)$/m.exec(cache)?.[1];
const port = Number(new URL(origin).port);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const least = (values) => Math.min(...values);
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const localDate = (daysBefore) => {
  const d = new Date(Date.now() - daysBefore * 86_400_000);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

/** One start through the runner; resolves with its JSON line. */
function start(home, command, { reference, settle, traced, save } = {}) {
  const args = ['--home', home];
  if (settle) args.push('--settle', settle);
  else args.push('--reference', reference, '--band', String(BAND[0]), String(BAND[1]));
  if (traced) args.push('--trace', trace);
  if (save) args.push('--save', save);
  return new Promise((resolve, reject) => {
    execFile(runner, [...args, '--', ...command], { timeout: 150_000, maxBuffer: 1 << 20 }, (error, stdout, stderr) => {
      const line = stdout.trim().split('\n').pop();
      let result = null;
      try {
        result = JSON.parse(line);
      } catch {
        // reported below
      }
      if (!result?.ok) {
        const output = fs.existsSync(path.join(home, 'runner-stderr.txt')) ? fs.readFileSync(path.join(home, 'runner-stderr.txt'), 'utf8') : '';
        reject(new Error(`${command[0]}: no library drawn (${error?.message ?? ''} ${stderr} ${line})\n${output.slice(-3000)}`));
      } else resolve(result);
    });
  });
}

/** The classroom's class on the service: a teacher who joined it and `ITEMS` publications over 30 days. */
async function seed(service) {
  const made = await support.classWithTeacher(service);
  let next = 0;
  const one = async () => {
    for (let i = next++; i < ITEMS; i = next++) {
      const title = `第${i + 1}课 ${SUBJECTS[i % SUBJECTS.length]}练习`;
      const fields = { title, subject: SUBJECTS[i % SUBJECTS.length], lessonDate: localDate(i % 30), classIds: JSON.stringify([made.klass.id]) };
      const form = support.multipart(fields, { name: `lesson-${i + 1}.pptx`, data: buildPptx({ title }) });
      const answer = await service.api('POST', '/teacher/courseware', {
        token: made.access,
        key: crypto.randomUUID(),
        raw: form.raw,
        headers: { 'content-type': form.contentType },
      });
      assert.equal(answer.status, 201, `upload ${i + 1}: ${answer.status} ${answer.raw}`);
    }
  };
  await Promise.all(Array.from({ length: 8 }, one));
  return made;
}

function storeDeviceToken(token) {
  execFileSync('secret-tool', ['store', `--label=classroom-device-token.${APP_ID}`, 'service', APP_ID, 'account', 'classroom-device-token'], {
    input: token,
    timeout: 30_000,
  });
}

function folderEnv(home) {
  return {
    ...process.env,
    HOME: path.join(home, 'home'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_RUNTIME_DIR: path.join(home, 'runtime'),
  };
}

const cachedEntries = (home) => {
  try {
    return Object.keys(JSON.parse(fs.readFileSync(path.join(home, 'data', APP_ID, 'courseware', 'index.json'), 'utf8')).entries ?? {}).length;
  } catch {
    return 0;
  }
};

/**
 * The cache as the classroom's downloads leave it: every publication downloaded by the real native side
 * (the headless command driver over the computer's folders), many at once, which takes a fraction of the
 * time the page's queue takes one after another.
 */
async function fillCache(home, service, deviceToken) {
  const synced = await service.api('GET', '/classroom/sync', { token: deviceToken });
  assert.equal(synced.status, 200, `sync: ${synced.status} ${synced.raw}`);
  const items = synced.body.snapshot.courseware;
  assert.equal(items.length, ITEMS);
  const child = spawn(driver, ['--api-origin', origin, '--ca-file', path.join(stateDir, 'ca.pem')], {
    env: folderEnv(home),
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const waiting = new Map();
  let buffered = '';
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    for (let at; (at = buffered.indexOf('\n')) >= 0; ) {
      const line = JSON.parse(buffered.slice(0, at));
      buffered = buffered.slice(at + 1);
      if (line.id !== undefined) waiting.get(line.id)?.(line);
    }
  });
  let next = 0;
  const one = async () => {
    for (let i = next++; i < items.length; i = next++) {
      const { id, version } = items[i];
      const request = { publicationId: id, versionId: version.id, originalName: version.originalName, sha256: version.sha256, sizeBytes: version.sizeBytes };
      const answer = await new Promise((resolve) => {
        waiting.set(i + 1, resolve);
        child.stdin.write(`${JSON.stringify({ id: i + 1, name: 'download_courseware', args: { request } })}\n`);
      });
      assert.ok(answer.ok, `download ${i + 1}: ${answer.error}`);
    }
  };
  await Promise.all(Array.from({ length: 16 }, one));
  child.stdin.end();
  await new Promise((resolve) => child.once('exit', resolve));
  assert.equal(cachedEntries(home), ITEMS);
}

/** ms from exec of the first step whose name starts with `prefix` (null when none). */
const stepAt = (result, prefix) => result.steps.find(([, name]) => name.startsWith(prefix))?.[0] ?? null;

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-library-frame-'));
const home = path.join(root, 'computer');
for (const sub of ['home', 'data', 'config', 'cache', 'runtime']) fs.mkdirSync(path.join(home, sub), { recursive: true });
fs.chmodSync(path.join(home, 'runtime'), 0o700);
const stateDir = path.join(root, 'service');
fs.mkdirSync(stateDir);
for (const name of ['ca.pem', 'ca-key.pem', 'server.pem', 'server-key.pem']) fs.copyFileSync(path.join(tlsDir, name), path.join(stateDir, name));
let service;
let failed = false;
try {
  service = await support.spawnService({ stateDir, args: ['--port', String(port)], controls: true, startTimeoutMs: 60_000 });
  const seeded = Date.now();
  const made = await seed(service);
  console.log(`library frame: ${ITEMS} publications on the service in ${((Date.now() - seeded) / 1000).toFixed(1)} s`);
  storeDeviceToken(made.device);
  const cached = Date.now();
  await fillCache(home, service, made.device);
  console.log(`  the classroom's cache holds them, downloaded in ${((Date.now() - cached) / 1000).toFixed(1)} s`);

  const reference = path.join(root, 'reference.ppm');
  const answers = path.join(root, 'answers.jsonl');
  // The previous run: the program until its window settles (it reports the cached versions, keeps its
  // web storage). The next start's settled window is the reference.
  await start(home, [program], { settle: reference });
  await start(home, [program], { settle: reference });
  // Recorded until the bare window draws the library as the program does (its first row of cards).
  await start(home, [bare, page, shim, '--record', answers, '--', driver, '--api-origin', origin, '--ca-file', path.join(stateDir, 'ca.pem')], {
    reference,
  });
  const recorded = fs.readFileSync(answers, 'utf8').trim().split('\n').map((line) => JSON.parse(line).key);

  const sandboxed = (() => {
    try {
      execFileSync('/usr/bin/bwrap', ['--ro-bind', '/', '/', '--unshare-user-try', '--unshare-pid', '--die-with-parent', '--', '/bin/true'], { stdio: 'ignore' });
      return true;
    } catch {
      return false;
    }
  })();
  const subjects = [
    { label: `vellora, ${ITEMS.toLocaleString('en-US')} cached`, command: [program], traced: true, results: [] },
    {
      label: `bare window, recorded answers${sandboxed ? ', sandboxed' : ''}`,
      command: [bare, page, shim, '--replay', answers, ...(sandboxed ? ['--sandbox'] : [])],
      traced: false,
      results: [],
    },
  ];
  // One warm-up each (file cache), then interleaved rounds, each starting with the next subject.
  for (const s of subjects) await start(home, s.command, { reference, traced: s.traced });
  let since = (await service.control('GET', '/requests?since=0')).body.last;
  for (let round = 0; round < RUNS; round += 1) {
    for (let k = 0; k < subjects.length; k += 1) {
      const s = subjects[(round + k) % subjects.length];
      const result = await start(home, s.command, { reference, traced: s.traced, save: KEEP ? path.join(root, `${round}-${k}.ppm`) : undefined });
      if (s === subjects[0]) {
        // The program's first data: when the service saw its first sync request of this start.
        const log = (await service.control('GET', `/requests?since=${since}`)).body;
        since = log.last;
        const sync = log.requests.find((r) => r.method === 'GET' && r.path.startsWith('/v1/classroom/sync'));
        result.askedAt = sync ? Date.parse(sync.at) - result.startWallMs : null;
        result.dataAt = null;
      } else {
        result.askedAt = stepAt(result, 'asked: classroom_api_request GET /classroom/sync');
        // The first answer of each: the page lists the cache again after the sync.
        result.dataAt = Math.max(stepAt(result, 'answered: classroom_api_request GET /classroom/sync'), stepAt(result, 'answered: list_courseware_cache'));
      }
      s.results.push(result);
    }
  }

  console.log(`exec to the first painted frame of the library (${ITEMS} cached items), ${RUNS} interleaved rounds each (min / median, ms):`);
  for (const s of subjects) {
    const mapped = s.results.map((r) => r.mapped);
    const painted = s.results.map((r) => r.painted);
    console.log(`  ${s.label.padEnd(42)} window ${least(mapped).toFixed(0).padStart(5)} / ${median(mapped).toFixed(0).padStart(5)}   library ${least(painted).toFixed(0).padStart(5)} / ${median(painted).toFixed(0).padStart(5)}`);
  }
  const ratio = median(subjects[0].results.map((r) => r.painted)) / median(subjects[1].results.map((r) => r.painted));
  const met = ratio <= TARGET;
  console.log(`  vellora / bare window (medians): ${ratio.toFixed(3)} (target <= ${TARGET}): ${met ? 'met' : 'NOT met'}`);
  console.log('  where the time goes (median ms, each from the step before):');
  const parts = [
    ['launcher (exec to the page asked for)', () => 0, (r) => stepAt(r, 'page: load asked for')],
    ['web process (to the page committed)', (r) => stepAt(r, 'page: load asked for'), (r) => stepAt(r, 'page: committed')],
    ['script load and parse (to the first command answered)', (r) => stepAt(r, 'page: committed'), (r) => stepAt(r, r.steps.some(([, n]) => n.startsWith('first command')) ? 'first command' : 'answered:')],
    ['first data asked (to the sync request)', (r) => stepAt(r, r.steps.some(([, n]) => n.startsWith('first command')) ? 'first command' : 'answered:'), (r) => r.askedAt],
    ['first data answered (to the sync and cache answers given)', (r) => r.askedAt, (r) => r.dataAt],
    ['first paint (to the library drawn)', (r) => r.dataAt ?? r.askedAt, (r) => r.painted],
  ];
  console.log(`    ${''.padEnd(56)}${subjects.map((s) => s.label.split(',')[0].padStart(14)).join('')}`);
  for (const [name, from, to] of parts) {
    const cells = subjects.map((s) => {
      const values = s.results.map((r) => (to(r) ?? NaN) - (from(r) ?? NaN)).filter(Number.isFinite);
      return (values.length ? median(values).toFixed(0) : '-').padStart(14);
    });
    console.log(`    ${name.padEnd(56)}${cells.join('')}`);
  }
  // The part of the program's first data that the bare window does not have: the service making its answer.
  const alone = [];
  for (let i = 0; i < RUNS; i += 1) {
    const began = performance.now();
    const answer = await service.api('GET', '/classroom/sync', { token: made.device });
    assert.equal(answer.status, 200);
    alone.push(performance.now() - began);
  }
  console.log(`    the service's sync answer alone (${ITEMS} items, HTTPS on loopback): ${least(alone).toFixed(0)} / ${median(alone).toFixed(0)} ms`);
  console.log("  (the program's sync request is when the service saw it, and its first paint counts from there, the");
  console.log("   service's answer and the native request included; the bare window's answers are the recorded ones:");
  console.log(`   ${[...new Set(recorded)].join(', ')})`);
  if (!met) process.exitCode = 1;
} catch (error) {
  failed = true;
  console.error(error);
  if (service) console.error(service.stderr().slice(-3000));
} finally {
  await service?.stop();
  if (KEEP || failed) console.error(`library frame: folders kept in ${root}`);
  else fs.rmSync(root, { recursive: true, force: true });
  if (failed) process.exitCode = 1;
}
