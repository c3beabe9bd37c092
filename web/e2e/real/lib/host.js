// The real program in a real window: a virtual display of its own (Xvfb with a window manager), a computer
// (HOME, XDG folders, a D-Bus session with an unlocked keyring) and WebKitWebDriver, which starts the
// program of the automation build with --automation and drives its web view over W3C WebDriver.
//
// Every WebDriver request has its own time-out: a program that does not allow automation never answers the
// session request, and a hung web process must fail the step, not the whole run.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { Builder, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

import { maskSystemApplications, presentationStandIn } from '../../lib/desktop-folders.js';
import { REPO_DIR, WITH_KEYRING } from '../../lib/paths.js';

/** The automation build (VELLORA_REAL_BUILD_DIR, default build-real) and what it was configured with. */
export const REAL_BUILD_DIR = path.resolve(REPO_DIR, process.env.VELLORA_REAL_BUILD_DIR || 'build-real');
export const PROGRAM = path.join(REAL_BUILD_DIR, 'src', 'lib', 'vellora');
/** The class service's CA and certificate, which this build trusts; the service keeps them here. */
export const SERVICE_STATE_DIR = path.join(REAL_BUILD_DIR, 'real-service');
export const OUTPUT_DIR = path.resolve(
  REPO_DIR,
  process.env.VELLORA_E2E_OUTPUT
    ? path.join(process.env.VELLORA_E2E_OUTPUT, 'real')
    : path.join(REAL_BUILD_DIR, 'e2e-output'),
);

const REQUEST_TIMEOUT_MS = 30_000;
const SESSION_TIMEOUT_MS = 60_000;
const STOP_DEADLINE_MS = 10_000;

/** The API origin the build was configured with (its page and native side talk to exactly this). */
export function buildApiOrigin() {
  const cache = fs.readFileSync(path.join(REAL_BUILD_DIR, 'CMakeCache.txt'), 'utf8');
  const origin = /^VELLORA_API_ORIGIN:STRING=(.*)$/m.exec(cache)?.[1];
  if (!/^VELLORA_AUTOMATION:BOOL=ON$/m.test(cache)) throw new Error(`${REAL_BUILD_DIR} is not an automation build`);
  if (!origin) throw new Error(`${REAL_BUILD_DIR}/CMakeCache.txt names no API origin`);
  return origin;
}

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `probe` until it gives a truthy value; fails with `what` after `timeoutMs`. */
export async function waitFor(what, probe, { timeoutMs = 20_000, everyMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${last ? ` (last error: ${last.message})` : ''}`);
    }
    await delay(everyMs);
  }
}

function withTimeout(promise, ms, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

/** A WebDriver HTTP client whose every request fails after its own time-out. */
export function timedClient(url, sessionTimeoutMs = SESSION_TIMEOUT_MS) {
  const client = new HttpClient(url, new http.Agent({ keepAlive: false }));
  return {
    send(request) {
      const ms = request.path === '/session' && request.method === 'POST' ? sessionTimeoutMs : REQUEST_TIMEOUT_MS;
      return withTimeout(client.send(request), ms, `WebDriver ${request.method} ${request.path}`);
    },
  };
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** A child in a process group of its own, stopped with everything it started. */
export function startChild(command, args, options) {
  const child = spawn(command, args, { ...options, detached: true });
  let output = '';
  const keep = (chunk) => {
    output += chunk;
    if (output.length > 200_000) output = output.slice(-100_000);
  };
  child.stdout?.on('data', keep);
  child.stderr?.on('data', keep);
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  child.once('error', (error) => keep(`\n[spawn] ${error.message}\n`));
  return {
    child,
    exited,
    output: () => output,
    running: () => child.exitCode === null && child.signalCode === null,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        return;
      }
      const timer = setTimeout(() => {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }, STOP_DEADLINE_MS);
      await exited;
      clearTimeout(timer);
    },
  };
}

/** A virtual display of its own with a window manager (transient windows and dialogs behave as on a desktop). */
export async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const number = await withTimeout(
    new Promise((resolve, reject) => {
      let text = '';
      xvfb.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolve(text.trim());
      });
      xvfb.once('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
    }),
    15_000,
    'Xvfb',
  );
  const display = `:${number}`;
  const wm = startChild('openbox', [], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const stop = async () => {
    await wm.stop();
    try {
      process.kill(-xvfb.pid, 'SIGTERM');
    } catch {
      // already gone
    }
  };
  return { display, stop };
}

/** Runs xdotool on the display; resolves with its output ('' when it found nothing). */
export function xdotool(display, args) {
  try {
    return execFileSync('xdotool', args, {
      env: { ...process.env, DISPLAY: display },
      encoding: 'utf8',
      timeout: 10_000,
    }).trim();
  } catch (error) {
    return String(error.stdout ?? '').trim();
  }
}

/** The visible windows whose title matches the pattern (xdotool's regular expression). */
export function windowsNamed(display, pattern) {
  const ids = xdotool(display, ['search', '--onlyvisible', '--name', pattern]);
  return ids ? ids.split('\n').filter(Boolean) : [];
}

export function windowName(display, id) {
  return xdotool(display, ['getwindowname', id]);
}

/** A PNG of the whole display (what a person would see, dialogs included). */
export function screenshotDisplay(display, file) {
  execFileSync('import', ['-window', 'root', file], { env: { ...process.env, DISPLAY: display }, timeout: 20_000 });
  return file;
}

/** One computer's folders: HOME, the XDG folders, a download folder and a private run-time folder. */
export function makeComputer(name) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `vellora-real-${name}-`));
  const dirs = {
    root,
    home: path.join(root, 'home'),
    data: path.join(root, 'home', '.local', 'share'),
    config: path.join(root, 'home', '.config'),
    cache: path.join(root, 'home', '.cache'),
    runtime: path.join(root, 'runtime'),
    downloads: path.join(root, 'home', '下载'),
  };
  for (const [key, dir] of Object.entries(dirs)) {
    if (key !== 'root') fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  }
  // The XDG download folder, as a desktop session names it.
  fs.writeFileSync(path.join(dirs.config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${dirs.downloads}"\n`);
  // The machine's applications and MIME defaults stay out of sight: the computer opens files only with what
  // it registers itself.
  maskSystemApplications(dirs.data);
  return { name, dirs, remove: () => fs.rmSync(root, { recursive: true, force: true }) };
}

