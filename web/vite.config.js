import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';

import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

import { nativeTextsPlugin } from './scripts/native-texts.mjs';

// The one configuration record of the program; the native build reads the same file.
const configPath = fileURLToPath(new URL('../context/config.json', import.meta.url));
const context = JSON.parse(readFileSync(configPath, 'utf8'));

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

// The teacher's bearer token travels to these origins, so they must be HTTPS. Plain HTTP is accepted
// only for a loopback host outside production builds (local test services).
function checkedOrigin(name, value, mode) {
  const text = String(value ?? '')
    .trim()
    .replace(/\/+$/, '');
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new Error(`${name} is not a valid URL: ${JSON.stringify(text)}`);
  }
  if (url.protocol === 'https:') return text;
  if (url.protocol === 'http:' && mode !== 'production' && LOOPBACK_HOSTS.has(url.hostname)) return text;
  throw new Error(`${name} must use https: ${text}`);
}

function pageFiles({ version, productName }) {
  return {
    name: 'vellora-page-files',
    transformIndexHtml(html) {
      return html.replace('%PRODUCT_NAME%', productName);
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'version.json', source: JSON.stringify({ version }) });
    },
  };
}

// Test builds only: the native build passes the version it carries in place of the configured one (an older
// and a newer build of one tree for the self-update journey); the page must show the same version.
function pageVersion() {
  const override = process.env.VELLORA_TEST_VERSION;
  if (!override) return context.version;
  if (!/^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$/.test(override)) {
    throw new Error(`VELLORA_TEST_VERSION must be a version MAJOR.MINOR.PATCH: ${JSON.stringify(override)}`);
  }
  return override;
}

export default defineConfig(({ mode }) => {
  const version = pageVersion();
  const apiOrigin = checkedOrigin('apiOrigin', process.env.VELLORA_API_ORIGIN || context.apiOrigin, mode);
  const updateOrigin = checkedOrigin('updateOrigin', process.env.VELLORA_UPDATE_ORIGIN || context.updateOrigin, mode);
  const pageConfig = {
    version,
    productName: context.productName,
    identifier: context.identifier,
    apiOrigin,
    updateOrigin,
    apiBase: process.env.VELLORA_API_BASE ? checkedOrigin('apiBase', process.env.VELLORA_API_BASE, mode) : '',
  };
  return {
    base: './',
    plugins: [react(), pageFiles({ ...context, version }), nativeTextsPlugin()],
    define: {
      __VELLORA_CONFIG__: JSON.stringify(pageConfig),
    },
    build: {
      outDir: 'dist',
      emptyOutDir: true,
      // The host serves the page under a strict CSP: no inline scripts, so no preload polyfill snippet.
      modulePreload: { polyfill: false },
      assetsInlineLimit: 0,
      // One style sheet for the whole page, loaded with it, in the order the modules import it: the lazy
      // chunks split the scripts only, so no screen's look depends on which chunk came first.
      cssCodeSplit: false,
      rollupOptions: {
        output: {
          entryFileNames: 'assets/index-[hash].js',
          chunkFileNames: 'assets/[name]-[hash].js',
          // The page's one style sheet is named after the entry, as its script is.
          assetFileNames: ({ names }) =>
            names?.[0] === 'style.css' ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
        },
      },
    },
    server: {
      host: '127.0.0.1',
      port: 5173,
      strictPort: true,
    },
    test: {
      environment: 'jsdom',
      setupFiles: ['./test/setup.js'],
      include: ['test/**/*.test.{js,jsx}'],
      restoreMocks: true,
      unstubGlobals: true,
      // A test's deadline only bounds a hang: each wait in it has its own (test/support.js WAIT), and a
      // journey through the whole page waits several times. Component tests type and click through real DOM
      // events; on a loaded machine one journey can take half a minute, which is load, not a fault.
      testTimeout: 120_000,
      hookTimeout: 120_000,
      // The test files wait on the DOM far more than they compute, so a 2-core machine runs two at a time
      // (the default would leave it one).
      maxWorkers: Math.max(2, availableParallelism() - 1),
    },
  };
});
