// Builds the harness page with the page's own build configuration (web/vite.config.js), pointed at the
// running class service, into a temporary folder.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { build } from 'vite';
import { E2E_DIR, WEB_DIR } from './paths.js';

export async function buildHarnessPage({ apiOrigin }) {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-e2e-harness-page-'));
  const saved = process.env.VELLORA_API_ORIGIN;
  process.env.VELLORA_API_ORIGIN = apiOrigin;
  try {
    await build({
      configFile: path.join(WEB_DIR, 'vite.config.js'),
      root: path.join(E2E_DIR, 'page'),
      mode: 'production',
      logLevel: 'warn',
      build: {
        outDir,
        emptyOutDir: true,
        rollupOptions: { input: { harness: path.join(E2E_DIR, 'page', 'harness.html') } },
      },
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
