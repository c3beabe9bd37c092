// A student call through the screens of both computers: the teacher calls a student from the roster, the
// classroom computer's receiver shows the banner and reports back through its native side, "知道了"
// reaches the teacher's call log as "教室已确认"; a call the teacher cancels leaves the classroom's screen.
import assert from 'node:assert/strict';
import path from 'node:path';
import test from 'node:test';

import { startEnvironment } from '../lib/environment.js';
import { recoverSeededClass, seedOf, signInSeededTeacher } from '../lib/main-road.js';

const header = (entry, name) => entry.headers?.[name];

/** The teacher calls one student from the roster screen; resolves with the new call's id. */
async function callFromRoster(page, name, location, shot) {
  await page.getByRole('button', { name: '学生名单' }).first().click();
  await page.locator('.roster-table tr', { hasText: name }).getByRole('button', { name: '呼叫', exact: true }).click();
  const composer = page.getByRole('dialog', { name: '呼叫学生' });
  await composer.getByLabel('报到地点（选填）').fill(location);
  if (shot) await page.screenshot({ path: shot });
  await composer.getByRole('button', { name: '发送呼叫' }).click();
  await page.getByText('呼叫已发送，等待教室接收').waitFor();
  await page.getByRole('heading', { level: 1, name: '呼叫记录' }).waitFor();
  const item = page.locator('.call-item', { hasText: name }).first();
  return item.getAttribute('data-call-id');
}

test(
  'student call: sent from the roster, shown on the classroom, acknowledged, and cancelled',
  { timeout: 240_000 },
  async (t) => {
    const env = await startEnvironment(t, { serviceArgs: ['--seed'] });
    const seed = seedOf(env);
    const teacher = await env.computer('teacher');
    const classroom = await env.computer('classroom');
    const banner = classroom.page.getByRole('region', { name: '收到学生呼叫' });

    await env.step('both computers start the program from their stored identities', async () => {
      await signInSeededTeacher(teacher, seed);
      await recoverSeededClass(classroom, seed);
      await env.openApp(teacher);
      await env.openApp(classroom);
      await teacher.page.locator('.sidebar').waitFor({ timeout: 30_000 });
      await classroom.page.locator('.sidebar').waitFor({ timeout: 30_000 });
      assert.equal(await banner.count(), 0);
    });

    const first = await env.step('the teacher calls 张小明 from the roster', () =>
      callFromRoster(teacher.page, '张小明', '二楼办公室', path.join(env.outputDir('calls'), 'composer.png')),
    );

    await env.step('the classroom shows the banner; its switch is off, so the speech is reported muted', async () => {
      await banner.waitFor({ timeout: 30_000 });
      await banner.getByText('请张小明（01号）同学到二楼办公室找王老师。').waitFor();
      await banner.getByRole('heading', { name: '张小明' }).waitFor();
      await banner.getByText('教室已静音').waitFor({ timeout: 10_000 });
      await banner.getByRole('button', { name: '开启声音并播报本条' }).waitFor();
      await classroom.page.screenshot({ path: path.join(env.outputDir('calls'), 'classroom-banner.png') });
    });

    await env.step('"知道了" reaches the teacher\'s log as "教室已确认"', async () => {
      await banner.getByRole('button', { name: '知道了' }).click();
      await banner.waitFor({ state: 'detached', timeout: 10_000 });
      const item = teacher.page.locator(`.call-item[data-call-id="${first}"]`);
      await item.getByText('教室已确认').waitFor({ timeout: 20_000 });
      await item.getByText('教室已静音').waitFor();
      await teacher.page.screenshot({ path: path.join(env.outputDir('calls'), 'teacher-call-log.png') });
    });

    await env.step(
      "the receipts went through the classroom's native side, in order, each with its own key",
      async () => {
        const { requests } = await env.requests(0);
        const receipts = requests.filter(
          (r) => r.method === 'PUT' && r.path === `/v1/classroom/calls/${first}/receipt`,
        );
        assert.ok(receipts.length >= 4, `receipts: ${receipts.length}`);
        for (const receipt of receipts) {
          assert.equal(header(receipt, 'origin'), undefined, 'sent by the native side');
          assert.ok(header(receipt, 'idempotency-key'));
        }
        assert.equal(new Set(receipts.map((r) => header(r, 'idempotency-key'))).size, receipts.length);
        const bodies = receipts.map((r) => r.body?.stage ?? `audio:${r.body?.audioStatus}`);
        assert.deepEqual(bodies, ['received', 'displayed', 'audio:muted', 'acknowledged']);
      },
    );

    const second = await env.step('the teacher calls 李华', () => callFromRoster(teacher.page, '李华', ''));

    await env.step("a cancel by the teacher takes the call off the classroom's screen", async () => {
      await banner.getByText('请李华（02号）同学到王老师处报到。').waitFor({ timeout: 30_000 });
      const item = teacher.page.locator(`.call-item[data-call-id="${second}"]`);
      await item.getByRole('button', { name: '撤销呼叫李华' }).click();
      await teacher.page
        .getByRole('dialog', { name: '撤销这条呼叫？' })
        .getByRole('button', { name: '确认撤销' })
        .click();
      await item.getByText('已撤销').waitFor({ timeout: 20_000 });
      await banner.waitFor({ state: 'detached', timeout: 30_000 });
    });

    await env.step("the classroom's notices list both calls with their outcome", async () => {
      await classroom.page.getByRole('button', { name: '课堂通知' }).first().click();
      const cards = classroom.page.locator('.notice-card');
      await cards.nth(1).waitFor();
      const byId = (id) => classroom.page.locator(`.notice-card[data-call-id="${id}"]`);
      await byId(first).getByText('教室已确认').waitFor();
      await byId(first).getByRole('button', { name: '已确认' }).waitFor();
      await byId(second).getByText('已撤销').waitFor();
      for (const computer of [teacher, classroom]) {
        assert.deepEqual(
          computer.log.filter((line) => line.startsWith('[pageerror]')),
          [],
        );
      }
    });
  },
);
