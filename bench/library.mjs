// Library benchmark runner: builds bench/library_page with the page's own build configuration, opens it
// in headless Chromium and prints the median time of one incremental sync plus re-render of the library
// (2,000 publications over 30 days), beside the median re-render alone, measured in the same run.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const BENCH_DIR = path.dirname(fileURLToPath(import.meta.url));
const WEB_DIR = path.resolve(BENCH_DIR, '..', 'web');
const fromWeb = createRequire(path.join(WEB_DIR, 'package.json'));
const load = async (name) => import(pathToFileURL(fromWeb.resolve(name)).href);

const { build } = await load('vite');
const playwright = await load('playwright-core');
const chromium = playwright.chromium ?? playwright.default.chromium;
const { startStaticServer } = await import(pathToFileURL(path.join(WEB_DIR, 'e2e', 'lib', 'static-server.js')).href);

const pageDir = path.join(BENCH_DIR, 'library_page');
const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-bench-library-'));
const module = (name) => path.join(WEB_DIR, 'node_modules', name);
let browser;
let server;
try {
  await build({
    configFile: path.join(WEB_DIR, 'vite.config.js'),
    root: pageDir,
    mode: 'production',
    logLevel: 'warn',
    resolve: { alias: { react: module('react'), 'react-dom': module('react-dom') } },
    build: { outDir, emptyOutDir: true, rollupOptions: { input: { bench: path.join(pageDir, 'index.html') } } },
  });
  server = await startStaticServer({ mounts: [{ prefix: '/', dir: outDir }] });
  browser = await chromium.launch({
    executablePath: process.env.VELLORA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu'],
  });
  const page = await browser.newPage({ viewport: { width: 1366, height: 850 } });
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => document.getElementById('status')?.textContent === 'done', null, { timeout: 120_000 });
  const result = await page.evaluate(() => window.__benchResult);
  if (result.error) throw new Error(result.error);
  const ratio = result.syncMedianMs / result.rerenderMedianMs;
  console.log(`library: ${result.publications} publications, ${result.shown} cards today, ${result.runs} runs`);
  console.log(`  incremental sync + re-render  median ${result.syncMedianMs.toFixed(1)} ms (target < 50 ms)`);
  console.log(`  re-render alone (baseline)    median ${result.rerenderMedianMs.toFixed(1)} ms, ratio ${ratio.toFixed(2)}`);
  if (!(result.syncMedianMs < 50)) process.exitCode = 1;
} finally {
  await browser?.close();
  await server?.close();
  fs.rmSync(outDir, { recursive: true, force: true });
}
