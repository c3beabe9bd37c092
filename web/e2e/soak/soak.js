#!/usr/bin/env node
// A classroom's day in the real program (scripts/soak): the program runs unattended as the classroom
// computer against the local class service while a teacher works through the service's API, with the
// service failing, slow and restarted, and the classroom program killed mid-download and started again.
// At the end it checks what the classroom, the service and the teacher's view say, and the disk; prints the
// figures; exits 1 with the list of failed checks.
//
//   node e2e/soak/soak.js --minutes N --build-dir DIR
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

import { REPO_DIR } from '../lib/paths.js';
import { delay, startDisplay } from '../real/lib/host.js';
import { filesBelow, loopbackSocketInode, startComputer } from './computer.js';
import {
  classroomRequests,
  mergePeriods,
  outageRates,
  pathOf,
  ratePerMinute,
  teacherProgramRequests,
} from './figures.js';
import { DEVICE_PREFIX, multipart, startSoakService } from './service.js';

const require = createRequire(import.meta.url);
const { buildPptx } = require(path.join(REPO_DIR, 'tools', 'class-service', 'lib', 'pptx.js'));

// The teacher's requests the soak itself sends carry this, so the teacher program's own can be told apart.
const SOAK_MARK = { 'x-soak': 'teacher-api' };
const LIMITS = {
  outagePerMinute: 30,
  outagePeak: 40,
  idlePerMinute: 4,
  averagedOutageMinutes: 5,
  quickAnswerPerMinute: 30,
};
// How the teacher's screen shows each receipt status of the service.
const BADGES = {
  downloaded: '已下载',
  downloading: '正在下载',
  queued: '等待下载',
  verifying: '正在校验',
  failed: '下载失败',
  offline: '离线等待',
  paused: '已暂停',
};
const KIB = 1024;
const MIB = 1024 * 1024;

// ---- options and the build -------------------------------------------------------------------------------

function options(argv) {
  const opts = { minutes: 30, buildDir: path.join(REPO_DIR, 'build-soak') };
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--minutes') opts.minutes = Number(argv[++i]);
    else if (argv[i] === '--build-dir') opts.buildDir = path.resolve(argv[++i]);
    else throw new Error(`unknown option ${argv[i]}`);
  }
  if (!(opts.minutes > 0)) throw new Error('--minutes must be a positive number');
  return opts;
}

function buildSettings(buildDir) {
  const cache = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  const origin = /^VELLORA_API_ORIGIN:STRING=(.*)$/m.exec(cache)?.[1];
  if (!origin) throw new Error(`${buildDir} names no API origin`);
  return {
    automation: /^VELLORA_AUTOMATION:BOOL=ON$/m.test(cache),
    port: Number(new URL(origin).port),
    program: path.join(buildDir, 'src', 'lib', 'vellora'),
  };
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const uuid = () => crypto.randomUUID();
const today = () => new Date(Date.now() + 8 * 3600_000).toISOString().slice(0, 10);
const stamp = (t0) => `${((Date.now() - t0) / 1000).toFixed(0).padStart(5)} s`;
const mib = (kib) => (kib == null ? 'n/a' : `${(kib / 1024).toFixed(1)} MiB`);

/** Polls until `probe` gives a truthy value or `ms` pass; resolves with the value or null. */
async function until(probe, ms, everyMs = 1000) {
  const deadline = Date.now() + ms;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch {
      // tried again
    }
    if (Date.now() > deadline) return null;
    await delay(everyMs);
  }
}

// ---- the soak --------------------------------------------------------------------------------------------

