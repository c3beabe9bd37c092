// The harness itself: the built page runs under the stand-in bridge, and the stand-in behaves as the
// shell's bridge does (plain-string failures, the shell's refusals, listeners) while its commands reach
// the real native side.
import assert from 'node:assert/strict';
import test from 'node:test';

import { startEnvironment } from '../lib/environment.js';
import { CONTEXT_CONFIG, readJson } from '../lib/paths.js';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

test(
  'the built page starts under the stand-in bridge and its content-security policy; only the service certificate is trusted',
  { timeout: 120_000 },
  async (t) => {
    const env = await startEnvironment(t);
    const computer = await env.computer('page', { open: false });
    const { page } = computer;
    const violations = [];
    page.on('console', (message) => {
      if (/Content Security Policy/i.test(message.text())) violations.push(message.text());
    });
    await env.step('open the built page', async () => {
      const response = await page.goto(env.pageUrl);
      assert.equal(response.status(), 200);
      assert.match(response.headers()['content-security-policy'] ?? '', /script-src 'self'/);
      await page.getByText('选择使用身份').waitFor({ timeout: 15000 });
    });
    await env.step('a new computer starts in the first-run setup, over the frozen bridge', async () => {
      assert.match(await page.textContent('body'), /首次使用/);
      assert.equal(await page.locator('.app-shell').count(), 0, 'no frame before a role is chosen');
      assert.equal(await page.getByText('页面暂时无法显示').count(), 0);
      const config = await (await fetch(`${env.pageUrl}version.json`)).json();
      assert.equal(config.version, readJson(CONTEXT_CONFIG).version);
      const desktop = await page.evaluate(
        () => typeof window.__vellora?.invoke === 'function' && Object.isFrozen(window.__vellora),
      );
      assert.equal(desktop, true, 'window.__vellora is present and frozen');
    });
    await env.step('the browser accepts the service certificate, and no other', async () => {
      const other = await env.startOtherService();
      // The page's policy would refuse the other origin anyway; ask from the same origin without it.
      await page.goto(env.unrestrictedHarnessUrl);
      const results = await page.evaluate(
        async (origins) => {
          const attempt = async (origin) => {
            try {
              const response = await fetch(`${origin}/v1/health/live`, { cache: 'no-store' });
              return `status ${response.status}`;
            } catch (error) {
              return `failed: ${error.name}`;
            }
          };
          return { trusted: await attempt(origins.trusted), other: await attempt(origins.other) };
        },
        { trusted: env.service.origin, other: other.origin },
      );
      assert.notEqual(results.trusted.startsWith('failed'), true, `the service: ${results.trusted}`);
      assert.equal(results.other, 'failed: TypeError', 'a certificate from another CA is refused');
      assert.ok(
        computer.log.some((line) => line.includes('ERR_CERT')),
        `refused for its certificate: ${computer.log.join(' | ')}`,
      );
    });

    await env.step('nothing broke the policy or threw', async () => {
      assert.deepEqual(violations, []);
      assert.deepEqual(
        computer.log.filter((line) => line.startsWith('[pageerror]')),
        [],
      );
    });
  },
);

