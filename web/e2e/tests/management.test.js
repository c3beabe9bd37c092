// The classroom's management pages through the screens: the administrator unlocks them with the admin
// password and renames the class, which the teacher's computer shows after its next sync; a lower local
// cache limit makes the next download prune the older courseware, and the sidebar's storage line follows.
// The smallest limit is 1 GB, so that journey moves just over 1 GiB of courseware (a few minutes on a small
// machine); the first upload runs while the classroom computer starts.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { once } from 'node:events';
import https from 'node:https';
import test from 'node:test';

import { startEnvironment } from '../lib/environment.js';
import { recoverSeededClass, seedOf, signInSeededTeacher } from '../lib/main-road.js';

const MIB = 1024 * 1024;

/**
 * Publishes a courseware of `mib` MiB as the teacher's upload form would, streaming the file part from one
 * small buffer: the test never holds the whole file (or a copy of it) in memory, which on a small machine
 * took longer than sending it. Resolves with the service's answer.
 */
async function uploadCourseware(service, { token, fields, fileName, mib }) {
  const boundary = `----vellora${crypto.randomBytes(8).toString('hex')}`;
  const head = Buffer.from(
    `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${fileName}"\r\n` +
      'Content-Type: application/octet-stream\r\n\r\n',
  );
  const tail = Buffer.from(
    `\r\n${Object.entries(fields)
      .map(([name, value]) => `--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`)
      .join('')}--${boundary}--\r\n`,
  );
  const chunk = Buffer.alloc(MIB, 1);
  const req = https.request(`${service.origin}/v1/teacher/courseware`, {
    method: 'POST',
    agent: service.agent,
    headers: {
      accept: 'application/json',
      authorization: `Bearer ${token}`,
      'idempotency-key': crypto.randomUUID(),
      'content-type': `multipart/form-data; boundary=${boundary}`,
      'content-length': String(head.length + mib * MIB + tail.length),
    },
  });
  // The service reads and checks the whole body before it answers: allow for that on a slow machine.
  req.setTimeout(150_000, () => req.destroy(new Error('the upload timed out')));
  const answer = once(req, 'response');
  answer.catch(() => {});
  // An early answer (a refusal) ends the sending; a connection the service then closes is no new failure.
  let answered = false;
  answer.then(
    () => (answered = true),
    () => {},
  );
  req.on('error', () => {});
  req.write(head);
  for (let i = 0; i < mib && !answered; i += 1) {
    if (req.write(chunk)) continue;
    const drained = once(req, 'drain');
    drained.catch(() => {});
    await Promise.race([drained, answer]);
  }
  req.end(answered ? undefined : tail);
  const [res] = await answer;
  const parts = [];
  for await (const part of res) parts.push(part);
  return { status: res.statusCode, raw: Buffer.concat(parts).toString('utf8') };
}

/** Opens the management view and passes its gate with the admin password. */
async function unlockManagement(page, adminPassword) {
  await page.getByRole('button', { name: '教室管理' }).first().click();
  await page.getByRole('heading', { name: '请输入教室管理密码' }).waitFor();
  await page.getByPlaceholder('输入创建班级时设置的密码').fill(adminPassword);
  await page.getByRole('button', { name: '验证并进入' }).click();
  await page.getByRole('navigation', { name: '管理分类' }).waitFor({ timeout: 20_000 });
}

function assertNoPageErrors(...computers) {
  for (const computer of computers) {
    assert.deepEqual(
      computer.log.filter((line) => line.startsWith('[pageerror]')),
      [],
      computer.name,
    );
  }
}

test(
  'the administrator renames the class; the teacher sees the new name after the next sync',
  { timeout: 180_000 },
  async (t) => {
    const env = await startEnvironment(t, { serviceArgs: ['--seed'] });
    const seed = seedOf(env);
    const teacher = await env.computer('teacher');
    const classroom = await env.computer('classroom');
    const newName = '三年级二班（实验班）';

    await env.step('both computers start the program from their stored identities', async () => {
      await signInSeededTeacher(teacher, seed);
      await recoverSeededClass(classroom, seed);
      await env.openApp(teacher);
      await env.openApp(classroom);
      await teacher.page.locator('.sidebar').getByText(seed.class.name, { exact: true }).waitFor({ timeout: 30_000 });
      await classroom.page.locator('.topbar').getByText(seed.class.name, { exact: true }).waitFor({ timeout: 30_000 });
    });

    await env.step("a wrong admin password keeps the pages locked with the service's message", async () => {
      const { page } = classroom;
      await page.getByRole('button', { name: '教室管理' }).first().click();
      await page.getByPlaceholder('输入创建班级时设置的密码').fill('not-the-password');
      await page.getByRole('button', { name: '验证并进入' }).click();
      await page.getByRole('alert').getByText('管理密码不正确，请重新输入。').waitFor({ timeout: 20_000 });
      assert.equal(await page.getByRole('navigation', { name: '管理分类' }).count(), 0);
    });

    await env.step('the right one unlocks them; the joined teacher is listed', async () => {
      const { page } = classroom;
      await page.getByPlaceholder('输入创建班级时设置的密码').fill(seed.class.adminPassword);
      await page.getByRole('button', { name: '验证并进入' }).click();
      await page.getByRole('navigation', { name: '管理分类' }).waitFor({ timeout: 20_000 });
      await page.getByRole('button', { name: '已加入教师' }).click();
      await page.getByText('共 1 位教师').waitFor();
      await page.locator('.management-teachers').getByText('王老师').waitFor();
    });

    await env.step('the administrator renames the class', async () => {
      const { page } = classroom;
      await page.getByRole('button', { name: '班级信息', exact: true }).click();
      const field = page.getByRole('textbox', { name: '班级名称' });
      await field.fill(newName);
      await page.getByRole('button', { name: '保存', exact: true }).click();
      await page.getByText('班级名称已保存').waitFor({ timeout: 20_000 });
      await page.locator('.topbar').getByText(newName, { exact: true }).waitFor();
    });

    await env.step("the teacher's computer shows the new name after its next sync", async () => {
      await teacher.page.locator('.sidebar').getByText(newName, { exact: true }).waitFor({ timeout: 40_000 });
      const { requests } = await env.requests(0);
      const rename = requests.find((r) => r.method === 'PATCH' && r.path === '/v1/classroom/me');
      assert.ok(rename, 'the rename reached the service');
      assert.equal(rename.headers?.origin, undefined, "sent through the classroom's native side");
      assert.equal(rename.body?.className, newName);
    });

    await env.step('leaving the view locks the pages again', async () => {
      const { page } = classroom;
      await page.getByRole('button', { name: '课件库' }).first().click();
      await page.getByRole('button', { name: '教室管理' }).first().click();
      await page.getByRole('heading', { name: '请输入教室管理密码' }).waitFor();
      assertNoPageErrors(teacher, classroom);
    });
  },
);

