// A class service whose teacher answers hold objects where texts belong: every text of every answer of
// /v1/teacher/… and /v1/account/… becomes an object ({"a":1}, or one whose toString and valueOf are no
// functions). The teacher visits each screen and opens its dialogs, first with the page as it was, then
// after a fresh start on those answers; the page never ends on its recovery screen.
import assert from 'node:assert/strict';
import test from 'node:test';

import { startEnvironment } from '../lib/environment.js';
import { seedOf, signInSeededTeacher } from '../lib/main-road.js';

const REPLACEMENTS = [
  ['a plain object', { a: 1 }],
  ['an object that cannot become a text', { toString: 'x', valueOf: 'y' }],
];

// Each screen by its sidebar entry, with what a person opens there and the service request it waits for.
const SCREENS = [
  [
    '班级课件',
    async (page) => {
      const versions = page.locator('.courseware-version').first();
      if (await versions.count()) {
        await versions.click();
        await page.getByRole('dialog').getByRole('button', { name: '关闭' }).first().click();
      }
    },
  ],
  [
    '学生名单',
    async (page) => {
      await page.getByRole('button', { name: '修改记录' }).click();
      await page.getByRole('dialog').getByRole('button', { name: '关闭' }).first().click();
    },
  ],
  ['呼叫记录', async () => {}],
  ['教学工具', async () => {}],
  ['个人设置', async () => {}],
];

test('teacher answers with objects for texts: every screen still draws', { timeout: 300_000 }, async (t) => {
  const env = await startEnvironment(t, { serviceArgs: ['--seed'] });
  const seed = seedOf(env);
  const computer = await env.computer('teacher');
  const { page } = computer;
  const failed = () =>
    computer.log.filter(
      (line) => line.startsWith('[pageerror]') || line.includes('应用渲染失败') || line.includes('React error'),
    );

  await env.step('the seeded teacher signs in and calls a student, so every screen has something to show', async () => {
    await signInSeededTeacher(computer, seed);
    await env.openApp(computer);
    await page.locator('.sidebar').waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: '学生名单' }).first().click();
    await page
      .locator('.roster-table tr', { hasText: '张小明' })
      .getByRole('button', { name: '呼叫', exact: true })
      .click();
    const composer = page.getByRole('dialog', { name: '呼叫学生' });
    await composer.getByRole('button', { name: '发送呼叫' }).click();
    await page.getByText('呼叫已发送，等待教室接收').waitFor();
  });

  const visitAll = async () => {
    for (const [name, open] of SCREENS) {
      await page.locator('.sidebar').getByRole('button', { name }).first().click();
      await page.getByRole('heading', { level: 1, name }).waitFor({ timeout: 20_000 });
      await open(page);
      assert.equal(await page.getByText('应用渲染失败').count(), 0, `${name}: the recovery screen`);
    }
  };

  for (const [label, replacement] of REPLACEMENTS) {
    await env.step(`${label}: the service answers the teacher with it for every text`, async () => {
      const answer = await env.service.control('POST', '/faults', [
        { path: '/teacher/**', textsAs: replacement, times: 0 },
        { path: '/account/**', textsAs: replacement, times: 0 },
      ]);
      assert.equal(answer.status, 200, answer.raw);
    });

    await env.step(
      `${label}: each screen visited and its dialogs opened`,
      async () => {
        await visitAll();
        assert.deepEqual(failed(), []);
      },
      { timeoutMs: 120_000 },
    );

    await env.step(
      `${label}: a fresh start on those answers`,
      async () => {
        const since = (await env.requests(0)).last;
        await env.openApp(computer);
        await page.locator('.sidebar').waitFor({ timeout: 30_000 });
        await visitAll();
        // The start and the settings read the teacher's data through the fault, and it was drawn.
        for (let tries = 0; ; tries += 1) {
          const paths = (await env.requests(since)).requests.map((entry) => entry.path);
          if (['/v1/teacher/bootstrap', '/v1/account/devices'].every((asked) => paths.some((p) => p.startsWith(asked))))
            break;
          assert.ok(tries < 100, `the start and the settings asked for: ${paths.join(' ')}`);
          await new Promise((resolve) => setTimeout(resolve, 200));
        }
        await page.locator('.sidebar').getByRole('button', { name: '学生名单' }).first().click();
        await page.getByRole('heading', { level: 1, name: '学生名单' }).waitFor({ timeout: 20_000 });
        assert.equal(await page.getByText('应用渲染失败').count(), 0);
        assert.deepEqual(failed(), []);
      },
      { timeoutMs: 120_000 },
    );

    await env.step(`${label}: the faults removed, the page signs in to real answers again`, async () => {
      await env.service.control('DELETE', '/faults');
      await env.openApp(computer);
      await page.locator('.sidebar').waitFor({ timeout: 30_000 });
    });
  }
});