test(
  'the stand-in bridge answers like the shell and forwards commands to vellora-cmd',
  { timeout: 120_000 },
  async (t) => {
    const env = await startEnvironment(t);
    const computer = await env.computer('bridge');
    const { page } = computer;

    await env.step('load_device_identity through the page client', async () => {
      const identity = await page.evaluate(() => window.vellora.native.loadDeviceIdentity());
      assert.match(identity.deviceId, UUID);
      assert.match(identity.classroomDeviceId, UUID);
      assert.equal(identity.hasTeacherSession, false);
      assert.equal(identity.hasClassroomIdentity, false);
      assert.equal(identity.hasLegacyTeacherToken, false);
    });

    await env.step('an unknown command rejects with the native text as a plain string', async () => {
      const result = await page.evaluate(() => window.vellora.settle(window.__vellora.invoke('no_such_command', {})));
      assert.deepEqual(result, { ok: false, failure: { kind: 'string', text: 'Command no_such_command not found' } });
    });

    await env.step('a failing command body rejects with its own text as a plain string', async () => {
      const result = await page.evaluate(() =>
        window.vellora.settle(window.__vellora.invoke('delete_device_token', { kind: 'nonsense' })),
      );
      assert.equal(result.ok, false);
      assert.equal(result.failure.kind, 'string');
      assert.notEqual(result.failure.text, '');
    });

    await env.step('shell operations outside the permission set are refused as the shell refuses them', async () => {
      const result = await page.evaluate(() =>
        window.vellora.settle(window.__vellora.invoke('plugin:shell|execute', {})),
      );
      assert.deepEqual(result, {
        ok: false,
        failure: { kind: 'string', text: 'Command plugin:shell|execute not allowed by ACL' },
      });
    });

    await env.step('listen resolves with an unlisten function; unlisten twice is harmless', async () => {
      const result = await page.evaluate(async () => {
        const unlisten = await window.__vellora.listen('courseware-download-progress', () => {});
        const type = typeof unlisten;
        await unlisten();
        await unlisten();
        return type;
      });
      assert.equal(result, 'function');
    });

    await env.step('an event the page emits reaches its listeners, in order, with the event record', async () => {
      const received = await page.evaluate(async () => {
        const got = [];
        const unlisten = await window.__vellora.listen('harness-echo', (message) => got.push(message));
        for (let n = 1; n <= 5; n += 1) {
          await window.__vellora.invoke('plugin:event|emit', { event: 'harness-echo', payload: { n } });
          if (got.length !== n) throw new Error(`event ${n} had not arrived when emit answered`);
        }
        await unlisten();
        await window.__vellora.invoke('plugin:event|emit', { event: 'harness-echo', payload: { n: 6 } });
        // Events arrive in order: once a later one has reached its listener, the one before would have too.
        const marks = [];
        const unlistenMark = await window.__vellora.listen('harness-echo-mark', (message) => marks.push(message));
        await window.__vellora.invoke('plugin:event|emit', { event: 'harness-echo-mark', payload: {} });
        if (marks.length !== 1) throw new Error('the mark had not arrived when emit answered');
        await unlistenMark();
        return got.map(({ event, payload, id }) => ({ event, payload, id: typeof id }));
      });
      assert.deepEqual(
        received,
        [1, 2, 3, 4, 5].map((n) => ({ event: 'harness-echo', payload: { n }, id: 'number' })),
      );
    });

    await env.step('listen with a bad event name rejects with the shell text', async () => {
      const result = await page.evaluate(() => window.vellora.settle(window.__vellora.listen('bad name!', () => {})));
      assert.deepEqual(result, {
        ok: false,
        failure: { kind: 'string', text: 'invalid args for command plugin:event|listen: invalid event name' },
      });
    });

    await env.step('list_courseware_cache answers an empty cache on a new computer', async () => {
      const listed = await page.evaluate(() => window.vellora.native.listCoursewareCache());
      assert.deepEqual(listed, []);
    });

    await env.step('frames get no bridge; only the top frame of our own origin does', async () => {
      const inFrame = await page.evaluate(async () => {
        const frame = document.createElement('iframe');
        frame.srcdoc = '<p>frame</p>'; // the policy allows no framed documents from anywhere
        const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
        document.body.append(frame);
        await loaded;
        const present = frame.contentWindow.__vellora !== undefined;
        frame.remove();
        return present;
      });
      assert.equal(inFrame, false);
    });

    await env.step('another origin is refused every command, as the shell refuses it', async () => {
      const other = env.harnessUrl.replace('http://127.0.0.1:', 'http://localhost:');
      await page.goto(other);
      const result = await page.evaluate(() =>
        window.vellora.settle(window.__vellora.invoke('load_device_identity', {})),
      );
      assert.deepEqual(result, {
        ok: false,
        failure: { kind: 'string', text: 'Command load_device_identity not allowed by ACL' },
      });
    });
  },
);
