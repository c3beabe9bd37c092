// One simulated computer: a headless Chromium (its own new profile folder) showing our page, whose
// window.__vellora is the stand-in bridge forwarding to its own real native side (vellora-cmd with its own
// HOME, XDG folders and keyring). Two computers share nothing but the class service.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { chromium } from 'playwright-core';

import { systemDesktopFolders } from './desktop-folders.js';
import { startNativeDriver } from './native-driver.js';
import { CHROMIUM } from './paths.js';
import { BINDING_NAME, createBridgeHost, standInBridgeScript } from './stand-in-bridge.js';

export const CHROMIUM_FLAGS = Object.freeze([
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]);

function makeDirs(name) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `vellora-e2e-${name}-`));
  const dirs = {
    root,
    home: path.join(root, 'home'),
    data: path.join(root, 'data'),
    config: path.join(root, 'config'),
    cache: path.join(root, 'cache'),
    runtime: path.join(root, 'runtime'),
    profile: path.join(root, 'chromium-profile'),
  };
  for (const [key, dir] of Object.entries(dirs)) {
    if (key !== 'root') fs.mkdirSync(dir, { mode: 0o700 });
  }
  return dirs;
}

/**
 * env: { pageOrigin, service: {origin, caFile}, certSpki } from the environment.
 * Resolves with { name, page, native, dirs, appId, log, events, close() }.
 */
export async function startComputer(env, name) {
  const dirs = makeDirs(name);
  const appId = `cn.vellora.e2e.${name}.${crypto.randomBytes(4).toString('hex')}`;
  const log = []; // console output and page errors, for failure reports
  const nativeEvents = []; // every native event line, in order
  let page = null;
  let context = null;
  let native = null;
  // Page deliveries (events, then the answers written after them) in vellora-cmd's output order.
  let deliveries = Promise.resolve();
  const answerGates = new Map();

  const deliver = (event, payloadText) => {
    const target = page;
    deliveries = deliveries.then(() =>
      target
        ?.evaluate(([name, payload]) => window.__vellora?.__emit(name, payload), [event, payloadText])
        .catch((error) => log.push(`[harness] event ${event} not delivered: ${error.message}`)),
    );
    return deliveries;
  };
  const onLine = (item) => {
    if (item.kind === 'event') {
      nativeEvents.push({ event: item.event, payload: item.payload });
      deliver(item.event, JSON.stringify(item.payload ?? null));
    } else {
      answerGates.set(item.id, deliveries);
    }
  };

  try {
    native = await startNativeDriver({
      apiOrigin: env.service.origin,
      caFile: env.service.caFile,
      appId,
      dirs,
      onLine,
    });
    const bridge = createBridgeHost({
      pageOrigin: env.pageOrigin,
      emit: deliver,
      forward: async (command, args) => {
        const answer = await native.invoke(command, args);
        const gate = answerGates.get(answer.id);
        answerGates.delete(answer.id);
        if (gate) await gate;
        return answer.ok
          ? JSON.stringify({ ok: true, value: answer.value ?? null })
          : JSON.stringify({ ok: false, error: String(answer.error) });
      },
    });

    context = await chromium.launchPersistentContext(dirs.profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: [...CHROMIUM_FLAGS, `--ignore-certificate-errors-spki-list=${env.certSpki}`],
      env: {
        ...process.env,
        HOME: dirs.home,
        XDG_DATA_HOME: dirs.data,
        XDG_CONFIG_HOME: dirs.config,
        XDG_CACHE_HOME: dirs.cache,
        ...systemDesktopFolders(dirs.root),
      },
      viewport: { width: 1366, height: 850 },
      locale: 'zh-CN',
      timezoneId: 'Asia/Shanghai',
    });
    await context.exposeBinding(BINDING_NAME, ({ frame }, text) =>
      bridge.handle(frame.url(), frame === frame.page().mainFrame(), text),
    );
    await context.addInitScript({ content: standInBridgeScript() });
    page = context.pages()[0] ?? (await context.newPage());
    page.on('console', (message) => log.push(`[console.${message.type()}] ${message.text()}`));
    page.on('pageerror', (error) => log.push(`[pageerror] ${error.message}`));
    page.on('framenavigated', (frame) => {
      if (frame === page.mainFrame()) bridge.reset();
    });
  } catch (error) {
    await context?.close().catch(() => {});
    await native?.stop().catch(() => {});
    fs.rmSync(dirs.root, { recursive: true, force: true });
    throw error;
  }

  return {
    name,
    appId,
    dirs,
    page,
    native,
    log,
    nativeEvents,
    /** Text for a failure report: what the page and the native side said. */
    diagnostics() {
      return [
        `--- ${name}: page log`,
        ...log.slice(-60),
        `--- ${name}: vellora-cmd stderr`,
        native.stderr().slice(-4000),
        ...native.malformedLines().map((line) => `[vellora-cmd unreadable line] ${line}`),
      ].join('\n');
    },
    async close() {
      await context.close().catch(() => {});
      await native.stop().catch(() => {});
      fs.rmSync(dirs.root, { recursive: true, force: true });
    },
  };
}
