// The software update as the page shows it over the stand-in bridge, where the shell's self-update plug-in
// does not exist: the sidebar's version line opens the update dialog, a check ends in the general failure
// text with "重试", and the options are kept in web storage across a restart of the page.
import assert from 'node:assert/strict';
import path from 'node:path';
import test from 'node:test';

import { startEnvironment } from '../lib/environment.js';
import { seedOf, signInSeededTeacher } from '../lib/main-road.js';

const PREFERENCES_KEY = 'vq-desktop-update-preferences';

/** The dialog's lines as a person reads them. */
async function dialogLines(dialog) {
  return (await dialog.innerText())
    .split('\n')
    .map((line) => line.trim())
    .filter(Boolean);
}

test('the update dialog over a shell without the self-update plug-in', { timeout: 150_000 }, async (t) => {
  const env = await startEnvironment(t, { serviceArgs: ['--seed'] });
  const seed = seedOf(env);
  const computer = await env.computer('teacher');
  const { page } = computer;
  const versionLine = page.locator('.sidebar .version-line');
  const dialog = page.getByRole('dialog', { name: '软件更新' });
  const status = dialog.getByRole('status');

  await env.step('the teacher starts the program page', async () => {
    await signInSeededTeacher(computer, seed);
    await env.openApp(computer);
    await page.locator('.sidebar').waitFor({ timeout: 30_000 });
  });

  await env.step('the sidebar shows the version line without an update', async () => {
    const text = (await versionLine.innerText()).replace(/\s+/g, ' ').trim();
    assert.equal(text, '软件更新 v1.8.1 检查更新');
  });

  await env.step('the version line opens the update dialog', async () => {
    await versionLine.click();
    await dialog.waitFor({ timeout: 10_000 });
    const lines = await dialogLines(dialog);
    const version = (await dialog.locator('.update-version').innerText()).replace(/\s+/g, ' ').trim();
    assert.equal(version, '当前版本 1.8.1 Linux 桌面版');
    assert.equal(await dialog.locator('.update-version strong').innerText(), '1.8.1');
    assert.ok(
      lines.includes('安装包会先验证签名；自动安装不会在编辑、上传或课件下载过程中启动。'),
      JSON.stringify(lines),
    );
    for (const option of ['自动检查更新', '发现新版后自动下载', '关闭软件时自动安装']) {
      assert.equal(await dialog.getByRole('checkbox', { name: option }).isChecked(), true, option);
    }
  });

  await env.step('a check the shell cannot answer ends in the general failure text', async () => {
    // The first automatic check runs 10 s after start; before it the dialog offers the check itself.
    if ((await status.innerText()).includes('尚未检查更新')) {
      await dialog.getByRole('button', { name: '检查更新' }).click();
    }
    await status.getByText('更新未完成，请重试；若仍失败，请联系软件维护者。').waitFor({ timeout: 30_000 });
    assert.equal((await status.innerText()).split('\n')[0].trim(), '更新未完成');
    await dialog.getByRole('button', { name: '重试' }).waitFor({ timeout: 5_000 });
    const lines = await dialogLines(dialog);
    assert.equal(
      lines.some((line) => line.startsWith('上次检查：')),
      false,
      'a failed check is no completed check',
    );
    const text = (await versionLine.innerText()).replace(/\s+/g, ' ').trim();
    assert.equal(text, '软件更新 v1.8.1 检查更新', 'no update is announced');
  });

  await env.step('the dialog is photographed', async () => {
    const file = path.join(env.outputDir('update'), 'update-dialog.png');
    await page.screenshot({ path: file });
    t.diagnostic(`screenshot: ${file}`);
  });

  await env.step('an option is kept in web storage and read again after a restart', async () => {
    await dialog.getByRole('checkbox', { name: '发现新版后自动下载' }).uncheck();
    const stored = await page.evaluate((key) => localStorage.getItem(key), PREFERENCES_KEY);
    assert.deepEqual(JSON.parse(stored), { autoCheck: true, autoDownload: false, autoInstall: true });
    await dialog.getByRole('button', { name: '关闭' }).last().click();
    await dialog.waitFor({ state: 'detached', timeout: 5_000 });

    await page.reload();
    await page.locator('.sidebar .version-line').waitFor({ timeout: 30_000 });
    await versionLine.click();
    await dialog.waitFor({ timeout: 10_000 });
    assert.equal(await dialog.getByRole('checkbox', { name: '发现新版后自动下载' }).isChecked(), false);
    assert.equal(await dialog.getByRole('checkbox', { name: '自动检查更新' }).isChecked(), true);
  });

  await env.step('the page took no damage', async () => {
    const errors = computer.log.filter((line) => line.startsWith('[pageerror]') || line.includes('应用渲染失败'));
    assert.deepEqual(errors, []);
  });
});
