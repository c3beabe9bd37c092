// The teacher's window on large data, in the real program (an automation build driven by WebKitWebDriver on
// a virtual display), against the local class service:
//
// 1. A roster save at 1,000 students: the student editor's "保存学生" pressed in the page, to the edited
//    row drawn with its new group and the dialog gone (two animation frames after), min / median of
//    rounds; beside it the service's own part (the save and the class reload the store sends, from Node).
// 2. The upload of a 500 MiB presentation through the upload drawer, against the same upload request from
//    a bare WebKitGTK window (bench/upload_bare.cpp, the engine's own cost): CPU seconds of each window's
//    web process from the press to the moment its page has the answer (sampled every 20 ms), and wall
//    time; the ratio of the CPU medians against the target (<= 1.10: the page's cost above the engine's
//    at most 10 %).
//
//   node bench/teacher_window.mjs --build DIR [--bare FILE] [--rounds N] [--students N] [--upload-mib N]
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const BENCH_DIR = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(BENCH_DIR, '..');
const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const BUILD = path.resolve(option('--build', 'build-window-bench'));
const BARE = path.resolve(option('--bare', path.join(BUILD, 'bench', 'upload_bare')));
const ROUNDS = Math.max(3, Number(option('--rounds', 5)) || 5);
const STUDENTS = Math.max(10, Number(option('--students', 1000)) || 1000);
const UPLOAD_BYTES = Math.max(1, Number(option('--upload-mib', 500)) || 500) * 1024 * 1024;
const TARGET = 1.1;
// The real-window helpers read the build folder when they load.
process.env.VELLORA_REAL_BUILD_DIR = BUILD;
const host = await import(path.join(REPO, 'web', 'e2e', 'real', 'lib', 'host.js'));
const screen = await import(path.join(REPO, 'web', 'e2e', 'real', 'lib', 'screen.js'));
const require = createRequire(path.join(REPO, 'web', 'package.json'));
const { Builder, By, WebDriver } = require('selenium-webdriver');
const { Executor } = require('selenium-webdriver/http');
const support = require(path.join(REPO, 'tools', 'class-service', 'support', 'service.js'));
const { buildPptx } = require(path.join(REPO, 'tools', 'class-service', 'lib', 'pptx.js'));

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const least = (values) => Math.min(...values);
const uuid = () => crypto.randomUUID();
const TICKS = 100; // clock ticks a second of /proc/<pid>/stat (USER_HZ)

/** Clock ticks since boot, as /proc/<pid>/stat counts a process's start. */
const uptimeTicks = () => Math.floor(Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * TICKS);

/**
 * CPU seconds so far of the web processes of a window's session: started for this computer (found by its
 * run-time folder) since the session began, so a window closed before, still ending, is not counted.
 */
