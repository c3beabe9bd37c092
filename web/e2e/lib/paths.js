// Where the harness finds the repository's parts. VELLORA_BUILD_DIR (default build/) is the native build
// folder, relative to the repository root unless absolute.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const E2E_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const WEB_DIR = path.resolve(E2E_DIR, '..');
export const REPO_DIR = path.resolve(WEB_DIR, '..');
export const BUILD_DIR = path.resolve(REPO_DIR, process.env.VELLORA_BUILD_DIR || 'build');
export const VELLORA_CMD = path.join(BUILD_DIR, 'tools', 'vellora-cmd', 'vellora-cmd');
export const WITH_KEYRING = path.join(REPO_DIR, 'scripts', 'with-keyring');
export const CHROMIUM = process.env.VELLORA_CHROMIUM || '/usr/bin/chromium';
export const CONTEXT_CONFIG = path.join(REPO_DIR, 'context', 'config.json');
export const PERMISSIONS = path.join(REPO_DIR, 'context', 'permissions.json');
export const BRIDGE_SHIM = path.join(REPO_DIR, 'src', 'shell', 'bridge_shim.js');
/** Where tests keep what they produce for people to look at (screenshots): VELLORA_E2E_OUTPUT, else in the build folder. */
export const OUTPUT_DIR = path.resolve(REPO_DIR, process.env.VELLORA_E2E_OUTPUT || path.join(BUILD_DIR, 'e2e-output'));

/** The built page: VELLORA_PAGE_DIR when given, else the one the native build embeds, else web/dist. */
export function builtPageDir() {
  const candidates = process.env.VELLORA_PAGE_DIR
    ? [path.resolve(REPO_DIR, process.env.VELLORA_PAGE_DIR)]
    : [path.join(BUILD_DIR, 'web-dist'), path.join(WEB_DIR, 'dist')];
  for (const dir of candidates) {
    if (fs.existsSync(path.join(dir, 'index.html'))) return dir;
  }
  throw new Error(`no built page: neither ${candidates.join(' nor ')} has an index.html (run "npm run build" in web/)`);
}

export function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}
