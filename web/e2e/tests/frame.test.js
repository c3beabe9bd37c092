// The program's page boots into the frame of each role, as in the desktop program: the runtime starts from
// the identity the native side keeps (the seeded teacher signed in; the seeded class recovered on the
// classroom computer), loads the workspace and draws the sidebar and top bar. Each frame is photographed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { startEnvironment } from '../lib/environment.js';
import { recoverSeededClass, seedOf, signInSeededTeacher } from '../lib/main-road.js';

/** The sidebar's and top bar's visible lines, as a person reads them. */
async function frameTexts(page) {
  return page.evaluate(() => {
    const lines = (selector) =>
      (document.querySelector(selector)?.innerText ?? '')
        .split('\n')
        .map((line) => line.trim())
        .filter(Boolean);
    return {
      sidebar: lines('.sidebar'),
      topbar: lines('.topbar'),
      heading: document.querySelector('h1')?.textContent ?? '',
    };
  });
}

/** `expected` appears in `lines` in this order (other lines may lie between). */
function assertInOrder(lines, expected, what) {
  let at = 0;
  for (const text of expected) {
    const found = lines.indexOf(text, at);
    assert.notEqual(found, -1, `${what}: "${text}" after line ${at} in ${JSON.stringify(lines)}`);
    at = found + 1;
  }
}

/** Saves a screenshot of the whole window and checks that the sidebar is drawn inside it. */
async function photograph(env, page, name) {
  const file = path.join(env.outputDir('frame'), `${name}.png`);
  await page.screenshot({ path: file });
  const box = await page.locator('.sidebar').boundingBox();
  const viewport = page.viewportSize();
  assert.ok(box && box.width > 100 && box.height > 300, `the sidebar is drawn: ${JSON.stringify(box)}`);
  assert.ok(box.x >= 0 && box.x + box.width <= viewport.width, 'the sidebar lies inside the window');
  const png = fs.readFileSync(file);
  assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
  return file;
}

function assertNoPageErrors(computer) {
  const errors = computer.log.filter((line) => line.startsWith('[pageerror]') || line.includes('应用渲染失败'));
  assert.deepEqual(errors, []);
}

test('a signed-in teacher starts into the teacher frame with the seeded class', { timeout: 120_000 }, async (t) => {
  const env = await startEnvironment(t, { serviceArgs: ['--seed'] });
  const seed = seedOf(env);
  const computer = await env.computer('teacher');
  const { page } = computer;

  await env.step('the seeded teacher signs in on this computer', async () => {
    const teacher = await signInSeededTeacher(computer, seed);
    assert.equal(teacher.teacherNumber, seed.teacher.teacherNumber);
  });

  await env.step('the program page starts from the stored session and shows the frame', async () => {
    await env.openApp(computer);
    await page.locator('.sidebar').waitFor({ timeout: 30_000 });
    await page.getByText(seed.class.name, { exact: true }).first().waitFor({ timeout: 30_000 });
  });

  await env.step('the sidebar and the top bar read as the teacher frame', async () => {
    const { sidebar, topbar, heading } = await frameTexts(page);
    assertInOrder(
      sidebar,
      [
        'Vellora',
        '教师工作台',
        '王老师 · 数学',
        '班级课件',
        '学生名单',
        '呼叫记录',
        '教学工具',
        '我的班级 1',
        seed.class.name,
        '加入班级',
        '个人设置',
        '使用帮助',
      ],
      'teacher sidebar',
    );
    assert.equal(heading, '班级课件');
    assertInOrder(topbar, ['教师端', '班级课件', seed.class.name, `班级号 ${seed.class.number}`], 'teacher top bar');
  });

  await env.step('the frame is photographed', async () => {
    const file = await photograph(env, page, 'teacher');
    t.diagnostic(`screenshot: ${file}`);
    assertNoPageErrors(computer);
  });
});

test('the classroom computer of the seeded class starts into the classroom frame', { timeout: 120_000 }, async (t) => {
  const env = await startEnvironment(t, { serviceArgs: ['--seed'] });
  const seed = seedOf(env);
  const computer = await env.computer('classroom');
  const { page } = computer;

  await env.step('this computer recovers the seeded class', async () => {
    const klass = await recoverSeededClass(computer, seed);
    assert.equal(klass.id, seed.class.id);
  });

  await env.step('the program page starts from the stored device token and shows the frame', async () => {
    await env.openApp(computer);
    await page.locator('.sidebar').waitFor({ timeout: 30_000 });
    await page.locator('.topbar').getByText(seed.class.name, { exact: true }).waitFor({ timeout: 30_000 });
  });

  await env.step('the sidebar and the top bar read as the classroom frame', async () => {
    const { sidebar, topbar, heading } = await frameTexts(page);
    assertInOrder(
      sidebar,
      [
        'Vellora',
        '教室端',
        '此设备为班级主设备',
        '课件库',
        '课堂工具',
        '课堂通知',
        '下载任务',
        '本地课件空间',
        '教室管理',
        '使用帮助',
      ],
      'classroom sidebar',
    );
    assert.ok(
      sidebar.some((line) => line.includes('上限 20 GB')),
      `the storage limit in ${JSON.stringify(sidebar)}`,
    );
    assert.equal(heading, '课件库');
    assertInOrder(topbar, [seed.class.name, '主设备', '课件库'], 'classroom top bar');
  });

  await env.step('the frame is photographed, and the classroom secrets are nowhere in web storage', async () => {
    const file = await photograph(env, page, 'classroom');
    t.diagnostic(`screenshot: ${file}`);
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    for (const secret of [seed.class.joinPassword, seed.class.adminPassword, seed.class.recoveryCode]) {
      assert.equal(storage.includes(secret), false, 'a classroom secret was written to web storage');
    }
    assertNoPageErrors(computer);
  });
});