function webProcessCpu(computer, driven) {
  let ticks = 0;
  let found = 0;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!fs.readFileSync(`/proc/${entry}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      if (!fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`XDG_RUNTIME_DIR=${computer.dirs.runtime}`)) continue;
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[19]) < driven.startedAt) continue; // starttime
      ticks += Number(fields[11]) + Number(fields[12]); // utime, stime
      found += 1;
    } catch {
      // ended meanwhile
    }
  }
  assert.ok(found > 0, 'no web process found for the computer');
  return ticks / TICKS;
}

/** A WebDriver session on `binary` (the program or the bare window) through the computer's driver. */
let shown = null; // the session whose page a failure prints
async function session(computer, binary, args) {
  const capabilities = new Builder().withCapabilities({ 'webkitgtk:browserOptions': { binary, args } }).getCapabilities();
  const startedAt = uptimeTicks();
  const driven = WebDriver.createSession(new Executor(host.timedClient(computer.driver.url)), capabilities);
  driven.startedAt = startedAt;
  await driven.getSession();
  shown = driven;
  await host.waitFor('the page to load', async () => (await driven.executeScript('return document.readyState')) === 'complete', { timeoutMs: 30_000 });
  return driven;
}

async function quit(driven) {
  await driven.quit().catch(() => {});
  await host.delay(1000);
}

const cleanups = [];
let failed = false;
try {
  const origin = host.buildApiOrigin();
  const service = await support.spawnService({
    stateDir: host.SERVICE_STATE_DIR,
    args: ['--port', new URL(origin).port, '--no-persist', '--access-ttl', '7200', '--max-upload-mb', String(Math.ceil(UPLOAD_BYTES / 1048576) + 16)],
    controls: true,
    startTimeoutMs: 60_000,
  });
  cleanups.push(() => service.stop());
  const display = await host.startDisplay();
  cleanups.push(() => display.stop());
  const computer = host.makeComputer('bench-teacher');
  cleanups.push(async () => computer.remove());
  computer.driver = await host.startDriver(computer, display.display);
  cleanups.push(() => computer.driver.stop());

  // The class, the teacher (who joined it) and its roster of STUDENTS, through the service's API.
  const created = await service.api('POST', '/classrooms', {
    key: uuid(),
    body: { deviceId: uuid(), className: '初三年级一班', joinPassword: 'join2026', adminPassword: 'admin2026x' },
  });
  assert.equal(created.status, 201, created.raw);
  const teacherNumber = `t_${crypto.randomBytes(3).toString('hex')}`;
  const password = 'lesson2026';
  const registered = await service.api('POST', '/auth/register', {
    key: uuid(),
    body: { teacherNumber, password, displayName: '王老师', defaultSubject: '数学', deviceId: uuid(), deviceName: 'PC', platform: 'windows' },
  });
  assert.equal(registered.status, 201, registered.raw);
  const access = registered.body.session.accessToken;
  const joined = await service.api('POST', '/teacher/classes/join', {
    token: access,
    key: uuid(),
    body: { classNumber: created.body.class.number, joinPassword: 'join2026', subject: '数学' },
  });
  assert.equal(joined.status, 200, joined.raw);
  const classId = joined.body.class.id;
  const students = Array.from({ length: STUDENTS }, (_, i) => ({
    name: `学生${String(i + 1).padStart(4, '0')}`,
    number: String(i + 1).padStart(4, '0'),
    group: `第${(i % 10) + 1}组`,
    active: true,
  }));
  const saved = await service.api('PUT', `/teacher/classes/${classId}/roster`, {
    token: access,
    key: uuid(),
    body: { expectedRevision: 0, students, label: '导入新增名单：1000 人' },
  });
  assert.equal(saved.status, 200, saved.raw);

  // ---- 1. the roster save ---------------------------------------------------------------------------
  let program = await session(computer, host.PROGRAM, ['--automation']);
  await screen.clickButton(program, '我是教师');
  await screen.clickButton(program, '继续', { exact: true });
  await screen.typeInto(program, '4–20 位字母、数字或下划线', teacherNumber);
  await screen.typeInto(program, '输入账号密码', password);
  await program.findElement(By.css('form button[type="submit"]')).click();
  await screen.waitForText(program, '本班暂无课件', 60_000);
  await screen.clickButton(program, '学生名单');
  await host.waitFor(`${STUDENTS} rows`, async () => (await program.executeScript('return document.querySelectorAll(".roster-table tbody tr").length')) === STUDENTS, { timeoutMs: 60_000 });

  const saves = [];
  for (let round = 0; round < ROUNDS + 1; round += 1) {
    const at = 100 + round * 97;
    const number = String(at).padStart(4, '0');
    const group = `调整${round}组`;
    await program.executeScript(`document.querySelector('[aria-label="编辑学生${number}（${number}号）"]').click()`);
    await screen.typeInto(program, '例如：第一组', group);
    const ms = await program.executeAsyncScript(
      `const [number, group, done] = arguments;
       const dialog = () => document.querySelector('[role="dialog"]');
       const button = [...dialog().querySelectorAll('button')].find((b) => b.textContent.includes('保存学生'));
       const started = performance.now();
       button.click();
       const check = () => {
         const box = document.querySelector('[aria-label="选择学生' + number + '（' + number + '号）"]');
         if (!dialog() && box && box.closest('tr').textContent.includes(group)) {
           requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - started)));
         } else requestAnimationFrame(check);
       };
       requestAnimationFrame(check);`,
      number,
      group,
    );
    if (round > 0) saves.push(ms); // the first warms the page's code paths
    await screen.waitForText(program, '班级名单已保存');
  }
  // The service's part of a save: the write and the class reload the school store asks for after it.
  const serviceAlone = [];
  let revision = (await service.api('GET', `/teacher/classes/${classId}/roster`, { token: access })).body.roster.revision;
  for (let round = 0; round < ROUNDS; round += 1) {
    const current = (await service.api('GET', `/teacher/classes/${classId}/roster`, { token: access })).body.roster.students;
    const began = performance.now();
    const put = await service.api('PUT', `/teacher/classes/${classId}/roster`, {
      token: access,
      key: uuid(),
      body: { expectedRevision: revision, students: current.map((s, i) => (i === 5 ? { ...s, group: `对照${round}` } : s)), label: '修改学生：对照' },
    });
    assert.equal(put.status, 200, put.raw);
    await service.api('GET', `/teacher/classes/${classId}/roster`, { token: access });
    await service.api('GET', `/teacher/classes/${classId}/roster/history`, { token: access });
    serviceAlone.push(performance.now() - began);
    revision = put.body.roster.revision;
  }
  console.log(`roster save at ${STUDENTS} students in the real window, ${ROUNDS} rounds (min / median, ms):`);
  console.log(`  "保存学生" to the row and the closed dialog painted   ${least(saves).toFixed(0).padStart(6)} / ${median(saves).toFixed(0).padStart(6)}`);
  console.log(`  the service's part alone (save, roster, history)    ${least(serviceAlone).toFixed(0).padStart(6)} / ${median(serviceAlone).toFixed(0).padStart(6)}`);

  // ---- 2. the upload ------------------------------------------------------------------------------------
  const file = path.join(computer.dirs.home, '期末复习.pptx');
  const head = buildPptx({ title: '期末复习' });
  fs.writeFileSync(file, head);
  fs.truncateSync(file, UPLOAD_BYTES);
  const certificate = path.join(host.SERVICE_STATE_DIR, 'server.pem');
  const removeUploaded = async () => {
    const listed = await service.api('GET', `/teacher/classes/${classId}/courseware`, { token: access });
    for (const item of listed.body.courseware ?? []) {
      await service.api('DELETE', `/teacher/courseware/${item.coursewareId ?? item.courseware?.id}`, { token: access, key: uuid() });
    }
  };
  const subjects = [
    {
      label: 'vellora, the upload drawer',
      results: [],
      open: async () => {
        program ??= await session(computer, host.PROGRAM, ['--automation']);
        await screen.clickButton(program, '班级课件');
        await screen.clickButton(program, '上传课件');
        await screen.waitForText(program, '上传并发布');
        await program.findElement(By.css('input[type="file"]')).sendKeys(file);
        await host.waitFor('the title from the file name', async () => (await program.findElement(By.xpath(`//input[@placeholder='输入课件标题']`)).getAttribute('value')) === '期末复习');
        // When the drawer shows its published view (milliseconds since the epoch), noted by the page.
        await program.executeScript(`
          const drawer = document.querySelector('.upload-drawer');
          window.answeredAt = 0;
          new MutationObserver((changes, observer) => {
            if (!drawer.textContent.includes('已发布至 ')) return;
            window.answeredAt = performance.timeOrigin + performance.now();
            observer.disconnect();
          }).observe(drawer, { childList: true, subtree: true, characterData: true });`);
        return {
          driven: program,
          answeredAt: () => program.executeScript('return window.answeredAt'),
          press: () => program.executeScript(`[...document.querySelectorAll('button')].find((b) => b.textContent.includes('上传并发布')).click()`),
          // The drawer's published view (the toast says "课件已发布到 …" and may still show from a round
          // before), read without laying the page out, as cheap as the bare window's title.
          done: () => program.executeScript(`return Boolean(document.querySelector('.upload-drawer')?.textContent.includes('已发布至 '))`),
          close: async () => screen.clickButton(program, '完成', { exact: true }),
        };
      },
    },
    {
      label: 'bare window, the same request',
      results: [],
      open: async () => {
        if (program) await quit(program);
        program = null;
        const bare = await session(computer, BARE, [origin, access, classId, certificate, '--automation']);
        const input = await bare.findElement(By.css('input[type="file"]'));
        return {
          driven: bare,
          answeredAt: () => bare.executeScript('return window.answeredAt'),
          press: () => input.sendKeys(file),
          done: async () => /^done /.test(await bare.getTitle()),
          close: async () => {
            assert.equal(await bare.getTitle(), 'done 201');
            await quit(bare);
          },
        };
      },
    },
  ];
  // One warm-up each, then rounds alternating which goes first.
  for (let round = -1; round < ROUNDS; round += 1) {
    const order = round % 2 === 0 ? subjects : [...subjects].reverse();
    for (const s of order) {
      const run = await s.open();
      // The web process's CPU sampled every 20 ms from here, so the figure ends at the moment the page saw
      // the answer (what the page does after it, such as reloading its list, is not the request's).
      const samples = [[Date.now(), webProcessCpu(computer, run.driven)]];
      const sampler = setInterval(() => samples.push([Date.now(), webProcessCpu(computer, run.driven)]), 20);
      const began = Date.now();
      await run.press();
      await host.waitFor(`${s.label}: the upload answered`, run.done, { timeoutMs: 600_000, everyMs: 100 });
      const answeredAt = await run.answeredAt();
      await host.delay(100);
      clearInterval(sampler);
      assert.ok(answeredAt > began, `${s.label}: no time of the answer`);
      const at = samples.find(([time]) => time >= answeredAt) ?? samples.at(-1);
      const result = { cpu: at[1] - samples[0][1], wall: (answeredAt - began) / 1000 };
      await run.close();
      await removeUploaded();
      if (round >= 0) s.results.push(result);
    }
  }
  if (program) await quit(program);
  console.log(`upload of ${(UPLOAD_BYTES / 1048576).toFixed(0)} MiB, ${ROUNDS} rounds each (min / median):`);
  for (const s of subjects) {
    const cpu = s.results.map((r) => r.cpu);
    const wall = s.results.map((r) => r.wall);
    console.log(`  ${s.label.padEnd(34)} web process CPU ${least(cpu).toFixed(2).padStart(6)} / ${median(cpu).toFixed(2).padStart(6)} s   wall ${least(wall).toFixed(1).padStart(5)} / ${median(wall).toFixed(1).padStart(5)} s`);
  }
  const ratio = median(subjects[0].results.map((r) => r.cpu)) / median(subjects[1].results.map((r) => r.cpu));
  const met = ratio <= TARGET;
  console.log(`  web process CPU, vellora / bare window (medians): ${ratio.toFixed(3)} (target <= ${TARGET}): ${met ? 'met' : 'NOT met'}`);
  if (!met) process.exitCode = 1;
} catch (error) {
  failed = true;
  console.error(error);
  if (shown) console.error(`the page shows:\n${(await shown.executeScript('return document.body.innerText').catch(() => '')).slice(0, 2000)}`);
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup().catch(() => {});
  if (failed) process.exitCode = 1;
}