async function soak(opts) {
  const t0 = Date.now();
  const settings = buildSettings(opts.buildDir);
  const outDir = path.resolve(process.env.VELLORA_SOAK_OUTPUT || path.join(opts.buildDir, 'soak-output'));
  fs.mkdirSync(outDir, { recursive: true });
  const failures = [];
  const notes = [];
  const say = (text) => console.log(`[${stamp(t0)}] ${text}`);
  const cleanups = [];
  say(
    `soak of ${opts.minutes} min, ${settings.automation ? 'automation' : 'normal'} build ${opts.buildDir}, service port ${settings.port}`,
  );

  const svc = await startSoakService({ tlsDir: path.join(opts.buildDir, 'real-service'), port: settings.port });
  cleanups.push(async () => {
    await svc.stop();
    svc.remove();
  });
  const display = await startDisplay();
  cleanups.push(() => display.stop());
  let classroom = null;
  let teacherPc = null;

  try {
    // The teacher's side: every request tried again while the service is away (the same idempotency key).
    const api = async (method, p, init = {}, okStatuses = [200, 201, 204]) => {
      const key = init.key ?? (method === 'GET' ? undefined : uuid());
      let last = null;
      for (let i = 0; i < 60; i += 1) {
        if (svc.isUp()) {
          try {
            last = await svc.api(method, p, { ...init, key, headers: { ...SOAK_MARK, ...(init.headers ?? {}) } });
            if (okStatuses.includes(last.status)) return last;
            if (last.status < 500) break;
          } catch (error) {
            last = { status: 0, raw: error.message };
          }
        }
        await delay(2000);
      }
      throw new Error(`${method} ${p}: ${last?.status} ${last?.raw}`);
    };

    // ---- the class, its teacher and the classroom program ----
    const created = await api('POST', '/classrooms', {
      body: { deviceId: uuid(), className: '三年级二班', joinPassword: 'join2026', adminPassword: 'admin2026x' },
    });
    const klass = created.body.class;
    const teacherNumber = `t_${crypto.randomBytes(3).toString('hex')}`;
    const registered = await api('POST', '/auth/register', {
      body: {
        teacherNumber,
        password: 'lesson2026',
        displayName: '王老师',
        defaultSubject: '数学',
        deviceId: uuid(),
        deviceName: 'PC',
        platform: 'windows',
      },
    });
    let access = registered.body.session.accessToken;
    let refresh = registered.body.session.refreshToken;
    await api('POST', '/teacher/classes/join', {
      token: access,
      body: { classNumber: klass.number, joinPassword: 'join2026', subject: '数学' },
    });
    // The access token lives 15 minutes: renewed before each teacher step once it is older than 10.
    let accessAt = Date.now();
    const token = async () => {
      if (Date.now() - accessAt > 10 * 60_000) {
        const renewed = await api('POST', '/auth/refresh', { body: { refreshToken: refresh } });
        access = renewed.body.session?.accessToken ?? renewed.body.accessToken;
        refresh = renewed.body.session?.refreshToken ?? renewed.body.refreshToken;
        accessAt = Date.now();
      }
      return access;
    };

    // The teacher's own computer, signed in on a device of its own (its session is not the soak's).
    const signedIn = await api('POST', '/auth/password/login', {
      body: { teacherNumber, password: 'lesson2026', deviceId: uuid(), deviceName: '教师电脑', platform: 'windows' },
    });
    const common = { program: settings.program, automation: settings.automation, display: display.display };
    classroom = await startComputer({
      name: 'classroom',
      ...common,
      secrets: { 'classroom-device-token': created.body.token },
    });
    cleanups.unshift(() => classroom.stop());
    teacherPc = await startComputer({
      name: 'teacher',
      ...common,
      secrets: { 'teacher-refresh-token': signedIn.body.session.refreshToken },
    });
    cleanups.unshift(() => teacherPc.stop());
    await classroom.start();
    await teacherPc.start();
    const booted = await until(async () => {
      await svc.collect();
      return (
        classroomRequests(svc.log, DEVICE_PREFIX).some((r) => pathOf(r).startsWith('/v1/classroom/')) &&
        teacherProgramRequests(svc.log, DEVICE_PREFIX).some((r) => pathOf(r).startsWith('/v1/teacher/'))
      );
    }, 60_000);
    if (!booted)
      throw new Error(
        `the programs did not both reach the service within 60 s\n${classroom.output()}\n${teacherPc.output()}`,
      );
    say(
      `classroom program (pid ${classroom.run.pid}) and teacher program (pid ${teacherPc.run.pid}) running${settings.automation ? ', WebDriver attached' : ''}`,
    );
    const computers = { classroom, teacher: teacherPc };
    const ownerOf = (port) => {
      const inode = loopbackSocketInode(port);
      if (!inode) return 'unknown';
      return Object.keys(computers).find((name) => computers[name].holds(inode)) ?? 'other';
    };

    // ---- what runs all along: the request log, memory, unplanned exits, the screen ----
    let stopping = false;
    const memory = [];
    const crashes = [];
    const webProcessEnds = [];
    const background = [];
    const every = (ms, fn) => {
      background.push(
        (async () => {
          while (!stopping) {
            await fn().catch(() => {});
            await delay(ms);
          }
        })(),
      );
    };
    every(3000, () => svc.collect());
    const watch = async (name, computer) => {
      if (computer.restarting) return;
      const run = computer.run;
      if (run.end && !run.planned) {
        const own =
          name === 'classroom'
            ? classroomRequests(svc.log, DEVICE_PREFIX)
            : teacherProgramRequests(svc.log, DEVICE_PREFIX);
        const before = own.filter((r) => r.t <= run.end.at).slice(-3);
        crashes.push({
          computer: name,
          at: run.end.at - t0,
          pid: run.pid,
          code: run.end.code,
          signal: run.end.signal,
          lastRequests: before.map((r) => `${r.at.slice(11, 23)} ${r.method} ${r.path}`),
          output: run.child.output().slice(-3000),
          core: computer.keepCore(run),
        });
        say(`the ${name} program ended unplanned (code ${run.end.code}, signal ${run.end.signal}); started again`);
        computer.restarting = true;
        try {
          if (crashes.length <= 6) await computer.start();
        } finally {
          computer.restarting = false;
        }
        return;
      }
      if (run.end) return;
      // A web process that ends while its program runs on (the same run) is a crash of its own.
      const now = computer.webProcesses();
      if (computer.watched?.run === run) {
        for (const pid of computer.watched.pids)
          if (!now.includes(pid)) webProcessEnds.push({ computer: name, at: Date.now() - t0, pid });
      }
      computer.watched = { run, pids: now };
    };
    // The page's JS heap where the web view offers a figure for it (performance.memory); which of the
    // platform's memory interfaces the page has is asked once and kept in the report.
    let heapApi = null;
    const jsHeap = async (computer) => {
      if (!computer.session || !heapApi?.memory) return null;
      return computer.session
        .executeScript('return performance.memory ? performance.memory.usedJSHeapSize : null;')
        .catch(() => null);
    };
    if (settings.automation) {
      heapApi = await classroom.session
        .executeScript(
          `return { memory: typeof performance.memory === 'object' && performance.memory !== null, measureUserAgentSpecificMemory: typeof performance.measureUserAgentSpecificMemory === 'function', userAgent: navigator.userAgent };`,
        )
        .catch(() => null);
    }
    every(5000, async () => {
      await watch('classroom', classroom);
      await watch('teacher', teacherPc);
      const m = { classroom: classroom.memory(), teacher: teacherPc.memory() };
      if (m.classroom) {
        if (heapApi?.memory) {
          m.classroom.jsHeap = await jsHeap(classroom);
          if (m.teacher) m.teacher.jsHeap = await jsHeap(teacherPc);
        }
        memory.push({ t: Date.now() - t0, ...m });
      }
    });

    // Calls on the classroom's screen: how often each call's banner appeared.
    const episodes = new Map();
    let shown = null;
    let screenReads = 0;
    if (settings.automation) {
      every(1000, async () => {
        if (!classroom.session) return;
        const banner = await classroom.session.executeScript(
          `const b = document.querySelector('.incoming-call .incoming-call-content'); return b ? b.textContent : null;`,
        );
        screenReads += 1;
        if (banner !== shown && banner) episodes.set(banner, (episodes.get(banner) ?? 0) + 1);
        shown = banner;
      });
    }

    // ---- the teacher's work ----
    const pubs = new Map();
    let seq = 0;
    const upload = async (p, { title, bytes }) => {
      const form = multipart(
        { title, subject: '数学', lessonDate: today(), classIds: JSON.stringify([klass.id]) },
        { name: `${title}.pptx`, data: bytes },
      );
      return api('POST', p, { token: await token(), raw: form.raw, headers: { 'content-type': form.contentType } });
    };
    const bytesOf = (size) => (size === 0 ? buildPptx({ title: `课件${seq}` }) : crypto.randomBytes(size));
    const publish = async (size, extra = {}) => {
      seq += 1;
      const title = `${String(seq).padStart(2, '0')} ${extra.label ?? '课件'}`;
      const bytes = bytesOf(size);
      const answer = await upload('/teacher/courseware', { title, bytes });
      const pub = answer.body.publications[0];
      const record = {
        id: pub.id,
        coursewareId: answer.body.courseware.id,
        versionId: pub.version.id,
        title,
        size: bytes.length,
        sha256: sha256(bytes),
        versions: 1,
        withdrawn: false,
        ...extra,
      };
      pubs.set(pub.id, record);
      say(`published "${title}" (${(bytes.length / KIB).toFixed(0)} KiB)`);
      return record;
    };
    const newVersion = async (record, size) => {
      if (!record) return;
      const bytes = bytesOf(size);
      const answer = await upload(`/teacher/courseware/${record.coursewareId}/versions`, {
        title: record.title,
        bytes,
      });
      const pub = answer.body.publications.find((p) => p.id === record.id) ?? answer.body.publications[0];
      Object.assign(record, {
        versionId: pub.version.id,
        sha256: sha256(bytes),
        size: bytes.length,
        versions: record.versions + 1,
      });
      say(`new version ${record.versions} of "${record.title}"`);
    };
    const withdraw = async (record) => {
      if (!record) return;
      await api('DELETE', `/teacher/classes/${klass.id}/courseware/${record.coursewareId}`, { token: await token() });
      record.withdrawn = true;
      say(`withdrew "${record.title}"`);
    };
    let rosterEdits = 0;
    const editRoster = async (add) => {
      const current = (await api('GET', `/teacher/classes/${klass.id}/roster`, { token: await token() })).body.roster;
      const students = current.students.map(({ id, name, number, group }) => ({ id, name, number, group }));
      for (let i = 0; i < add; i += 1)
        students.push({
          name: `学生${students.length + 1}`,
          number: String(students.length + 1).padStart(2, '0'),
          group: '',
        });
      await api('PUT', `/teacher/classes/${klass.id}/roster`, {
        token: await token(),
        body: { expectedRevision: current.revision, students, label: `名单修改 ${rosterEdits + 1}` },
      });
      rosterEdits += 1;
      say(`roster edit ${rosterEdits}: ${students.length} students`);
    };

    // Outages of the classroom's part of the service: [{kind, from, to}]
    const outages = [];
    const faultWindow = async (kind, def, ms) => {
      const ids = await svc.fault({ path: '/classroom/**', times: 0, ...def });
      const w = { kind, from: Date.now(), to: null };
      outages.push(w);
      say(`outage: ${kind} for ${ms / 1000} s`);
      await delay(ms);
      await svc.clearFault(ids);
      w.to = Date.now();
    };
    const restartService = async (ms) => {
      say(`the service stops for ${ms / 1000} s`);
      await svc.restart(ms, ownerOf);
      say('the service is back');
    };

    // Calls one after another, each ended its own way once the classroom shows it.
    const calls = [];
    let callsPaused = false;
    let callsOpen = false;
    const ENDINGS = ['arrive', 'cancel', 'expire', 'arrive-long'];
    const serviceCall = async (id) => (await svc.state()).calls.find((c) => c.id === id);
    const deliveryOf = (c) => c?.deliveries?.[0] ?? c?.delivery ?? {};
    background.push(
      (async () => {
        await delay(5000);
        for (let k = 0; !stopping;) {
          if (callsPaused) {
            await delay(1000);
            continue;
          }
          const roster = (
            await api('GET', `/teacher/classes/${klass.id}/roster`, { token: await token() }).catch(() => null)
          )?.body.roster;
          const students = roster?.students.filter((s) => s.active) ?? [];
          if (students.length === 0) {
            await delay(2000);
            continue;
          }
          const ending = ENDINGS[k % ENDINGS.length];
          // A call left to expire lives one minute: made while the classroom cannot reach the service, it
          // may expire before the classroom could see it. It waits for a quiet moment (bounded).
          if (ending === 'expire') await until(() => svc.isUp() && outages.every((w) => w.to !== null), 120_000, 1000);
          const student = students[k % students.length];
          k += 1;
          const content = `请${student.name}同学到二楼数学办公室找王老师。（第${k}次）`;
          callsOpen = true;
          try {
            const answer = await api('POST', `/teacher/classes/${klass.id}/calls`, {
              token: await token(),
              key: uuid(),
              body: {
                studentIds: [student.id],
                content,
                location: '二楼数学办公室',
                speechRequested: k % 2 === 1,
                expiresMinutes: ending === 'expire' ? 1 : 10,
              },
            });
            const call = { id: answer.body.call.id, content, ending, createdAt: Date.now(), displayedAt: null };
            calls.push(call);
            say(`call ${k} (${ending})`);
            const displayed = await until(
              async () => deliveryOf(await serviceCall(call.id)).displayedAt,
              180_000,
              1000,
            );
            if (!displayed) {
              call.neverDisplayed = true;
              await api('POST', `/teacher/calls/${call.id}/cancel`, { token: await token() }, [200, 409]).catch(
                () => {},
              );
              continue;
            }
            call.displayedAt = Date.now();
            if (ending === 'expire') {
              await delay(Math.max(0, call.createdAt + 65_000 - Date.now()));
            } else {
              await delay(ending === 'arrive-long' ? 70_000 : 8000);
              await api('POST', `/teacher/calls/${call.id}/${ending === 'cancel' ? 'cancel' : 'arrive'}`, {
                token: await token(),
              });
            }
          } finally {
            callsOpen = false;
          }
          await delay(4000);
        }
      })().catch((error) => failures.push(`the teacher's calls stopped: ${error.message}`)),
    );

    // The download still under way when the classroom program is killed, and its start again.
    const killMidDownload = async () => {
      callsPaused = true;
      await until(() => !callsOpen, 90_000);
      const slow = await svc.fault({ path: '/classroom/publications/*/download', bytesPerSecond: 1_500_000, times: 0 });
      const record = await publish(12 * MIB, { label: '中断后继续' });
      const part = await until(
        () => {
          const found = filesBelow(classroom.dataDir).filter((f) => f.endsWith('.part'));
          return found.find((f) => fs.statSync(f).size >= 3 * MIB);
        },
        90_000,
        200,
      );
      if (!part) failures.push('the 12 MiB download never reached 3 MiB of its partial file before the planned kill');
      const size = part ? fs.statSync(part).size : 0;
      if (!(await classroom.kill()))
        failures.push('the classroom program had already ended when the planned kill came');
      say(`killed the classroom program (SIGKILL) with ${(size / MIB).toFixed(1)} MiB of "${record.title}" downloaded`);
      await svc.clearFault(slow);
      await delay(3000);
      await classroom.start();
      say(`the classroom program started again (pid ${classroom.run.pid})`);
      callsPaused = false;
    };

    // A courseware whose stored bytes differ from its SHA-256 by one byte: never cached.
    const changedByte = async () => {
      const hold = await svc.fault({ path: '/classroom/publications/*/download', delayMs: 4000, times: 0 });
      const record = await publish(300 * KIB, { label: '字节被改动', changedByte: true });
      const file = svc.blobFile(record.versionId);
      const bytes = fs.readFileSync(file);
      bytes[bytes.length >> 1] ^= 0x5a;
      fs.writeFileSync(file, bytes);
      record.servedSha256 = sha256(bytes);
      await svc.clearFault(hold);
    };

    // A new version published while its predecessor is still downloading: the classroom must end with the
    // new one cached and shown "已下载" (the end checks look at every current version).
    const newVersionMidDownload = async () => {
      const slow = await svc.fault({ path: '/classroom/publications/*/download', bytesPerSecond: 1_000_000, times: 0 });
      try {
        const record = await publish(6 * MIB, { label: '下载中出新版本' });
        const first = record.versionId;
        const part = await until(
          () => {
            const found = filesBelow(classroom.dataDir).find((f) => f.endsWith(`${first}.pptx.part`));
            return found && fs.statSync(found).size >= 1 * MIB ? found : null;
          },
          90_000,
          200,
        );
        if (!part)
          failures.push(`"${record.title}": its first version's download never got under way before the new version`);
        await newVersion(record, 300 * KIB);
        say(
          `new version of "${record.title}" published with ${part ? (fs.statSync(part).size / MIB).toFixed(1) : '?'} MiB of the first downloaded`,
        );
        await delay(2000);
      } finally {
        await svc.clearFault(slow);
      }
    };

    // A service (or a proxy) that ends every long poll at once, for a minute: the programs must not turn
    // that into a stream of requests.
    const quickAnswers = [];
    const longPollAnsweredAtOnce = async () => {
      const ids = await svc.fault({
        path: '/classroom/events/wait',
        status: 200,
        body: { status: 'idle', cursor: '0', recovery: false, event: null },
        times: 0,
      });
      const w = { from: Date.now(), to: null };
      say('the long poll is answered at once for 60 s');
      await delay(60_000);
      await svc.clearFault(ids);
      w.to = Date.now();
      quickAnswers.push(w);
    };

    // ---- the day ----
    const scenarioMs = opts.minutes * 60_000;
    const idleMs = Math.min(6 * 60_000, Math.max(90_000, scenarioMs * 0.2));
    const activityEnd = Date.now() + scenarioMs - idleMs;
    const pick = (list) => list[Math.floor(Math.random() * list.length)];
    const firstDay = [
      () => editRoster(5),
      () => publish(1 * KIB),
      () => publish(0),
      () => publish(200 * KIB),
      killMidDownload,
      changedByte,
      () =>
        Promise.all([
          faultWindow('503 with Retry-After 10', { status: 503, retryAfter: 10 }, 20_000),
          delay(3000).then(() => publish(2 * MIB)),
        ]),
      () => publish(8 * MIB).then(() => restartService(10_000)),
      newVersionMidDownload,
      longPollAnsweredAtOnce,
      () => newVersion([...pubs.values()][1], 0),
      () => withdraw([...pubs.values()][2]),
      () => Promise.all([faultWindow('500', { status: 500 }, 12_000), delay(2000).then(() => editRoster(1))]),
      () =>
        Promise.all([
          faultWindow('11 s slow answers', { delayMs: 11_000 }, 20_000),
          delay(2000).then(() => publish(1 * MIB)),
        ]),
      () =>
        Promise.all([faultWindow('dropped connections', { drop: true }, 12_000), delay(2000).then(() => publish(0))]),
      async () => {
        await svc.fault({ path: '/classroom/publications/*/download', cutBody: 300 * KIB, times: 2 });
        await publish(6 * MIB, { label: '断线后续传' });
      },
      () => publish(50 * MIB),
    ];
    const laterDay = [
      () => publish(pick([1 * KIB, 0, 64 * KIB, 500 * KIB, 3 * MIB, 10 * MIB, 25 * MIB])),
      () => publish(pick([0, 200 * KIB, 1 * MIB])),
      () =>
        newVersion(
          pick([...pubs.values()].filter((p) => !p.withdrawn && !p.changedByte)),
          pick([0, 300 * KIB, 4 * MIB]),
        ),
      () => withdraw(pick([...pubs.values()].filter((p) => !p.withdrawn && !p.changedByte && p.versions === 1))),
      () => editRoster(1),
      () => restartService(pick([5_000, 20_000, 55_000])),
      () => faultWindow('503 with Retry-After 10', { status: 503, retryAfter: 10 }, 30_000),
      () => faultWindow('429 with Retry-After 15', { status: 429, retryAfter: 15 }, 30_000),
      () => faultWindow('500', { status: 500 }, 20_000),
      () =>
        Promise.all([
          faultWindow('11–20 s slow answers', { delayMs: 11_000 + Math.floor(Math.random() * 9_000) }, 40_000),
          delay(5000).then(() => publish(pick([0, 2 * MIB]))),
        ]),
      () =>
        Promise.all([
          faultWindow('dropped connections', { drop: true }, 20_000),
          delay(3000).then(() => publish(pick([0, 1 * MIB]))),
        ]),
      () =>
        svc
          .fault({ path: '/classroom/publications/*/download', cutBody: 500 * KIB, times: 1 })
          .then(() => publish(5 * MIB)),
      () => delay(45_000),
    ];
    let middle = null;
    for (const step of firstDay) {
      await step();
      await delay(3000);
    }
    // A second kill mid-download once the day is half through, as a classroom may lose power twice a day.
    let killedAgain = false;
    for (let i = 0; Date.now() < activityEnd; i += 1) {
      if (!middle && Date.now() > t0 + (activityEnd - t0) / 2) {
        middle = memory[memory.length - 1];
        if (!killedAgain) {
          killedAgain = true;
          await killMidDownload();
          // The longest stop of the service of the day, whatever the random steps chose.
          await restartService(55_000);
          continue;
        }
      }
      await pick(laterDay)();
      if (i % 10 === 9) await publish(50 * MIB);
      await delay(5000);
    }
    middle ??= memory[memory.length - 1];

    // ---- settle, then idle ----
    callsPaused = true;
    say('activity over: waiting for the classroom to finish its downloads and the last call to end');
    const live = () => [...pubs.values()].filter((p) => !p.withdrawn);
    const receiptOf = (state, record) =>
      state.receipts?.find((r) => r.publicationId === record.id && r.versionId === record.versionId);
    const settled = await Promise.all([
      until(
        async () => {
          const state = await svc.state();
          return live().every((p) =>
            ['downloaded', ...(p.changedByte ? ['failed'] : [])].includes(receiptOf(state, p)?.status),
          );
        },
        120_000,
        2000,
      ),
      until(() => !callsOpen, 120_000),
    ]);
    if (!settled[0]) say('not every download ended within 120 s');
    await svc.collect();
    const idleFrom = Date.now();
    say(`idle for ${(idleMs / 1000).toFixed(0)} s`);
    await delay(idleMs);
    await svc.collect();
    const idleTo = Date.now();
    const end = memory[memory.length - 1];
    stopping = true;
    await Promise.all(background);

    // ---- the checks ----
    const state = await svc.state();
    const teacherView = (await api('GET', `/teacher/classes/${klass.id}/courseware`, { token: await token() })).body
      .courseware;
    const onDisk = new Map();
    const files = filesBelow(classroom.dataDir);
    for (const f of files) {
      if (/\.pptx?$/i.test(f)) onDisk.set(sha256(fs.readFileSync(f)), f);
    }
    const parts = files.filter((f) => f.endsWith('.part'));
    if (parts.length)
      failures.push(`".part" files left: ${parts.map((f) => path.relative(classroom.dataDir, f)).join(', ')}`);

    let cards = null;
    let school = null;
    if (settings.automation && classroom.session) {
      cards = await classroom.session
        .executeScript(`return [...document.querySelectorAll('.courseware-card')].map((c) => c.textContent)`)
        .catch(() => null);
      school = await classroom.session
        .executeScript(`return localStorage.getItem('vq-remote-school-cache')`)
        .then((text) => (text ? JSON.parse(text) : null))
        .catch(() => null);
      if (!cards) failures.push('the classroom screen could not be read at the end');
    } else if (classroom.alive()) {
      // No driver: the classroom's record as its web view last wrote it to disk (after the idle end).
      try {
        const text = classroom.storedItem('vq-remote-school-cache');
        school = text ? JSON.parse(text) : null;
      } catch (error) {
        notes.push(`the classroom's stored record could not be read: ${error.message}`);
      }
    }
    let teacherRows = null;
    if (settings.automation && teacherPc.session) {
      teacherRows = await teacherPc.session
        .executeScript(`return [...document.querySelectorAll('.courseware-table tbody tr')].map((r) => r.textContent)`)
        .catch(() => null);
      if (!teacherRows) failures.push("the teacher program's screen could not be read at the end");
    }
    const squash = (text) => text.replace(/\s+/g, ' ').slice(0, 120);
    for (const p of live()) {
      const receipt = receiptOf(state, p);
      const seen = teacherView.find((v) => v.id === p.id);
      const card = cards?.find((text) => text.includes(p.title));
      if (p.changedByte) {
        if (receipt?.status === 'downloaded') failures.push(`"${p.title}" (changed byte) is reported downloaded`);
        if (onDisk.has(p.servedSha256) || onDisk.has(p.sha256)) failures.push(`"${p.title}" (changed byte) was cached`);
        if (card?.includes('已下载')) failures.push(`"${p.title}" (changed byte) shows "已下载"`);
      } else {
        if (receipt?.status !== 'downloaded') {
          failures.push(
            `"${p.title}" v${p.versions}: the service has "${receipt?.status ?? 'no receipt'}${receipt ? ` ${receipt.progress}%` : ''}", not "downloaded"`,
          );
        }
        if (!onDisk.has(p.sha256)) failures.push(`"${p.title}" v${p.versions}: no cached file with its SHA-256`);
        if (cards && !card?.includes('已下载'))
          failures.push(`"${p.title}": the classroom shows ${card ? `"${squash(card)}"` : 'no card'}, not "已下载"`);
      }
      const row = teacherRows?.find((text) => text.includes(p.title));
      const badge = BADGES[receipt?.status ?? 'queued'];
      if (card && receipt?.status !== 'downloaded' && !card.includes(badge)) {
        failures.push(
          `"${p.title}": the classroom shows "${squash(card)}", its receipt on the service is "${receipt?.status ?? 'none'}"`,
        );
      }
      if (teacherRows && !row?.includes(badge)) {
        failures.push(
          `"${p.title}": the teacher program shows ${row ? `"${squash(row)}"` : 'no row'}, the service has "${receipt?.status ?? 'no receipt'}"`,
        );
      }
      if ((seen?.classroom?.status ?? null) !== (receipt?.status ?? null)) {
        failures.push(
          `"${p.title}": the teacher sees "${seen?.classroom?.status}", the service has "${receipt?.status}"`,
        );
      }
    }

    const stageOf = (c) => ({
      displayed: Boolean(c.displayedAt),
      acknowledged: Boolean(c.ackAt ?? c.acknowledgedAt),
      dismissed: Boolean(c.dismissedAt),
      cancelled: Boolean(c.cancelledAt),
      arrived: Boolean(c.arrivedAt),
      audio: c.audioStatus,
    });
    for (const call of calls) {
      const onService = state.calls.find((c) => c.id === call.id);
      const serviceStage = onService ? stageOf({ ...onService, ...deliveryOf(onService) }) : null;
      if (call.neverDisplayed || !serviceStage?.displayed)
        failures.push(`call "${call.content}": never displayed (service)`);
      if (settings.automation) {
        const times = episodes.get(call.content) ?? 0;
        if (times !== 1 && !call.neverDisplayed)
          failures.push(`call "${call.content}": shown ${times} times on the classroom screen`);
      }
      const mine = school?.calls?.find((c) => c.id === call.id);
      if (!mine) failures.push(`call "${call.content}": not in the classroom's record`);
      else if (JSON.stringify(stageOf(mine)) !== JSON.stringify(serviceStage)) {
        failures.push(
          `call "${call.content}": the classroom has ${JSON.stringify(stageOf(mine))}, the service ${JSON.stringify(serviceStage)}`,
        );
      }
    }

    // The first crashes' stacks from their core files (the program's own frames have their names).
    for (const c of crashes.filter((x) => x.core).slice(0, 3)) {
      try {
        c.backtrace = execFileSync('gdb', ['-batch', '-nx', '-ex', 'bt 40', settings.program, c.core], {
          encoding: 'utf8',
          timeout: 180_000,
          stdio: ['ignore', 'pipe', 'ignore'],
        })
          .split('\n')
          .filter((line) => /^#\d/.test(line));
      } catch (error) {
        c.backtrace = [`gdb: ${error.message.split('\n')[0]}`];
      }
    }
    for (const c of crashes) {
      failures.push(
        `the ${c.computer} program ended unplanned ${(c.at / 1000).toFixed(0)} s in: code ${c.code}, signal ${c.signal}; its last requests: ${c.lastRequests.join('; ')}`,
      );
    }
    for (const w of webProcessEnds)
      failures.push(
        `a web process (pid ${w.pid}) ended under the running ${w.computer} program ${(w.at / 1000).toFixed(0)} s in`,
      );
    if (!classroom.alive()) failures.push('the classroom program is not running at the end');
    if (!teacherPc.alive()) failures.push('the teacher program is not running at the end');
    const outputText = `${classroom.output()}\n${teacherPc.output()}`;
    for (const line of outputText.split('\n')) {
      if (
        /terminate called|Segmentation fault|SIGSEGV|core dumped|WebProcess CRASHED|web process.*(crash|terminat)/i.test(
          line,
        )
      ) {
        failures.push(`the program's output: ${line.trim().slice(0, 200)}`);
      }
    }
    let kernel = null;
    for (const cmd of [
      ['dmesg', ['--time-format', 'iso']],
      ['journalctl', ['-k', '--no-pager', '-o', 'short-iso', '--since', `@${Math.floor(t0 / 1000)}`]],
    ]) {
      try {
        kernel = execFileSync(cmd[0], cmd[1], {
          encoding: 'utf8',
          timeout: 10_000,
          stdio: ['ignore', 'pipe', 'ignore'],
        });
        break;
      } catch {
        // not readable here
      }
    }
    if (kernel === null)
      notes.push('kernel log not readable here (dmesg, journalctl): crashes judged by exit status and output');
    else {
      const pids = new Set([...classroom.runs, ...teacherPc.runs].map((r) => String(r.pid)));
      for (const line of kernel.split('\n')) {
        const m = /(vellora|WebKit\w*)\[(\d+)\]: segfault/.exec(line);
        if (m && (pids.has(m[2]) || m[1] !== 'vellora')) {
          const at = Date.parse(line.slice(0, 31));
          if (!(at < t0)) failures.push(`kernel: ${line.trim().slice(0, 200)}`);
        }
      }
    }

    // Outages and idle, from the request log and the connections tried while the service was down.
    const own = {
      classroom: classroomRequests(svc.log, DEVICE_PREFIX),
      teacher: teacherProgramRequests(svc.log, DEVICE_PREFIX),
    };
    const downPeriods = mergePeriods(svc.downtimes);
    // The classroom's part of the service failed in the fault windows; the whole service was away when down.
    const periodsOf = { classroom: mergePeriods([...outages, ...svc.downtimes]), teacher: downPeriods };
    const rates = {};
    for (const name of Object.keys(own)) {
      const tried = svc.downtimes.flatMap((d) => d.attempts.filter((a) => a.owner === name).map((a) => a.t));
      const attempts = [...own[name].map((r) => r.t), ...tried];
      const outage = outageRates(attempts, periodsOf[name]);
      // The average a minute is judged over some minutes of outages (a long soak's); a short one's few
      // outages of 10-20 s are all first retries, which the peak in any minute bounds.
      if (outage.minutes >= LIMITS.averagedOutageMinutes && outage.perMinute > LIMITS.outagePerMinute) {
        failures.push(
          `during outages the ${name} program tried ${outage.perMinute.toFixed(1)} times a minute (at most ${LIMITS.outagePerMinute})`,
        );
      }
      if (outage.peak > LIMITS.outagePeak) {
        failures.push(
          `during outages the ${name} program tried ${outage.peak} times in one minute (peak at most ${LIMITS.outagePeak})`,
        );
      }
      const windows = [
        ...(name === 'classroom' ? outages : []),
        ...svc.downtimes.map((d) => ({ kind: 'service down', from: d.from, to: d.to })),
      ];
      const idle = ratePerMinute(
        own[name].map((r) => r.t),
        idleFrom,
        idleTo,
      );
      if (idle.perMinute > LIMITS.idlePerMinute) {
        failures.push(
          `idle, the ${name} program sent ${idle.perMinute.toFixed(1)} requests a minute (at most ${LIMITS.idlePerMinute})`,
        );
      }
      rates[name] = {
        requests: own[name].length,
        outageAttempts: outage.attempts,
        outageMinutes: Number(outage.minutes.toFixed(2)),
        outagePerMinute: Number(outage.perMinute.toFixed(1)),
        outagePeak: outage.peak,
        outages: windows.map((w) => ({
          kind: w.kind,
          from: new Date(w.from).toISOString(),
          seconds: Math.round((w.to - w.from) / 1000),
          attempts: outageRates(attempts, [w]).attempts,
          requests: own[name]
            .filter((r) => r.t >= w.from && r.t <= w.to)
            .map((r) => `${r.at.slice(11, 23)} ${r.method} ${pathOf(r)}`),
        })),
        idleRequests: idle.count,
        idleMinutes: Number(idle.minutes.toFixed(2)),
        idlePerMinute: Number(idle.perMinute.toFixed(2)),
        idleRequestPaths: own[name]
          .filter((r) => r.t >= idleFrom && r.t <= idleTo)
          .map((r) => `${r.method} ${pathOf(r)}`),
      };
    }
    // While the long poll was answered at once: every request of each program, a minute's worth.
    const atOnce = {};
    for (const name of Object.keys(own)) {
      atOnce[name] = quickAnswers.map((w) => {
        const rate = ratePerMinute(
          own[name].map((r) => r.t),
          w.from,
          w.to,
        );
        if (rate.perMinute > LIMITS.quickAnswerPerMinute) {
          failures.push(
            `while the long poll was answered at once the ${name} program sent ${rate.perMinute.toFixed(1)} requests a minute (at most ${LIMITS.quickAnswerPerMinute})`,
          );
        }
        return {
          requests: rate.count,
          seconds: Math.round((w.to - w.from) / 1000),
          perMinute: Number(rate.perMinute.toFixed(1)),
        };
      });
    }
    // How long after each restart of the service each program's first request came.
    const reconnectSeconds = {};
    for (const name of Object.keys(own)) {
      reconnectSeconds[name] = svc.downtimes.map((d) => {
        const first = own[name].find((r) => r.t >= d.to);
        return first ? Number(((first.t - d.to) / 1000).toFixed(1)) : null;
      });
    }
    const unattributed = svc.downtimes.flatMap((d) => d.attempts).filter((a) => !(a.owner in own)).length;
    const waits = own.classroom.filter((r) => pathOf(r) === '/v1/classroom/events/wait').length;

    // ---- figures ----
    const start = memory[0] ?? null;
    const figures = {
      minutes: opts.minutes,
      build: settings.automation ? 'automation' : 'normal',
      elapsedSeconds: Math.round((Date.now() - t0) / 1000),
      publications: pubs.size,
      versions: [...pubs.values()].reduce((n, p) => n + p.versions - 1, 0),
      withdrawals: [...pubs.values()].filter((p) => p.withdrawn).length,
      calls: calls.length,
      rosterEdits,
      rates,
      unattributedAttempts: unattributed,
      longPolls: waits,
      programRuns: { classroom: classroom.runs.length, teacher: teacherPc.runs.length },
      memory: { start, middle, end },
      screenReads,
      callsShownOnce: settings.automation ? calls.filter((c) => episodes.get(c.content) === 1).length : null,
      jsHeap: heapApi?.memory
        ? 'performance.memory.usedJSHeapSize, in memory.*.*.jsHeap'
        : `none offered: the web view has ${heapApi ? 'neither performance.memory nor performance.measureUserAgentSpecificMemory' : 'no driver to ask (normal build)'}; the web process RSS stands for it`,
      heapApi,
      reconnectSeconds,
      longPollAnsweredAtOnce: atOnce,
    };
    const screens = { classroom: cards?.map(squash) ?? null, teacher: teacherRows?.map(squash) ?? null };
    const report = { figures, failures, notes, crashes, calls, publications: [...pubs.values()], screens };
    fs.writeFileSync(path.join(outDir, 'soak-report.json'), JSON.stringify(report, null, 2));
    fs.writeFileSync(
      path.join(outDir, 'requests.json'),
      JSON.stringify(
        svc.log.map(({ seq, at, method, path: p, headers }) => ({
          seq,
          at,
          method,
          path: p,
          auth: headers?.authorization ?? '',
          soak: Boolean(headers?.['x-soak']),
        })),
      ),
    );
    fs.writeFileSync(path.join(outDir, 'program-output.txt'), outputText);

    console.log('\n== soak figures');
    console.log(
      `build ${figures.build}, ${opts.minutes} min scenario, ${figures.elapsedSeconds} s in all; program runs: classroom ${classroom.runs.length}, teacher ${teacherPc.runs.length}`,
    );
    console.log(
      `${figures.publications} publications, ${figures.versions} new versions, ${figures.withdrawals} withdrawals, ${figures.calls} calls, ${rosterEdits} roster edits`,
    );
    for (const name of ['classroom', 'teacher']) {
      for (const [label, m] of [
        ['start', start],
        ['middle', middle],
        ['end', end],
      ]) {
        const x = m?.[name];
        const heap = x?.jsHeap == null ? '' : `, JS heap ${(x.jsHeap / MIB).toFixed(1)} MiB`;
        console.log(
          `RSS ${name} ${label.padEnd(6)} program ${mib(x?.program)}, web process ${mib(x?.web)}, network process ${mib(x?.network)}${heap}`,
        );
      }
    }
    console.log(`JS heap: ${figures.jsHeap}`);
    if (settings.automation)
      console.log(`calls shown exactly once on the classroom screen: ${figures.callsShownOnce} of ${calls.length}`);
    for (const [name, r] of Object.entries(rates)) {
      console.log(
        `${name}: idle ${r.idleRequests} requests in ${r.idleMinutes.toFixed(1)} min = ${r.idlePerMinute.toFixed(2)} a minute (${r.idleRequestPaths.join(', ') || 'none'})`,
      );
      console.log(
        `${name}: outages ${r.outageAttempts} attempts in ${r.outageMinutes.toFixed(1)} min = ${r.outagePerMinute.toFixed(1)} a minute, peak ${r.outagePeak} in 60 s`,
      );
      for (const w of r.outages) console.log(`  ${w.kind}: ${w.seconds} s, ${w.attempts} attempts`);
    }
    for (const [name, list] of Object.entries(atOnce)) {
      for (const w of list)
        console.log(
          `${name}: long poll answered at once for ${w.seconds} s: ${w.requests} requests = ${w.perMinute} a minute`,
        );
    }
    for (const [name, list] of Object.entries(reconnectSeconds)) {
      console.log(
        `${name}: first request after each service restart: ${list.map((x) => (x == null ? 'none' : `${x} s`)).join(', ') || 'no restart'}`,
      );
    }
    if (unattributed) console.log(`connections tried while the service was down that no program held: ${unattributed}`);
    console.log(
      `classroom long polls: ${waits}; requests: classroom ${rates.classroom.requests}, teacher program ${rates.teacher.requests}; report in ${outDir}`,
    );
    for (const c of crashes.filter((x) => x.backtrace)) {
      console.log(`the ${c.computer} program's crash ${(c.at / 1000).toFixed(0)} s in (${c.signal}), from ${c.core}:`);
      for (const line of c.backtrace.slice(0, 25)) console.log(`  ${line.slice(0, 200)}`);
    }
    for (const note of notes) console.log(`note: ${note}`);
    return failures;
  } catch (error) {
    failures.push(`the soak could not go on: ${error.stack ?? error}`);
    console.error(`--- class service\n${svc.stderr()}`);
    if (classroom) console.error(classroom.output());
    return failures;
  } finally {
    for (const cleanup of cleanups) await cleanup().catch(() => {});
    // The computers' folders (caches of up to some hundred MiB, core files) are kept only for a failed soak.
    if (failures.length === 0) for (const c of [classroom, teacherPc]) c?.computer.remove();
    else if (classroom)
      console.log(
        `the computers' folders are kept: ${classroom.computer.dirs.root}, ${teacherPc?.computer.dirs.root ?? ''}`,
      );
  }
}

const failures = await soak(options(process.argv.slice(2)));
if (failures.length) {
  console.log(`\n== soak FAILED: ${failures.length} check(s)`);
  for (const f of failures) console.log(`- ${f}`);
  process.exit(1);
}
console.log('\n== soak passed');
process.exit(0);
