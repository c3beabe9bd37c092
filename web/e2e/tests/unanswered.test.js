// Teacher requests the service takes and never answers, through the program's page. A dialog waiting on
// one comes back with the network text once the request's time bound has passed (the page's clock is moved
// on by that bound, so the test does not wait it out) and saves when asked again; a dialog closed while its
// request is out goes at once, and what the service did still shows. A call the service refused for its
// text goes out once the text is changed (a new call under a key of its own), and a call whose answer was
// lost goes out once when it is sent again unchanged (the same key, answered from the service's record).
import assert from 'node:assert/strict';
import test from 'node:test';

import { DIRECT_REQUEST_TIMEOUT_MS } from '../../src/client/transport.js';
import { startEnvironment } from '../lib/environment.js';
import { SEEDED_STUDENTS, seedOf, signInSeededTeacher, waitForNames } from '../lib/main-road.js';

const NETWORK_TEXT = '无法连接Vellora服务器，请检查网络后重试。';

test(
  'requests never answered: bounded, closable, and a changed call is a new call',
  { timeout: 240_000 },
  async (t) => {
    const env = await startEnvironment(t, { serviceArgs: ['--seed'] });
    const seed = seedOf(env);
    const teacher = await env.computer('teacher');
    const { page } = teacher;
    const dialog = () => page.getByRole('dialog');
    const classId = seed.class.id;
    const rosterPath = `/v1/teacher/classes/${classId}/roster`;
    const callsPath = `/v1/teacher/classes/${classId}/calls`;

    /** The requests to `path` by `method` since log entry `since`, once there are at least `count`. */
    async function sent(method, path, since, count = 1) {
      const deadline = Date.now() + 20_000;
      let found = [];
      while (Date.now() < deadline) {
        found = (await env.requests(since)).requests.filter((r) => r.method === method && r.path === path);
        if (found.length >= count) return found;
        await page.waitForTimeout(100);
      }
      assert.fail(`${method} ${path}: ${found.length} of ${count} requests`);
    }
    const logEnd = async () => (await env.requests(0)).last;
    const fault = async (definition) => {
      const answer = await env.service.control('POST', '/faults', definition);
      assert.equal(answer.status, 200, answer.raw);
    };

    await env.step('the seeded teacher opens the roster, the page on a clock the test can move on', async () => {
      await signInSeededTeacher(teacher, seed);
      await page.clock.install();
      await env.openApp(teacher);
      await page.getByRole('button', { name: '学生名单' }).first().click();
      await waitForNames(page, SEEDED_STUDENTS);
    });

    await env.step(
      'a save the service never answers ends with the network text after its bound; saved again, it goes',
      async () => {
        await fault({ method: 'PUT', path: rosterPath, stall: true });
        const since = await logEnd();
        await page.getByRole('button', { name: '添加学生', exact: true }).click();
        await dialog().getByLabel('学生姓名').fill('孙悦');
        await dialog().getByRole('button', { name: '保存学生' }).click();
        await sent('PUT', rosterPath, since);
        // Waiting: the save is not pressed twice, the way out is open.
        assert.equal(await dialog().getByRole('button', { name: '保存学生' }).isDisabled(), true);
        assert.equal(await dialog().getByRole('button', { name: '取消' }).isEnabled(), true);

        await page.clock.fastForward(DIRECT_REQUEST_TIMEOUT_MS);
        await dialog().getByRole('alert').filter({ hasText: NETWORK_TEXT }).waitFor({ timeout: 20_000 });
        await dialog().getByRole('button', { name: '保存学生' }).click();
        await dialog().waitFor({ state: 'detached', timeout: 20_000 });
        await page.getByText('班级名单已保存，同班教师将看到更新').waitFor();
        await waitForNames(page, [...SEEDED_STUDENTS, '孙悦']);
      },
    );

    await env.step(
      'a dialog closed while its save is out goes at once; the save the service carried out shows',
      async () => {
        await fault({ method: 'PUT', path: rosterPath, lostAnswer: true });
        const since = await logEnd();
        await page.getByRole('button', { name: '添加学生', exact: true }).click();
        await dialog().getByLabel('学生姓名').fill('周杰');
        await dialog().getByRole('button', { name: '保存学生' }).click();
        await sent('PUT', rosterPath, since);
        await page.keyboard.press('Escape');
        await dialog().waitFor({ state: 'detached', timeout: 5_000 });
        // The page answers at once: another dialog opens and closes.
        await page.getByRole('button', { name: '修改记录' }).click();
        await page.getByRole('dialog', { name: '学生名单修改记录' }).getByRole('button', { name: '关闭' }).click();
        await dialog().waitFor({ state: 'detached' });
        // The teacher's event stream brings the change the service made.
        await waitForNames(page, [...SEEDED_STUDENTS, '孙悦', '周杰']);
        // The abandoned request runs out of time with nothing to show.
        await page.clock.fastForward(DIRECT_REQUEST_TIMEOUT_MS);
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
        assert.equal(await dialog().count(), 0);
      },
    );

    await env.step('a call refused for its empty text goes out once the automatic text is back', async () => {
      const since = await logEnd();
      await page
        .locator('.roster-table tr', { hasText: '张小明' })
        .getByRole('button', { name: '呼叫', exact: true })
        .click();
      const composer = page.getByRole('dialog', { name: '呼叫学生' });
      await composer.getByLabel('通告内容，可直接修改').fill('');
      await composer.getByRole('button', { name: '发送呼叫' }).click();
      await composer.getByRole('alert').filter({ hasText: '请填写呼叫内容。' }).waitFor({ timeout: 20_000 });
      await composer.getByRole('button', { name: '恢复自动文案' }).click();
      await composer.getByRole('button', { name: '发送呼叫' }).click();
      await page.getByText('呼叫已发送，等待教室接收').waitFor({ timeout: 20_000 });
      await page.getByRole('heading', { level: 1, name: '呼叫记录' }).waitFor();
      const posts = await sent('POST', callsPath, since, 2);
      assert.equal(posts.length, 2);
      assert.equal(posts[0].body.content, '');
      assert.equal(posts[1].body.content, '请张小明（01号）同学到王老师处报到。');
      assert.notEqual(posts[0].headers['idempotency-key'], posts[1].headers['idempotency-key']);
    });

    await env.step('a call whose answer was lost is sent again under its key and made once', async () => {
      await fault({ method: 'POST', path: callsPath, lostAnswer: true });
      await page.getByRole('button', { name: '学生名单' }).first().click();
      await waitForNames(page, [...SEEDED_STUDENTS, '孙悦', '周杰']);
      const since = await logEnd();
      await page
        .locator('.roster-table tr', { hasText: '李华' })
        .getByRole('button', { name: '呼叫', exact: true })
        .click();
      const composer = page.getByRole('dialog', { name: '呼叫学生' });
      await composer.getByRole('button', { name: '发送呼叫' }).click();
      await sent('POST', callsPath, since);
      await page.clock.fastForward(DIRECT_REQUEST_TIMEOUT_MS);
      await composer.getByRole('alert').filter({ hasText: NETWORK_TEXT }).waitFor({ timeout: 20_000 });
      await composer.getByRole('button', { name: '发送呼叫' }).click();
      await page.getByText('呼叫已发送，等待教室接收').waitFor({ timeout: 20_000 });
      const posts = await sent('POST', callsPath, since, 2);
      assert.equal(posts.length, 2);
      assert.equal(posts[0].headers['idempotency-key'], posts[1].headers['idempotency-key']);
      const state = await env.service.control('GET', '/state');
      const forLiHua = state.body.calls.filter((call) => call.students.some((student) => student.name === '李华'));
      assert.equal(forLiHua.length, 1);
      await page.locator(`.call-item[data-call-id="${forLiHua[0].id}"]`).waitFor({ timeout: 20_000 });
      assert.deepEqual(
        teacher.log.filter((line) => line.startsWith('[pageerror]')),
        [],
      );
    });
  },
);
