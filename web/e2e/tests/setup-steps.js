// The first-run setup and the teacher's courseware screens as a person uses them: clicking, typing and
// reading what the built page shows. Shared by the setup and identity journeys.
import assert from 'node:assert/strict';
import fs from 'node:fs';

export const CLASS_FORM = { name: '三年级二班', joinPassword: 'join2026', adminPassword: 'admin2026x' };

const TIMEOUT = 30_000;

/** Opens the program's page and waits for the first-run setup's role choice. */
export async function openSetup(env, computer) {
  await env.openApp(computer);
  await computer.page.getByRole('heading', { name: '选择使用身份' }).waitFor({ timeout: TIMEOUT });
}

/** Saves what a click downloads and resolves with {name, text} (the text with its byte-order mark). */
export async function savedFile(page, click) {
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: TIMEOUT }), click()]);
  const file = await download.path();
  return { name: download.suggestedFilename(), text: fs.readFileSync(file).toString('utf8') };
}

/** Classroom computer: "我是教室电脑" → the create form → the success page. */
export async function createClassOnScreen(page, form = CLASS_FORM) {
  await page.getByRole('button', { name: /我是教室电脑/ }).click();
  await page.getByRole('button', { name: '继续' }).click();
  await page.getByRole('heading', { name: '创建班级' }).waitFor({ timeout: TIMEOUT });
  await page.getByPlaceholder('例如：高一（1）班').fill(` ${form.name} `);
  await page.getByPlaceholder('至少 6 位').fill(form.joinPassword);
  await page.getByPlaceholder('再次输入加入密码').fill(form.joinPassword);
  await page.getByPlaceholder('至少 8 位').fill(form.adminPassword);
  await page.getByPlaceholder('再次输入管理密码').fill(form.adminPassword);
  await page.getByRole('checkbox', { name: /我已确认这是本班教室的主设备/ }).check();
  await page.getByRole('button', { name: '创建班级并绑定本机' }).click();
  await page.getByRole('heading', { name: `${form.name}，创建成功` }).waitFor({ timeout: TIMEOUT });
}

/** Reads the class number and, after revealing it, the class recovery code from the success page. */
export async function readSuccessPage(page) {
  const number = (await page.locator('.setup-number-value').textContent()).trim();
  await page.getByRole('button', { name: '显示恢复码' }).click();
  const recoveryCode = (await page.getByTestId('recovery-code').textContent()).trim();
  return { number, recoveryCode };
}

/** Another classroom computer takes the class over with the recover dialog; ends on the success page. */
export async function recoverClassOnScreen(page, { number, recoveryCode, adminPassword }) {
  await page.getByRole('button', { name: '更换或重装了教室电脑？恢复已有班级' }).click();
  const dialog = page.getByRole('dialog', { name: '恢复已有班级' });
  await dialog.getByPlaceholder('请输入 6 位班级号').fill(number);
  await dialog.getByPlaceholder('请输入保存的班级恢复码').fill(` ${recoveryCode} `);
  await dialog.getByPlaceholder('请输入原教室管理密码').fill(adminPassword);
  await dialog.getByRole('button', { name: '验证并恢复' }).click();
  await dialog.waitFor({ state: 'detached', timeout: TIMEOUT });
}

/** Teacher computer: "我是教师" → register → the recovery code page; resolves with the saved code file. */
export async function registerOnScreen(page, teacher) {
  await page.getByRole('button', { name: /我是教师/ }).click();
  await page.getByRole('button', { name: '继续' }).click();
  await page.getByRole('tab', { name: '注册账号' }).click();
  await page.getByPlaceholder('4–20 位字母、数字或下划线').fill(teacher.teacherNumber);
  await page.getByText('教师号可以使用').waitFor({ timeout: TIMEOUT });
  await page.getByPlaceholder('至少 8 位，含字母和数字').fill(teacher.password);
  await page.getByPlaceholder('再次输入密码').fill(teacher.password);
  await page.getByPlaceholder('例如：王老师').fill(teacher.displayName);
  await page.getByRole('button', { name: '注册并登录' }).click();
  await page.getByRole('heading', { name: '请保存账号恢复码' }).waitFor({ timeout: TIMEOUT });
  const enter = page.getByRole('button', { name: '进入教师工作台' });
  assert.equal(await enter.isDisabled(), true, 'continuing waits for the code to be saved');
  const file = await savedFile(page, () => page.getByRole('button', { name: '保存到文件' }).click());
  assert.equal(await enter.isDisabled(), false);
  await enter.click();
  await page.locator('.sidebar').waitFor({ timeout: TIMEOUT });
  return file;
}

/** The teacher joins the class through the join dialog and enters it. */
export async function joinOnScreen(page, { number, joinPassword }) {
  await page.getByRole('heading', { name: '尚未加入班级' }).waitFor({ timeout: TIMEOUT });
  await page.locator('.teacher-courseware').getByRole('button', { name: '加入班级' }).click();
  const dialog = page.getByRole('dialog', { name: '加入班级' });
  await dialog.getByPlaceholder('请输入班级号').pressSequentially(number.split('').join(' '));
  await dialog.getByPlaceholder('请输入教师加入密码').fill(joinPassword);
  await dialog.getByRole('button', { name: '确认加入' }).click();
  const done = page.getByRole('dialog', { name: '已加入班级' });
  await done.getByText(`班级号 ${number}`).waitFor({ timeout: TIMEOUT });
  await done.getByRole('button', { name: /进入班级/ }).click();
  await done.waitFor({ state: 'detached', timeout: TIMEOUT });
}
