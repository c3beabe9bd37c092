// The stores kept under a Web Lock in the real browser: two windows of one computer change the tool
// registry, draw with the picker and add subjects, hundreds of times at once, and no change is lost.
// Chromium hands a window another window's web-storage write asynchronously, so these pass only when the
// lock holder waits for its copy to show the last holder's write before it reads.
import assert from 'node:assert/strict';
import test from 'node:test';

import { startEnvironment } from '../lib/environment.js';

const UPDATES_PER_WINDOW = 150;
const DRAW_ROUNDS = 40;
const FREE_DRAWS_PER_WINDOW = 60;
const SUBJECTS_PER_WINDOW = 60;
const PICKER = 'classroom.random-picker';
const PICKER_KEY = JSON.stringify(['classroom-device', 'classroom', 'class-e2e']);
const SUBJECTS_KEY = 'vq-subjects-v1:teacher-locked-e2e';
const NAMES = ['甲', '乙'];

async function openSecondWindow(env, computer) {
  const page = await computer.page.context().newPage();
  page.on('pageerror', (error) => computer.log.push(`[pageerror second window] ${error.message}`));
  await page.goto(env.harnessUrl);
  await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready', null, {
    timeout: 15000,
  });
  return page;
}

/** Waits (bounded) until `read` gives the same value in both windows, and returns it. */
async function agreed(pages, read, arg) {
  let values = [];
  for (let attempt = 0; attempt < 200; attempt += 1) {
    values = await Promise.all(pages.map((page) => page.evaluate(read, arg)));
    if (values.every((value) => JSON.stringify(value) === JSON.stringify(values[0]))) return values[0];
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`the windows never agreed: ${JSON.stringify(values)}`);
}

const pickerState = (key) =>
  JSON.parse(localStorage.getItem('vq-plugins-v1')).activities['classroom.random-picker'][key];