test('a lower cache limit makes the next download prune older courseware', { timeout: 540_000 }, async (t) => {
  const env = await startEnvironment(t, { serviceArgs: ['--seed', '--max-upload-mb', '800'] });
  const seed = seedOf(env);
  const classroom = await env.computer('classroom');
  const { page } = classroom;
  const used = page.locator('.sidebar .storage-used');
  const limit = page.locator('.sidebar .storage-limit');

  const access = await env.step('the teacher signs in at the service (no screen needed for publishing)', async () => {
    const answer = await env.service.api('POST', '/auth/password/login', {
      body: {
        teacherNumber: seed.teacher.teacherNumber,
        password: seed.teacher.password,
        deviceId: crypto.randomUUID(),
        deviceName: 'publisher',
        platform: 'windows',
      },
    });
    assert.equal(answer.status, 200, answer.raw);
    return answer.body.session.accessToken;
  });
  const publish = async (title, mib) => {
    const started = Date.now();
    const res = await uploadCourseware(env.service, {
      token: access,
      fields: { title, subject: '数学', lessonDate: '2026-12-16', classIds: JSON.stringify([seed.class.id]) },
      fileName: `${title}.pptx`,
      mib,
    });
    assert.equal(res.status, 201, res.raw);
    t.diagnostic(`published ${mib} MiB in ${Date.now() - started} ms`);
  };

  // The first courseware goes up while the classroom computer starts: it is downloaded under the default
  // limit either way, at the first sync or at the next.
  const firstPublished = publish('大课件一', 600);
  firstPublished.catch(() => {});
  await env.step('the classroom computer starts with the class and the default limit', async () => {
    await recoverSeededClass(classroom, seed);
    await env.openApp(classroom);
    await limit.getByText('上限 20 GB').waitFor({ timeout: 30_000 });
  });

  await env.step(
    'a 600 MiB courseware is published and downloaded in the background',
    async () => {
      await firstPublished;
      const started = Date.now();
      await used.getByText('0.59 GB').waitFor({ timeout: 200_000 });
      t.diagnostic(`downloaded in ${Date.now() - started} ms`);
    },
    { timeoutMs: 240_000 },
  );

  await env.step('the administrator lowers the limit to 1 GB; a limit below the used space is refused', async () => {
    await unlockManagement(page, seed.class.adminPassword);
    await page.getByRole('button', { name: '存储与缓存' }).click();
    await page
      .locator('.management-usage-line')
      .getByText(/^600\.\d MB \/ 20 GB$/)
      .waitFor();
    const field = page.getByRole('spinbutton', { name: '本地缓存上限' });
    await field.fill('0.5');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await page.getByText('请输入 1 至 200 GB 的缓存上限').waitFor();
    await field.fill('1');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await page.getByText('本地缓存上限已保存').waitFor();
    await limit.getByText('上限 1 GB').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('vq-cache-limit')), '1');
    // Saving a lower limit deletes nothing by itself.
    assert.equal(await used.textContent(), '0.59 GB');
  });

  await env.step(
    'the next download (430 MiB) prunes the older one to fit under the limit',
    async () => {
      await publish('大课件二', 430);
      await used.getByText('0.42 GB').waitFor({ timeout: 200_000 });
      await page
        .locator('.management-usage-line')
        .getByText(/^430\.\d MB \/ 1 GB$/)
        .waitFor();
      const entries = await page.evaluate(() =>
        window.__vellora.invoke('list_courseware_cache', {}).then((list) => list.map((entry) => entry.originalName)),
      );
      assert.ok(entries.includes('大课件二.pptx'), JSON.stringify(entries));
      assert.ok(!entries.includes('大课件一.pptx'), `the older courseware was pruned: ${JSON.stringify(entries)}`);
      assertNoPageErrors(classroom);
    },
    { timeoutMs: 240_000 },
  );
});