/**
 * A stand-in presentation program in the computer's data folder that GIO chooses for .pptx files: it records
 * the path it was given (one line) in `record`. Resolves with the record's path.
 */
export function installPresentationHandler(computer) {
  const { data, config, root } = computer.dirs;
  return presentationStandIn({
    dataHome: data,
    configHome: config,
    record: path.join(root, 'opened.txt'),
    scriptDir: root,
  });
}

export function computerEnvironment(computer, display) {
  const env = { ...process.env };
  for (const key of [
    'DBUS_SESSION_BUS_ADDRESS',
    'GNOME_KEYRING_CONTROL',
    'SSH_AUTH_SOCK',
    'WAYLAND_DISPLAY',
    'XDG_SESSION_TYPE',
  ]) {
    delete env[key];
  }
  return {
    ...env,
    DISPLAY: display,
    HOME: computer.dirs.home,
    XDG_DATA_HOME: computer.dirs.data,
    XDG_CONFIG_HOME: computer.dirs.config,
    XDG_CACHE_HOME: computer.dirs.cache,
    XDG_RUNTIME_DIR: computer.dirs.runtime,
    LANG: 'C.UTF-8',
    // The classes' own zone, as the service dates lessons, so "today" is the same day for both whatever
    // the hour on this machine.
    TZ: 'Asia/Shanghai',
    // WebKitGTK's GPU paths paint nothing on a virtual framebuffer.
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    NO_AT_BRIDGE: '1',
  };
}

/**
 * WebKitWebDriver for one computer, in the computer's own D-Bus session with an unlocked keyring, so the
 * program it starts inherits the session, the folders and the display.
 */
export async function startDriver(computer, display) {
  const port = await freePort();
  const driver = startChild('dbus-run-session', ['--', WITH_KEYRING, 'WebKitWebDriver', `--port=${port}`], {
    env: computerEnvironment(computer, display),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const url = `http://127.0.0.1:${port}`;
  await waitFor(
    'WebKitWebDriver to listen',
    () =>
      new Promise((resolve) => {
        const socket = net.connect(port, '127.0.0.1', () => {
          socket.destroy();
          resolve(true);
        });
        socket.once('error', () => resolve(false));
      }),
    { timeoutMs: 15_000 },
  );
  return { url, output: driver.output, stop: driver.stop, running: driver.running };
}

/**
 * Starts the program through the driver (a new WebDriver session) and waits until its page has booted.
 * Resolves with the selenium WebDriver; `session.quit()` closes the view, which ends the program.
 */
export async function startProgram(driver, { args = [], sessionTimeoutMs } = {}) {
  if (!fs.existsSync(PROGRAM)) throw new Error(`the automation build is missing: ${PROGRAM} (run scripts/real-window)`);
  const capabilities = new Builder()
    .withCapabilities({ 'webkitgtk:browserOptions': { binary: PROGRAM, args } })
    .getCapabilities();
  const session = WebDriver.createSession(new Executor(timedClient(driver.url, sessionTimeoutMs)), capabilities);
  await session.getSession();
  await waitFor(
    'the page to boot',
    async () => (await session.executeScript('return document.readyState')) === 'complete',
    {
      timeoutMs: 30_000,
    },
  );
  return session;
}

/** A folder kept after the run for what people look at (screenshots). */
export function outputDir(name) {
  const dir = path.join(OUTPUT_DIR, String(name).replace(/[^A-Za-z0-9._-]+/g, '-'));
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}