test('two windows changing the locked stores at once lose no change', { timeout: 300_000 }, async (t) => {
  const env = await startEnvironment(t);
  const computer = await env.computer('locked-stores');
  const windows = [
    computer.page,
    await env.step('open a second window of the same page', () => openSecondWindow(env, computer)),
  ];

  await env.step('both windows have Web Locks and IndexedDB; the stores start empty', async () => {
    for (const page of windows) {
      assert.deepEqual(await page.evaluate(() => [typeof navigator.locks?.request, typeof indexedDB?.open]), [
        'function',
        'function',
      ]);
    }
    await windows[0].evaluate((key) => {
      localStorage.removeItem('vq-plugins-v1');
      localStorage.removeItem(key);
    }, SUBJECTS_KEY);
    await agreed(windows, (key) => [localStorage.getItem('vq-plugins-v1'), localStorage.getItem(key)], SUBJECTS_KEY);
  });

  await env.step(`each window makes ${UPDATES_PER_WINDOW} registry changes back to back, both at once`, async () => {
    const results = await Promise.all(
      windows.map((page, index) =>
        page.evaluate(
          async ([name, count]) => {
            const { tools } = window.vellora;
            const failures = [];
            for (let i = 0; i < count; i += 1) {
              try {
                await tools.updatePluginStore((registry) => ({
                  ...registry,
                  activities: {
                    ...registry.activities,
                    'e2e.counter': { ...registry.activities['e2e.counter'], [`${name}-${i}`]: i },
                  },
                }));
              } catch (failure) {
                failures.push(String(failure?.message ?? failure));
              }
            }
            return failures;
          },
          [NAMES[index], UPDATES_PER_WINDOW],
        ),
      ),
    );
    assert.deepEqual(results, [[], []], 'every change resolved');
    const entries = await agreed(windows, () =>
      Object.keys(JSON.parse(localStorage.getItem('vq-plugins-v1')).activities['e2e.counter']).sort(),
    );
    const expected = NAMES.flatMap((name) =>
      Array.from({ length: UPDATES_PER_WINDOW }, (_, i) => `${name}-${i}`),
    ).sort();
    assert.deepEqual(entries, expected, 'no change lost');
  });

  await env.step('a picker state for one class is stored', async () => {
    await windows[0].evaluate(async (key) => {
      const { tools, picker } = window.vellora;
      await tools.updatePluginStore((registry) => ({
        ...registry,
        activities: {
          ...registry.activities,
          'classroom.random-picker': { [key]: { ...picker.createPickerState(), noRepeat: false } },
        },
      }));
    }, PICKER_KEY);
    assert.equal((await agreed(windows, pickerState, PICKER_KEY)).revision, 0);
  });

  // Each window draws in the registry's lock on the state read there, as the picker does.
  const arm = (page) =>
    page.evaluate(
      ([tool, key]) => {
        const { tools, picker } = window.vellora;
        const roster = Array.from({ length: 12 }, (_, i) => ({
          id: `s${i}`,
          name: `学生${i}`,
          number: String(i + 1),
          active: true,
        }));
        window.drawAgainst = async (expected) => {
          let drawn;
          try {
            await tools.updatePluginStore((registry) => {
              drawn = picker.drawStudents(registry.activities[tool][key], roster, expected);
              return {
                ...registry,
                activities: { ...registry.activities, [tool]: { ...registry.activities[tool], [key]: drawn } },
              };
            });
            return { ok: true, revision: drawn.revision, id: drawn.last.id };
          } catch (failure) {
            return { ok: false, text: String(failure?.message ?? failure) };
          }
        };
      },
      [PICKER, PICKER_KEY],
    );

  await env.step(`${DRAW_ROUNDS} times both windows draw against the same revision: exactly one succeeds`, async () => {
    await Promise.all(windows.map(arm));
    for (let round = 0; round < DRAW_ROUNDS; round += 1) {
      const { revision } = await agreed(windows, pickerState, PICKER_KEY);
      const outcomes = await Promise.all(
        windows.map((page) => page.evaluate((expected) => window.drawAgainst(expected), revision)),
      );
      const won = outcomes.filter((outcome) => outcome.ok);
      assert.equal(won.length, 1, `round ${round}: ${JSON.stringify(outcomes)}`);
      assert.equal(won[0].revision, revision + 1);
      assert.deepEqual(
        outcomes.filter((outcome) => !outcome.ok).map((outcome) => outcome.text),
        ['抽取进度已在其他窗口更新，请重新抽取。'],
      );
    }
    assert.equal((await agreed(windows, pickerState, PICKER_KEY)).revision, DRAW_ROUNDS);
  });

  await env.step(
    `each window draws ${FREE_DRAWS_PER_WINDOW} times as fast as it can: every success is a revision of its own`,
    async () => {
      const start = (await agreed(windows, pickerState, PICKER_KEY)).revision;
      const outcomes = (
        await Promise.all(
          windows.map((page) =>
            page.evaluate(
              async ([tool, key, count]) => {
                const list = [];
                for (let i = 0; i < count; i += 1) {
                  // The revision this window last heard of, as an open picker would send it.
                  const known = window.vellora.tools.getPluginSnapshot().activities[tool][key].revision;
                  list.push(await window.drawAgainst(known));
                }
                return list;
              },
              [PICKER, PICKER_KEY, FREE_DRAWS_PER_WINDOW],
            ),
          ),
        )
      ).flat();
      const won = outcomes.filter((outcome) => outcome.ok);
      assert.ok(won.length > 0);
      assert.equal(new Set(won.map((outcome) => outcome.revision)).size, won.length, 'no revision drawn twice');
      const final = await agreed(windows, pickerState, PICKER_KEY);
      assert.equal(final.revision, start + won.length, 'every reported draw is in the stored state');
      const newest = won.sort((a, b) => b.revision - a.revision).slice(0, final.history.length);
      assert.deepEqual(
        final.history.slice(0, newest.length).map((draw) => draw.id),
        newest.map((outcome) => outcome.id),
        'the history holds exactly the reported draws, newest first',
      );
    },
  );

  await env.step(`each window adds ${SUBJECTS_PER_WINDOW} subjects back to back, both at once`, async () => {
    const results = await Promise.all(
      windows.map((page, index) =>
        page.evaluate(
          async ([key, name, count]) => {
            const failures = [];
            for (let i = 0; i < count; i += 1) {
              const outcome = await window.vellora.settle(window.vellora.subjects.createSubject(key, `${name}科${i}`));
              if (!outcome.ok) failures.push(outcome.failure.text);
            }
            return failures;
          },
          [SUBJECTS_KEY, NAMES[index], SUBJECTS_PER_WINDOW],
        ),
      ),
    );
    assert.deepEqual(results, [[], []], 'every add resolved');
    const stored = await agreed(windows, (key) => JSON.parse(localStorage.getItem(key)).sort(), SUBJECTS_KEY);
    const expected = NAMES.flatMap((name) =>
      Array.from({ length: SUBJECTS_PER_WINDOW }, (_, i) => `${name}科${i}`),
    ).sort();
    assert.deepEqual(stored, expected, 'every subject kept once');
  });

  await env.step('nothing threw', async () => {
    assert.deepEqual(
      computer.log.filter((line) => line.startsWith('[pageerror')),
      [],
    );
  });
});
