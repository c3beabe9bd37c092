// A class service that answers the classroom's sync with texts of a mebibyte and fields of the wrong type:
// the program's page in Chromium draws the library with the texts cut short, at once, and nothing breaks.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import test from 'node:test';

import { startEnvironment } from '../lib/environment.js';
import { recoverSeededClass, seedOf } from '../lib/main-road.js';

const MIB = 1 << 20;

function hostileSnapshot(seed) {
  const huge = (letter) => letter.repeat(MIB);
  return {
    cursor: '5',
    snapshot: {
      class: {
        id: seed.class.id,
        name: huge('班'),
        number: seed.class.number,
        subject: { toString: 1 },
        teacherCount: { toString: 1 },
      },
      courseware: [
        {
          id: crypto.randomUUID(),
          coursewareId: crypto.randomUUID(),
          classId: seed.class.id,
          title: huge('t'),
          subject: huge('s'),
          lessonDate: '2026-09-05',
          updatedAt: '2026-09-04T09:30:00+08:00',
          owner: { id: crypto.randomUUID(), displayName: huge('d') },
          version: {
            id: crypto.randomUUID(),
            number: 1,
            sizeBytes: 2048,
            uploadedAt: { toString: 1 },
            originalName: `${huge('n')}.pptx`,
            sha256: 'a'.repeat(64),
          },
          classroom: { status: { toString: 1 }, progress: [] },
        },
      ],
      roster: { revision: 1, students: [{ id: 's1', name: { toString: 1 }, number: {}, group: [] }] },
      calls: [],
    },
  };
}

test('a sync answer with texts of a mebibyte is drawn cut short', { timeout: 180_000 }, async (t) => {
  const env = await startEnvironment(t, { serviceArgs: ['--seed'] });
  const seed = seedOf(env);
  const computer = await env.computer('classroom');
  const { page } = computer;

  await env.step('the classroom computer recovers the seeded class', async () => {
    await recoverSeededClass(computer, seed);
  });

  await env.step('every classroom sync is answered with the hostile snapshot', async () => {
    const answer = await env.service.control('POST', '/faults', {
      method: 'GET',
      path: '/classroom/sync',
      status: 200,
      body: hostileSnapshot(seed),
      times: 0,
    });
    assert.equal(answer.status, 200, answer.raw);
  });

  // The step's deadline bounds a page that hangs on the texts; it measures nothing.
  await env.step(
    'the library shows the courseware with its texts cut',
    async () => {
      await env.openApp(computer);
      await page.getByRole('tab', { name: /全部课件/ }).click({ timeout: 60_000 });
      const card = page.locator('.courseware-card, .library-card, article').filter({ hasText: 'ttt' }).first();
      await card.waitFor({ timeout: 60_000 });
      const texts = await page.evaluate(() => ({
        body: document.body.innerText.length,
        title:
          [...document.querySelectorAll('h3, h4, strong')]
            .map((node) => node.textContent)
            .find((text) => text.startsWith('ttt')) ?? '',
      }));
      assert.ok(texts.body < 20_000, `the page holds ${texts.body} characters of text`);
      assert.ok(texts.title.endsWith('…'), 'the title ends in an ellipsis');
      assert.ok(Array.from(texts.title).length <= 301, `a title of ${texts.title.length} characters`);
    },
    { timeoutMs: 120_000 },
  );

  await env.step('the page did not fail', async () => {
    const errors = computer.log.filter((line) => line.startsWith('[pageerror]') || line.includes('应用渲染失败'));
    assert.deepEqual(errors, []);
  });
});
