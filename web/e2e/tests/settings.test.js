// The teacher's settings through the screens: a password change on one computer signs the teacher's other
// computer out at its next request (its next start opens the sign-in); a deleted account cannot sign in again.
import assert from 'node:assert/strict';
import test from 'node:test';

import { startEnvironment } from '../lib/environment.js';
import { seedOf, signInSeededTeacher } from '../lib/main-road.js';

const SIGN_IN_HEADING = '登录教师账号';

async function openSettings(page) {
  await page.getByRole('button', { name: '个人设置' }).first().click();
  await page.locator('.teacher-settings').waitFor();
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

test('a password change signs the other computer out at its next request', { timeout: 180_000 }, async (t) => {
  const env = await startEnvironment(t, { serviceArgs: ['--seed'] });
  const seed = seedOf(env);
  const office = await env.computer('office');
  const home = await env.computer('home');
  const newPassword = 'lesson2027b';

  await env.step('the teacher is signed in on two computers', async () => {
    await signInSeededTeacher(office, seed);
    await signInSeededTeacher(home, seed);
    await env.openApp(office);
    await env.openApp(home);
    await office.page.locator('.sidebar').waitFor({ timeout: 30_000 });
    await home.page.locator('.sidebar').waitFor({ timeout: 30_000 });
  });

  await env.step('the settings list both computers; only the other one can be removed', async () => {
    await openSettings(office.page);
    const devices = office.page.locator('.teacher-device');
    await devices.nth(1).waitFor({ timeout: 20_000 });
    assert.equal(await devices.count(), 2);
    const here = devices.filter({ hasText: '本机' });
    await here.getByText(/^当前电脑 · 首次登录 /).waitFor();
    assert.equal(await here.getByRole('button', { name: '移除' }).count(), 0);
    assert.equal(await devices.filter({ hasNotText: '本机' }).getByRole('button', { name: '移除' }).count(), 1);
    await office.page.getByText(`教师号 ${seed.teacher.teacherNumber} · 最多 5 台电脑`).waitFor();
  });

  await env.step('the teacher changes the password; only this computer remains listed', async () => {
    const { page } = office;
    await page.getByRole('button', { name: '修改密码' }).click();
    const dialog = page.getByRole('dialog', { name: '修改账号密码' });
    await dialog.getByLabel('当前密码').fill(seed.teacher.password);
    await dialog.getByLabel('新密码', { exact: true }).fill(newPassword);
    await dialog.getByLabel('确认新密码').fill(newPassword);
    await dialog.getByRole('button', { name: '确认修改' }).click();
    await page.getByText('密码已修改，其他电脑已退出登录').waitFor({ timeout: 20_000 });
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.teacher-device').count(), 1);
  });

  await env.step('the other computer is signed out at its next request', async () => {
    const { page } = home;
    // Its next request is refused and the refresh after it too (or the event stream's reconnect got there
    // first); the page drops the identity. It does not navigate by itself: the next start opens the sign-in.
    await openSettings(page);
    await page
      .locator('.teacher-settings .alert')
      .getByText('教师账号登录已失效，请重新登录。')
      .waitFor({ timeout: 30_000 });
    await page.reload();
    // No session is left: without a remembered role the program asks for one first.
    const modeChoice = page.getByText('选择使用身份');
    const signIn = page.getByRole('heading', { name: SIGN_IN_HEADING });
    await modeChoice.or(signIn).waitFor({ timeout: 30_000 });
    if (await modeChoice.isVisible()) {
      await page.getByText('我是教师', { exact: true }).click();
      await page.getByRole('button', { name: '继续' }).click();
    }
    await signIn.waitFor({ timeout: 30_000 });
  });

  await env.step('this computer keeps working, and the new password signs the other one in again', async () => {
    await office.page.getByRole('button', { name: '班级课件' }).first().click();
    await office.page.locator('.sidebar').getByText(seed.class.name, { exact: true }).waitFor();
    const { page } = home;
    await page.getByLabel('教师号').fill(seed.teacher.teacherNumber);
    await page.getByLabel('密码', { exact: true }).fill(newPassword);
    await page.getByRole('button', { name: '登录', exact: true }).click();
    await page.locator('.sidebar').getByText(seed.class.name, { exact: true }).waitFor({ timeout: 30_000 });
    assertNoPageErrors(office, home);
  });
});

test('a deleted account cannot sign in again', { timeout: 180_000 }, async (t) => {
  const env = await startEnvironment(t, { serviceArgs: ['--seed'] });
  const seed = seedOf(env);
  const computer = await env.computer('teacher');
  const { page } = computer;

  await env.step('the teacher starts the program signed in', async () => {
    await signInSeededTeacher(computer, seed);
    await env.openApp(computer);
    await page.locator('.sidebar').getByText(seed.class.name, { exact: true }).waitFor({ timeout: 30_000 });
  });

  await env.step('the teacher deletes the account after the confirmation', async () => {
    await openSettings(page);
    await page.getByRole('button', { name: '注销账号' }).click();
    const dialog = page.getByRole('dialog', { name: '注销教师账号' });
    const confirm = dialog.getByRole('button', { name: '永久注销账号' });
    await dialog.getByLabel('当前密码').fill(seed.teacher.password);
    await dialog
      .getByLabel(`输入教师号 ${seed.teacher.teacherNumber} 以确认`)
      .fill(seed.teacher.teacherNumber.toUpperCase());
    await dialog.getByLabel('我已了解账号及本人课件无法恢复，并确认注销。').check();
    assert.equal(await confirm.isDisabled(), true, 'the number in another letter case does not confirm');
    await dialog.getByLabel(`输入教师号 ${seed.teacher.teacherNumber} 以确认`).fill(seed.teacher.teacherNumber);
    await confirm.click();
    await page.getByRole('heading', { name: SIGN_IN_HEADING }).waitFor({ timeout: 30_000 });
    await page.getByText('教师账号已注销').waitFor();
  });

  await env.step('signing in with the deleted account fails', async () => {
    await page.getByLabel('教师号').fill(seed.teacher.teacherNumber);
    await page.getByLabel('密码', { exact: true }).fill(seed.teacher.password);
    await page.getByRole('button', { name: '登录', exact: true }).click();
    await page.getByRole('alert').getByText('教师号或密码不正确。').waitFor({ timeout: 20_000 });
    await page.getByRole('heading', { name: SIGN_IN_HEADING }).waitFor();
    const { requests } = await env.requests(0);
    const deletion = requests.find((r) => r.method === 'DELETE' && r.path === '/v1/account');
    assert.ok(deletion, 'the deletion reached the service');
    assert.equal(deletion.body?.confirmation, 'DELETE');
    assertNoPageErrors(computer);
  });
});
