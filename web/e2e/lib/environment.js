// The world of one test: the local class service (fresh state, test controls, CORS for exactly the
// harness page's origin), the loopback server for the built page and the harness page, and the computers
// the test starts. Everything is torn down when the test ends; on a failure the page logs and the native
// side's standard error are printed.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

import { startComputer } from './computer.js';
import { buildAppPage, buildHarnessPage } from './page-build.js';
import { builtPageDir, CONTEXT_CONFIG, OUTPUT_DIR, readJson, REPO_DIR } from './paths.js';
import { startStaticServer } from './static-server.js';

const require = createRequire(import.meta.url);
const serviceSupport = require(path.join(REPO_DIR, 'tools', 'class-service', 'support', 'service.js'));
export const { buildPptx } = require(path.join(REPO_DIR, 'tools', 'class-service', 'lib', 'pptx.js'));

export const HARNESS_PATH = '/__e2e/harness.html';
const SERVICE_START_MS = 60_000;
export const APP_PATH = '/app/';

/** base64 SHA-256 of the certificate's public key (SubjectPublicKeyInfo, DER), as Chromium names a key. */
export function certificateSpki(certFile) {
  const publicKey = execFileSync('openssl', ['x509', '-in', certFile, '-noout', '-pubkey']);
  const der = execFileSync('openssl', ['pkey', '-pubin', '-outform', 'der'], { input: publicKey });
  return execFileSync('openssl', ['dgst', '-sha256', '-binary'], { input: der }).toString('base64');
}

function pageCsp(apiOrigin) {
  const context = readJson(CONTEXT_CONFIG);
  return String(context.csp || '')
    .replaceAll('{API_ORIGIN}', apiOrigin)
    .replaceAll('{UPDATE_ORIGIN}', String(context.updateOrigin || '').replace(/\/+$/, ''));
}

export async function startEnvironment(t, { serviceArgs = [] } = {}) {
  const cleanups = [];
  const computers = [];
  const env = { service: null };
  t.after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup().catch(() => {});
  });
  /** What every computer's page and native side said, and the service's standard error. */
  env.diagnostics = () =>
    [
      ...computers.map((computer) => computer.diagnostics()),
      `--- class service stderr`,
      env.service ? env.service.stderr().slice(-4000) : '(not started)',
    ].join('\n');

  const server = await startStaticServer({ mounts: [{ prefix: '/', dir: builtPageDir() }] });
  cleanups.push(() => server.close());
  env.pageOrigin = server.origin;

  // Several test files start their services at once; on a loaded 2-core machine making the certificates
  // and the seed's password hashes can take well over the default start deadline.
  env.service = await serviceSupport.spawnService({
    args: ['--no-persist', '--allow-origin', server.origin, ...serviceArgs],
    controls: true,
    startTimeoutMs: SERVICE_START_MS,
  });
  cleanups.push(() => env.service.dispose());

  const certFile = env.service.line.certFile;
  if (!certFile || !fs.existsSync(certFile)) throw new Error('the class service named no certificate file');
  env.certSpki = certificateSpki(certFile);
  if (env.service.line.certSpkiSha256 && env.service.line.certSpkiSha256 !== env.certSpki) {
    throw new Error(
      `the service's certSpkiSha256 ${env.service.line.certSpkiSha256} is not its certificate's key ${env.certSpki}`,
    );
  }

  const harnessDir = await buildHarnessPage({ apiOrigin: env.service.origin });
  cleanups.push(async () => fs.rmSync(harnessDir, { recursive: true, force: true }));
  server.addMount({ prefix: '/__e2e/', dir: harnessDir });
  // The same harness page without the policy, for tests of what the browser itself allows.
  server.addMount({ prefix: '/__e2e-unrestricted/', dir: harnessDir, withoutPolicy: true });
  server.setCsp(pageCsp(env.service.origin));

  /** Another class service with a CA of its own, which the browsers have not been told to accept. */
  env.startOtherService = async () => {
    const other = await serviceSupport.spawnService({
      args: ['--no-persist', '--allow-origin', server.origin],
      controls: false,
      startTimeoutMs: SERVICE_START_MS,
    });
    cleanups.push(() => other.dispose());
    return other;
  };

  env.apiBase = `${env.service.origin}/v1`;
  env.harnessUrl = `${server.origin}${HARNESS_PATH}`;
  env.unrestrictedHarnessUrl = `${server.origin}/__e2e-unrestricted/harness.html`;
  env.pageUrl = `${server.origin}/`;

  /** Starts a computer and opens the harness page on it. */
  env.computer = async (name, { open = true } = {}) => {
    const computer = await startComputer(env, name);
    computers.push(computer);
    cleanups.push(() => computer.close());
    if (open) await openHarness(computer);
    return computer;
  };
  env.openHarness = openHarness;
  async function openHarness(computer) {
    await computer.page.goto(env.harnessUrl);
    await computer.page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready', null, {
      timeout: 15000,
    });
  }
  // The program's page built against this service, made on first use (a few seconds) and served at
  // /app/ on the same origin as the harness page, so both share the computer's web storage.
  let appBuild = null;
  env.appUrl = `${server.origin}${APP_PATH}`;
  env.ensureApp = () => {
    appBuild ??= buildAppPage({ apiOrigin: env.service.origin }).then((dir) => {
      cleanups.push(async () => fs.rmSync(dir, { recursive: true, force: true }));
      server.addMount({ prefix: APP_PATH, dir });
      return env.appUrl;
    });
    return appBuild;
  };
  /** Opens the program's page on a computer: it boots as in the desktop program, over the stand-in bridge. */
  env.openApp = async (computer) => {
    await computer.page.goto(await env.ensureApp());
  };
  /** A folder for what this test leaves for people to look at (screenshots), kept after the test. */
  env.outputDir = (name) => {
    const dir = path.join(OUTPUT_DIR, String(name).replace(/[^A-Za-z0-9._-]+/g, '-'));
    fs.mkdirSync(dir, { recursive: true });
    return dir;
  };
  /** The service's request log since `since` (the control API's own answer). */
  env.requests = async (since = 0) => {
    const answer = await env.service.control('GET', `/requests?since=${since}`);
    if (answer.status !== 200) throw new Error(`request log: ${answer.status} ${answer.raw}`);
    return answer.body;
  };
  /** Runs one named step; a failure names the step and prints what the computers and the service said. */
  env.step = async (name, fn, { timeoutMs = 60_000 } = {}) => {
    let timer;
    const deadline = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`did not finish within ${timeoutMs} ms`)), timeoutMs);
    });
    try {
      return await Promise.race([fn(), deadline]);
    } catch (error) {
      if (!env.reported) {
        env.reported = true;
        console.error(`step failed: ${name}\n${env.diagnostics()}`);
      }
      if (error instanceof Error) {
        error.message = `${name}: ${error.message}`;
        throw error;
      }
      throw new Error(`${name}: ${String(error)}`);
    } finally {
      clearTimeout(timer);
    }
  };
  return env;
}
