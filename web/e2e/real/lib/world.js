// One real-window test's world: the local class service on the port the automation build points at (its CA
// and certificate kept in the build folder, which the build trusts), a virtual display, and computers, each
// with WebKitWebDriver and the program it starts. Everything is torn down when the test ends; a failed step
// prints what the program and the service said.
import crypto from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

import { REPO_DIR } from '../../lib/paths.js';
import {
  buildApiOrigin,
  makeComputer,
  outputDir,
  PROGRAM,
  SERVICE_STATE_DIR,
  startDisplay,
  startDriver,
  startProgram,
  waitFor,
} from './host.js';

const require = createRequire(import.meta.url);
const serviceSupport = require(path.join(REPO_DIR, 'tools', 'class-service', 'support', 'service.js'));
export const { buildPptx } = require(path.join(REPO_DIR, 'tools', 'class-service', 'lib', 'pptx.js'));

/** Today's date where the classes are (the service's default UTC offset, +08:00), as YYYY-MM-DD. */
export function todayInShanghai() {
  return new Date(Date.now() + 8 * 3600_000).toISOString().slice(0, 10);
}

/** The program's processes started for this computer (found by its private run-time folder). */
export function programProcesses(computer) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const argv0 = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0];
      if (argv0 !== PROGRAM) continue;
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`XDG_RUNTIME_DIR=${computer.dirs.runtime}`)) found.push(Number(entry));
    } catch {
      // the process ended meanwhile, or is not ours to read
    }
  }
  return found;
}

export async function startWorld(t, name) {
  const cleanups = [];
  const logs = [];
  const world = { name, output: outputDir(name) };
  t.after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup().catch(() => {});
  });

  const apiOrigin = buildApiOrigin();
  const port = new URL(apiOrigin).port;
  world.service = await serviceSupport.spawnService({
    stateDir: SERVICE_STATE_DIR,
    args: ['--port', port, '--no-persist'],
    controls: true,
  });
  cleanups.push(() => world.service.stop());
  if (world.service.origin !== apiOrigin)
    throw new Error(`the service listens on ${world.service.origin}, the build expects ${apiOrigin}`);

  const display = await startDisplay();
  cleanups.push(() => display.stop());
  world.display = display.display;

  /** A computer of its own (folders, D-Bus session, keyring) with WebKitWebDriver ready to start the program. */
  world.computer = async (computerName) => {
    const computer = makeComputer(computerName);
    cleanups.push(async () => computer.remove());
    computer.driver = await startDriver(computer, world.display);
    cleanups.push(() => computer.driver.stop());
    logs.push(() => `--- ${computerName}: WebKitWebDriver and the program\n${computer.driver.output().slice(-6000)}`);
    /** Starts the program (a WebDriver session) and resolves with the session. */
    computer.start = async ({ args = ['--automation'], sessionTimeoutMs } = {}) => {
      computer.session = await startProgram(computer.driver, { args, sessionTimeoutMs });
      const session = computer.session;
      cleanups.push(async () => {
        await session.quit().catch(() => {});
      });
      return session;
    };
    /** Ends the program through its view's close, and waits until its processes are gone. */
    computer.stop = async () => {
      await computer.session.quit();
      computer.session = null;
      await waitFor('the program to end', () => programProcesses(computer).length === 0, { timeoutMs: 20_000 });
    };
    return computer;
  };

  world.screenshotFile = (label) => path.join(world.output, `${label}.png`);

  /** A named step with a deadline; a failure names the step and prints the program's and the service's output. */
  world.step = async (label, fn, { timeoutMs = 90_000 } = {}) => {
    let timer;
    const deadline = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`did not finish within ${timeoutMs} ms`)), timeoutMs);
    });
    try {
      return await Promise.race([fn(), deadline]);
    } catch (error) {
      if (!world.reported) {
        world.reported = true;
        console.error(
          `step failed: ${label}\n${logs.map((log) => log()).join('\n')}\n--- class service\n${world.service.stderr().slice(-3000)}`,
        );
      }
      const failure = error instanceof Error ? error : new Error(String(error));
      failure.message = `${label}: ${failure.message}`;
      throw failure;
    } finally {
      clearTimeout(timer);
    }
  };

  /** A teacher who registers and joins the class through the service's API (the other computer's part). */
  world.teacherJoins = async (classNumber, joinPassword) => {
    const uuid = () => crypto.randomUUID();
    const teacherNumber = `t_${crypto.randomBytes(3).toString('hex')}`;
    const registered = await world.service.api('POST', '/auth/register', {
      key: uuid(),
      body: {
        teacherNumber,
        password: 'lesson2026',
        displayName: '李老师',
        defaultSubject: '数学',
        deviceId: uuid(),
        deviceName: 'PC',
        platform: 'windows',
      },
    });
    if (registered.status !== 201) throw new Error(`register: ${registered.status} ${registered.raw}`);
    const access = registered.body.session.accessToken;
    const joined = await world.service.api('POST', '/teacher/classes/join', {
      token: access,
      key: uuid(),
      body: { classNumber, joinPassword, subject: '数学' },
    });
    if (joined.status !== 200) throw new Error(`join: ${joined.status} ${joined.raw}`);
    return { access, classId: joined.body.class?.id ?? joined.body.classId, joined: joined.body };
  };

  /** The teacher publishes a presentation for today to the class; resolves with its bytes. */
  world.publish = async (access, classId, { title, bytes = buildPptx({ title }) }) => {
    const form = serviceSupport.multipart(
      { title, subject: '数学', lessonDate: todayInShanghai(), classIds: JSON.stringify([classId]) },
      { name: `${title}.pptx`, data: bytes },
    );
    const answer = await world.service.api('POST', '/teacher/courseware', {
      token: access,
      key: crypto.randomUUID(),
      raw: form.raw,
      headers: { 'content-type': form.contentType },
    });
    if (answer.status !== 201 && answer.status !== 200) throw new Error(`upload: ${answer.status} ${answer.raw}`);
    return bytes;
  };

  return world;
}
