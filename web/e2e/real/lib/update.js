// The self-update journey's parts: the newer automation build beside build-real, a build installed into a
// computer's own XDG layout (scripts/install), a build packaged and signed for the update origin
// (scripts/package), the update origin, and the installed program started as a desktop starts it (its
// launcher) with the remote inspector on, so that WebKitWebDriver attaches to the running program (--target)
// instead of starting it: the program replaces itself by the new version under the same pid, and a new
// session attaches to the new image.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';

import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor } from 'selenium-webdriver/http/index.js';

import { REPO_DIR, WITH_KEYRING } from '../../lib/paths.js';
import { computerEnvironment, freePort, REAL_BUILD_DIR, startChild, timedClient, waitFor } from './host.js';

const require = createRequire(import.meta.url);
const { startUpdateOrigin } = require(path.join(REPO_DIR, 'tools', 'update-origin', 'lib', 'origin.js'));

/** The newer automation build (scripts/real-window makes it beside build-real). */
export const NEXT_BUILD_DIR = path.resolve(
  REPO_DIR,
  process.env.VELLORA_REAL_NEXT_BUILD_DIR || `${REAL_BUILD_DIR}-next`,
);

/** A build's configured value (CMakeCache.txt), or '' when it has none. */
export function buildSetting(buildDir, name) {
  const cache = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  return new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(cache)?.[1] ?? '';
}

/** The version a build carries (its generated configuration). */
export function builtVersion(buildDir) {
  const header = fs.readFileSync(path.join(buildDir, 'generated', 'vellora', 'config.h'), 'utf8');
  return /kVersion = "([^"]*)"/.exec(header)?.[1] ?? '';
}

function runScript(script, args, env = {}) {
  return new Promise((resolve, reject) => {
    execFile(
      path.join(REPO_DIR, 'scripts', script),
      args,
      { cwd: REPO_DIR, env: { ...process.env, ...env }, timeout: 180_000 },
      (error, stdout, stderr) =>
        error ? reject(new Error(`scripts/${script}: ${error.message}\n${stderr}`)) : resolve(stdout),
    );
  });
}

/** scripts/install of a build into the computer's HOME and XDG data folder; resolves with the layout's paths. */
export async function installBuild(computer, buildDir) {
  await runScript('install', ['--build-dir', buildDir], {
    HOME: computer.dirs.home,
    XDG_DATA_HOME: computer.dirs.data,
  });
  const root = path.join(computer.dirs.data, 'vellora');
  return {
    root,
    current: path.join(root, 'current'),
    launcher: path.join(computer.dirs.home, '.local', 'bin', 'vellora'),
  };
}

/** scripts/package of a build into `out` with the updater key given; resolves with the package's and the feed's paths. */
export async function packageBuild(buildDir, out, { key, urlBase, notes }) {
  await runScript('package', [
    '--build-dir',
    buildDir,
    '--out',
    out,
    '--key',
    key,
    '--url-base',
    urlBase,
    '--notes',
    notes,
  ]);
  const name = `vellora-${builtVersion(buildDir)}-linux-x86_64.tar.gz`;
  return { name, file: path.join(out, name), feed: path.join(out, 'windows', 'latest.json') };
}

/** The update origin over `root` on the port of `origin`, with the class service's TLS material. */
export function startOrigin(root, origin, { stateDir, bytesPerSecond }) {
  return startUpdateOrigin({ root, stateDir, port: Number(new URL(origin).port), bytesPerSecond });
}

const connectable = (port) =>
  new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });

/** The pids of the processes running an executable from this layout's version folders, with that executable. */
export function layoutProcesses(layout) {
  const versions = `${fs.realpathSync(layout.root)}${path.sep}versions${path.sep}`;
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = fs.readlinkSync(`/proc/${entry}/exe`);
      if (exe.startsWith(versions)) found.push({ pid: Number(entry), exe });
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found;
}

/**
 * The computer's desktop session: a D-Bus session with an unlocked keyring that outlives the program's
 * starts, as a login session does (the stored identities are there at the next start). Resolves with
 * {address, stop}.
 */
export async function startDesktopSession(computer, display) {
  const holder = startChild(
    'dbus-run-session',
    ['--', WITH_KEYRING, 'sh', '-c', 'echo "bus=$DBUS_SESSION_BUS_ADDRESS"; exec cat'],
    {
      env: computerEnvironment(computer, display),
      stdio: ['pipe', 'pipe', 'pipe'],
    },
  );
  const address = await waitFor('the D-Bus session', () => /^bus=(.+)$/m.exec(holder.output())?.[1], {
    timeoutMs: 30_000,
  }).catch(async (error) => {
    await holder.stop();
    throw new Error(`${error.message}\n${holder.output()}`);
  });
  return { address, stop: holder.stop };
}

/**
 * The installed program started through its launcher with --automation, in the computer's desktop session,
 * on its folders and display, with its remote inspector on a free port.
 */
export async function startInstalled(computer, display, desktop, layout) {
  const inspectorPort = await freePort();
  const program = startChild(layout.launcher, ['--automation'], {
    env: {
      ...computerEnvironment(computer, display),
      DBUS_SESSION_BUS_ADDRESS: desktop.address,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return { ...program, inspectorPort };
}

/**
 * A WebDriver session on the running program: a WebKitWebDriver of its own in --target mode, once the
 * program's inspector listens. Resolves with {session, driver}; the page has loaded.
 */
export async function attach(program) {
  await waitFor("the program's inspector to listen", () => connectable(program.inspectorPort), {
    timeoutMs: 60_000,
    everyMs: 200,
  });
  const port = await freePort();
  const driver = startChild('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${program.inspectorPort}`], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  try {
    await waitFor('WebKitWebDriver to listen', () => connectable(port), { timeoutMs: 15_000 });
    const session = WebDriver.createSession(new Executor(timedClient(`http://127.0.0.1:${port}`)), new Capabilities());
    await session.getSession();
    await waitFor(
      'the page to load',
      async () => (await session.executeScript('return document.readyState')) === 'complete',
      {
        timeoutMs: 30_000,
      },
    );
    return { session, driver };
  } catch (error) {
    await driver.stop();
    throw error;
  }
}
