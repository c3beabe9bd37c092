// The tool centres of both roles in the program's own page: two windows of one teacher computer install
// and pin tools at the same moment and both changes are kept (the real Web Lock and storage events); a
// package saved on one teacher computer installs the same tool on another; the classroom draws every
// seeded student once in one round, in full screen.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { startEnvironment } from '../lib/environment.js';
import { recoverSeededClass, SEEDED_STUDENTS, seedOf, signInSeededTeacher } from '../lib/main-road.js';

async function openToolCentre(page, label) {
  await page.locator('.sidebar').waitFor({ timeout: 30_000 });
  await page.locator('.sidebar').getByRole('button', { name: label, exact: true }).click();
  await page.getByRole('tablist').first().waitFor();
}

/** Starts installing `name` from its card; the dialog is left open for the caller to confirm. */
async function startInstall(page, name) {
  await page.getByRole('tab', { name: '添加工具' }).click();
  await page.getByRole('article', { name }).getByRole('button', { name: '安装插件' }).click();
  return page.getByRole('dialog', { name: `${name} · 安装插件` });
}

const storedRegistry = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('vq-plugins-v1')));

test('tool centres: concurrent windows, offline packages and the classroom picker', { timeout: 300_000 }, async (t) => {
  const env = await startEnvironment(t, { serviceArgs: ['--seed'] });
  const seed = seedOf(env);
  const teacher = await env.computer('teacher');
  const other = await env.computer('teacher-2');
  const classroom = await env.computer('classroom');
  let second;

  await env.step('the seeded teacher opens the program in two windows of one computer', async () => {
    await signInSeededTeacher(teacher, seed);
    await env.openApp(teacher);
    second = await teacher.page.context().newPage();
    second.on('pageerror', (error) => teacher.log.push(`[pageerror second window] ${error.message}`));
    await second.goto(env.appUrl);
    await openToolCentre(teacher.page, '教学工具');
    await openToolCentre(second, '教学工具');
  });

  await env.step('both windows install a different tool at the same moment; both installs are kept', async () => {
    const first = await startInstall(teacher.page, '教学备忘录');
    const other = await startInstall(second, '教学计划');
    await Promise.all([
      first.getByRole('button', { name: '安装插件' }).click(),
      other.getByRole('button', { name: '安装插件' }).click(),
    ]);
    for (const page of [teacher.page, second]) {
      await page.getByRole('tab', { name: '已安装 2' }).waitFor({ timeout: 15_000 });
    }
    const registry = await storedRegistry(teacher.page);
    assert.deepEqual(Object.keys(registry.devices['teacher-device']).sort(), ['teaching.memos', 'teaching.plans']);
  });

  await env.step(
    'both windows pin a tool at the same moment; both pins are kept and shown in both sidebars',
    async () => {
      await Promise.all([
        teacher.page.getByRole('button', { name: '固定教学备忘录' }).click(),
        second.getByRole('button', { name: '固定教学计划' }).click(),
      ]);
      for (const page of [teacher.page, second]) {
        await page.locator('.sidebar').getByText('常用工具 2/4').waitFor({ timeout: 15_000 });
        await page.locator('.sidebar').getByRole('button', { name: '教学备忘录' }).waitFor();
        await page.locator('.sidebar').getByRole('button', { name: '教学计划' }).waitFor();
      }
      const registry = await storedRegistry(second);
      const [preference] = Object.values(registry.preferences);
      assert.deepEqual([...preference.favorites].sort(), ['teaching.memos', 'teaching.plans']);
    },
  );

  const saved = await env.step('the teacher saves the plans package from its details', async () => {
    await second.close();
    const page = teacher.page;
    await page.getByRole('button', { name: '管理教学计划' }).click();
    const details = page.getByRole('dialog', { name: '教学计划 · 插件详情' });
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      details.getByRole('button', { name: '保存离线配置包' }).click(),
    ]);
    assert.equal(download.suggestedFilename(), '教学计划-1.0.0.velloraplugin');
    const file = path.join(env.outputDir('tools'), download.suggestedFilename());
    await download.saveAs(file);
    const text = fs.readFileSync(file, 'utf8');
    assert.deepEqual(JSON.parse(text), {
      format: 'vellora-plugin',
      id: 'teaching.plans',
      version: '1.0.0',
      apiVersion: 1,
      runtime: 'builtin:plans',
      permissions: ['classes.read', 'personal.write'],
    });
    assert.equal(text, `${JSON.stringify(JSON.parse(text), null, 2)}`);
    await details.getByRole('button', { name: '完成' }).click();
    return file;
  });

  await env.step('another teacher computer installs the same tool from that file', async () => {
    await signInSeededTeacher(other, seed);
    await env.openApp(other);
    await openToolCentre(other.page, '教学工具');
    await other.page.getByLabel('选择本地插件包').setInputFiles(saved);
    const dialog = other.page.getByRole('dialog', { name: '教学计划 · 安装插件' });
    await dialog.getByText('从文件安装').waitFor();
    await dialog.getByText('读取已加入班级').waitFor();
    await dialog.getByText('保存个人教学资料').waitFor();
    await dialog.getByRole('button', { name: '安装插件' }).click();
    await other.page.getByRole('tab', { name: '已安装 1' }).waitFor({ timeout: 15_000 });
    const registry = await storedRegistry(other.page);
    const install = registry.devices['teacher-device']['teaching.plans'];
    assert.equal(install.version, '1.0.0');
    assert.equal(install.enabled, true);
    // The same file again is refused: the tool is installed here.
    await other.page.getByLabel('选择本地插件包').setInputFiles(saved);
    await other.page.getByText('本机已安装这个插件，可在“已安装”中打开或管理。').waitFor();
  });

  await env.step('the classroom installs the picker with its admin password', async () => {
    await recoverSeededClass(classroom, seed);
    await env.openApp(classroom);
    await openToolCentre(classroom.page, '课堂工具');
    const dialog = await startInstall(classroom.page, '课堂抽人');
    await dialog.getByLabel('教室管理密码').fill(seed.class.adminPassword);
    await dialog.getByRole('button', { name: '安装插件' }).click();
    await classroom.page.getByRole('tab', { name: '已安装 1' }).waitFor({ timeout: 15_000 });
    const { requests } = await env.requests(0);
    assert.equal(requests.filter((r) => r.path === '/v1/classroom/admin/verify').length, 1);
  });

  await env.step('in full screen the classroom draws all five seeded students in one round, each once', async () => {
    const page = classroom.page;
    await page.getByRole('article', { name: '课堂抽人' }).getByRole('button', { name: '打开工具' }).click();
    await page.getByText('5 位在班学生').waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: '全屏展示' }).click();
    await page.getByRole('button', { name: '退出全屏' }).waitFor();
    assert.equal(await page.evaluate(() => document.fullscreenElement === document.documentElement), true);
    const drawn = [];
    for (let i = 0; i < SEEDED_STUDENTS.length; i += 1) {
      await page.getByRole('button', { name: i === 0 ? '开始抽取' : '再抽一次' }).click();
      await page.getByText(`本轮可抽${SEEDED_STUDENTS.length - i - 1}/ 5 人`).waitFor({ timeout: 10_000 });
      drawn.push(await page.locator('.picker-drawn strong').first().textContent());
    }
    assert.deepEqual([...drawn].sort(), [...SEEDED_STUDENTS].sort());
    await page.getByText('本轮已无可抽学生，可检查排除设置或开始新一轮。').waitFor();
    assert.equal(await page.getByRole('button', { name: '再抽一次' }).isDisabled(), true);
    await page.screenshot({ path: path.join(env.outputDir('tools'), 'picker-full-screen.png') });
    await page.getByRole('button', { name: '返回课堂工具' }).click();
    await page.getByRole('tablist').first().waitFor();
    assert.equal(await page.evaluate(() => document.fullscreenElement), null);
    const registry = await storedRegistry(page);
    const [state] = Object.values(registry.activities['classroom.random-picker']);
    assert.equal(state.used.length, 5);
    assert.equal(state.history.length, 5);
  });
});
