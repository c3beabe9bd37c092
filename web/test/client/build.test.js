// @vitest-environment node
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { build } from 'vite';
import { afterAll, describe, expect, it } from 'vitest';

import viteConfig from '../../vite.config.js';

const root = resolve(__dirname, '../..');
const context = JSON.parse(readFileSync(resolve(root, '../context/config.json'), 'utf8'));

function withEnv(values, run) {
  const saved = {};
  for (const [key, value] of Object.entries(values)) {
    saved[key] = process.env[key];
    if (value === undefined) delete process.env[key];
    else process.env[key] = value;
  }
  try {
    return run();
  } finally {
    for (const [key, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[key];
      else process.env[key] = value;
    }
  }
}

const pageConfig = (mode) => JSON.parse(viteConfig({ mode, command: 'build' }).define.__VELLORA_CONFIG__);

describe('build configuration', () => {
  it('takes its constants from the configuration record', () => {
    const config = withEnv({ VELLORA_API_ORIGIN: undefined, VELLORA_UPDATE_ORIGIN: undefined }, () =>
      pageConfig('production'),
    );
    expect(config).toMatchObject({
      version: context.version,
      productName: context.productName,
      identifier: context.identifier,
      apiOrigin: context.apiOrigin,
      updateOrigin: context.updateOrigin,
    });
  });

  it('lets the native build override both origins', () => {
    const config = withEnv(
      { VELLORA_API_ORIGIN: 'https://class.example.cn/', VELLORA_UPDATE_ORIGIN: 'https://update.example.cn' },
      () => pageConfig('production'),
    );
    expect(config.apiOrigin).toBe('https://class.example.cn');
    expect(config.updateOrigin).toBe('https://update.example.cn');
  });

  it.each([
    ['production', 'http://class.example.cn', false],
    ['production', 'http://127.0.0.1:8443', false],
    ['development', 'http://127.0.0.1:8443', true],
    ['development', 'http://class.example.cn', false],
  ])('in %s mode the origin %s is accepted: %s', (mode, origin, accepted) => {
    const run = () => withEnv({ VELLORA_API_ORIGIN: origin }, () => pageConfig(mode));
    if (accepted) expect(run).not.toThrow();
    else expect(run).toThrow(/https/);
  });
});

describe('build output', () => {
  const outDir = mkdtempSync(join(tmpdir(), 'vellora-dist-'));
  afterAll(() => rmSync(outDir, { recursive: true, force: true }));

  it('holds only files the host can serve under its policy', async () => {
    await build({ root, configFile: resolve(root, 'vite.config.js'), logLevel: 'silent', build: { outDir } });
    const assets = readdirSync(join(outDir, 'assets'));
    expect(readdirSync(outDir).sort()).toEqual(['assets', 'favicon.svg', 'index.html', 'version.json']);
    expect(JSON.parse(readFileSync(join(outDir, 'version.json'), 'utf8'))).toEqual({ version: context.version });
    expect(assets.some((name) => /^index-[\w-]+\.js$/.test(name))).toBe(true);
    expect(assets.some((name) => /^index-[\w-]+\.css$/.test(name))).toBe(true);

    const html = readFileSync(join(outDir, 'index.html'), 'utf8');
    expect(html).toContain(`<title>${context.productName}</title>`);
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts.length).toBeGreaterThan(0);
    for (const [, attributes, body] of scripts) {
      expect(body.trim()).toBe('');
      expect(attributes).toMatch(/type="module"/);
      expect(attributes).toMatch(/src="\.\/assets\//);
    }
    expect(html).not.toMatch(/(src|href)="(https?:)?\/\//);
  });
});
