// Builds pages with the page's own build configuration (web/vite.config.js), pointed at the running class
// service, into temporary folders: the harness page (the client modules for the tests) and the program's
// page itself. The service runs on a free port, and the page's service origin is fixed when it is built.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { build } from 'vite';

import { E2E_DIR, WEB_DIR } from './paths.js';

async function buildInto(prefix, { apiOrigin, root, input }) {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const saved = process.env.VELLORA_API_ORIGIN;
  process.env.VELLORA_API_ORIGIN = apiOrigin;
  try {
    await build({
      configFile: path.join(WEB_DIR, 'vite.config.js'),
      root,
      mode: 'production',
      logLevel: 'warn',
      build: { outDir, emptyOutDir: true, ...(input ? { rollupOptions: { input } } : {}) },
    });
  } catch (error) {
    fs.rmSync(outDir, { recursive: true, force: true });
    throw error;
  } finally {
    if (saved === undefined) delete process.env.VELLORA_API_ORIGIN;
    else process.env.VELLORA_API_ORIGIN = saved;
  }
  return outDir;
}

export function buildHarnessPage({ apiOrigin }) {
  return buildInto('vellora-e2e-harness-page-', {
    apiOrigin,
    root: path.join(E2E_DIR, 'page'),
    input: { harness: path.join(E2E_DIR, 'page', 'harness.html') },
  });
}

/** The program's page (web/index.html), exactly as the program embeds it, but talking to this service. */
export function buildAppPage({ apiOrigin }) {
  return buildInto('vellora-e2e-app-page-', { apiOrigin, root: WEB_DIR });
}
