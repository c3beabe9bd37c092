// Custom subjects in the real browser: two windows of the same page add subjects at the same moment,
// serialised by the browser's own Web Locks, and every subject is kept; the other window hears of it.
// Chromium hands a window another window's web-storage write asynchronously; the lock holder waits for its
// copy to show the last holder's write before it reads, and the other window's copy follows a moment later.
import assert from 'node:assert/strict';
import test from 'node:test';

import { startEnvironment } from '../lib/environment.js';

const KEY = 'vq-subjects-v1:teacher-e2e';
const ROUNDS = 3;
const PER_WINDOW = 6;

async function openSecondWindow(env, computer) {
  const page = await computer.page.context().newPage();
  page.on('pageerror', (error) => computer.log.push(`[pageerror second window] ${error.message}`));
  await page.goto(env.harnessUrl);
  await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready', null, {
    timeout: 15000,
  });
  return page;
}

/** Arms the window: it records storage events for the key and waits for `go` to add its names at once. */
function arm(page, names) {
  return page.evaluate(
    ([key, list]) => {
      window.heardStorage = window.heardStorage ?? [];
      if (!window.listening) {
        window.listening = true;
        window.addEventListener('storage', (event) => {
          if (event.key === key) window.heardStorage.push(event.newValue);
        });
      }
      window.adds = new Promise((resolve) => {
        window.go = () =>
          resolve(
            Promise.all(list.map((name) => window.vellora.settle(window.vellora.subjects.createSubject(key, name)))),
          );
      });
    },
    [KEY, names],
  );
}

test('two windows adding subjects at the same moment keep every subject', { timeout: 180_000 }, async (t) => {
  const env = await startEnvironment(t);
  const computer = await env.computer('subjects');
  const first = computer.page;
  const second = await env.step('open a second window of the same page', () => openSecondWindow(env, computer));

  await env.step('both windows have the browser\u2019s Web Locks', async () => {
    for (const page of [first, second]) {
      assert.equal(await page.evaluate(() => typeof navigator.locks?.request), 'function');
    }
    await first.evaluate((key) => localStorage.removeItem(key), KEY);
  });

  const expected = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const names = (prefix) => Array.from({ length: PER_WINDOW }, (_, index) => `${prefix}${round}-${index}`);
    const fromFirst = names('甲');
    const fromSecond = names('乙');
    expected.push(...fromFirst, ...fromSecond);

    await env.step(`round ${round}: both windows add ${PER_WINDOW} subjects at once`, async () => {
      await arm(first, fromFirst);
      await arm(second, fromSecond);
      await Promise.all([first.evaluate(() => window.go()), second.evaluate(() => window.go())]);
      const [a, b] = await Promise.all([first.evaluate(() => window.adds), second.evaluate(() => window.adds)]);
      assert.deepEqual(
        a.map((result) => result.value),
        fromFirst,
        JSON.stringify(a),
      );
      assert.deepEqual(
        b.map((result) => result.value),
        fromSecond,
        JSON.stringify(b),
      );
    });

    await env.step(`round ${round}: each window reads every subject`, async () => {
      for (const page of [first, second]) {
        const want = [...expected].sort();
        await page
          .waitForFunction(
            ([key, names]) => {
              const raw = JSON.parse(localStorage.getItem(key) ?? '[]');
              return raw.length === names.length && [...raw].sort().every((name, index) => name === names[index]);
            },
            [KEY, want],
            { timeout: 10_000, polling: 50 },
          )
          .catch(() => {});
        const raw = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), KEY);
        assert.deepEqual([...raw].sort(), want, 'every subject is kept, none stored twice');
      }
    });
  }

  await env.step('a window hears the other window\u2019s adds through the storage event', async () => {
    for (const page of [first, second]) {
      const heard = await page.evaluate(() => window.heardStorage.length);
      assert.ok(heard > 0, 'storage events for the key');
    }
  });

  await env.step('the same subject added by both windows at once is stored once', async () => {
    await arm(first, ['音乐']);
    await arm(second, ['音乐']);
    await Promise.all([first.evaluate(() => window.go()), second.evaluate(() => window.go())]);
    const [[a], [b]] = await Promise.all([first.evaluate(() => window.adds), second.evaluate(() => window.adds)]);
    // Normally the second window is told it exists; when its copy of storage lagged, both report it added.
    const outcomes = [a, b].map((result) => (result.ok ? 'added' : result.failure.text)).sort();
    assert.ok(
      ['added,added', 'added,该学科已存在，请直接选择。'].includes(outcomes.join()),
      `one window adds it, the other adds or is told it exists: ${outcomes}`,
    );
    for (const page of [first, second]) {
      await page
        .waitForFunction((key) => JSON.parse(localStorage.getItem(key)).includes('音乐'), KEY, {
          timeout: 10_000,
          polling: 50,
        })
        .catch(() => {});
      const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), KEY);
      assert.equal(stored.filter((name) => name === '音乐').length, 1, 'stored once');
      assert.equal(stored.length, expected.length + 1, 'no other subject lost');
    }
  });

  await env.step('nothing threw', async () => {
    assert.deepEqual(
      computer.log.filter((line) => line.startsWith('[pageerror')),
      [],
    );
  });
});
