// The teacher's computer in the real program, through its screens: registration and the class, an upload
// whose file is chosen through the web view's file chooser, the start-at-login switch writing and removing
// the XDG autostart entry, the folder picker's GTK dialog, a subject of one's own (web storage under a Web
// Lock), and all of it still there after the program has been closed and started again.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { By } from 'selenium-webdriver';

import { PROGRAM, screenshotDisplay, waitFor, windowsNamed, xdotool } from './lib/host.js';
import { clickButton, pageText, screenshot, typeInto, waitForText } from './lib/screen.js';
import { buildPptx, startWorld } from './lib/world.js';

const TEACHER = { password: 'lesson2026', displayName: '王老师' };

async function shot(world, session, label, texts) {
  for (const text of texts) await waitForText(session, text);
  const shown = await pageText(session);
  for (const text of texts) assert.ok(shown.includes(text), `the screen "${label}" shows "${text}"`);
  return screenshot(session, world.display, world.screenshotFile(label));
}

const switchState = (session, label) =>
  session.executeScript(
    `return document.querySelector('[role="switch"][aria-label="' + arguments[0] + '"]')?.getAttribute('aria-checked')`,
    label,
  );

/** The custom subjects the settings' subject list offers. */
const customSubjects = (session) =>
  session.executeScript(
    `return [...document.querySelectorAll('optgroup[label="自建学科"] option')].map((o) => o.value)`,
  );

async function addSubject(session, name) {
  await clickButton(session, '新建学科');
  await typeInto(session, '输入学科名称', name);
  await clickButton(session, '创建并选用');
  await waitFor(`the subject ${name}`, async () => (await customSubjects(session)).includes(name));
}

test(
  'teacher computer in the real window: upload, start at login, folder picker, storage across a restart',
  { timeout: 300_000 },
  async (t) => {
    const world = await startWorld(t, 'real-teacher');
    const klass = await world.step('a classroom computer creates the class (service API)', async () => {
      const created = await world.service.api('POST', '/classrooms', {
        key: crypto.randomUUID(),
        body: {
          deviceId: crypto.randomUUID(),
          className: '四年级一班',
          joinPassword: 'join2026',
          adminPassword: 'admin2026x',
        },
      });
      assert.equal(created.status, 201, created.raw);
      return created.body.class;
    });
    const teacher = await world.computer('teacher');
    const autostartFile = path.join(teacher.dirs.config, 'autostart', 'Vellora.desktop');
    let session = await world.step('the program starts under automation', () => teacher.start());
    const teacherNumber = `t_${crypto.randomBytes(3).toString('hex')}`;

    await world.step('registration through the setup screens', async () => {
      await clickButton(session, '我是教师');
      await clickButton(session, '继续', { exact: true });
      await session.findElement(By.xpath(`//*[@role='tab' and normalize-space(.)='注册账号']`)).click();
      await typeInto(session, '4–20 位字母、数字或下划线', teacherNumber);
      await waitForText(session, '教师号可以使用');
      await typeInto(session, '至少 8 位，含字母和数字', TEACHER.password);
      await typeInto(session, '再次输入密码', TEACHER.password);
      await typeInto(session, '例如：王老师', TEACHER.displayName);
      await clickButton(session, '注册并登录');
      await waitForText(session, '请保存账号恢复码');
      await clickButton(session, '保存到文件');
      const saved = await waitFor('the recovery code file', () =>
        fs.readdirSync(teacher.dirs.downloads).find((name) => !name.startsWith('.')),
      );
      assert.match(
        fs.readFileSync(path.join(teacher.dirs.downloads, saved), 'utf8'),
        new RegExp(`教师号：${teacherNumber}`),
      );
      await clickButton(session, '进入教师工作台');
      await waitForText(session, '尚未加入班级');
    });

    await world.step('joins the class', async () => {
      await clickButton(session, '加入班级', { exact: true });
      await typeInto(session, '请输入班级号', klass.number);
      await typeInto(session, '请输入教师加入密码', 'join2026');
      await clickButton(session, '确认加入');
      await waitForText(session, `班级号 ${klass.number}`);
      await clickButton(session, '进入班级');
      await waitForText(session, '本班暂无课件');
    });

    const title = '认识钟表';
    await world.step('upload: the file chosen for the file input goes up and is published', async () => {
      const file = path.join(teacher.dirs.home, `${title}.pptx`);
      fs.writeFileSync(file, buildPptx({ title, subtitle: crypto.randomBytes(20_000).toString('base64') }));
      await clickButton(session, '上传课件');
      await waitForText(session, '上传并发布');
      // A view driven by automation takes the chosen file from WebDriver instead of showing the chooser.
      await session.findElement(By.css('input[type="file"]')).sendKeys(file);
      await waitFor(
        'the title from the file name',
        async () =>
          (await session.findElement(By.xpath(`//input[@placeholder='输入课件标题']`)).getAttribute('value')) === title,
      );
      await clickButton(session, '上传并发布');
      await waitForText(session, '课件已发布', 60_000);
      await shot(world, session, '01-published', ['课件已发布', '已发布至 1 个班级']);
      await clickButton(session, '完成', { exact: true });
      await waitForText(session, title);
      const listed = await world.service.control('GET', '/requests?since=0');
      assert.ok(
        listed.body.requests.some((r) => r.method === 'POST' && r.path === '/v1/teacher/courseware'),
        'the upload reached the service',
      );
    });

    await world.step('settings: the start-at-login switch writes and removes the XDG autostart entry', async () => {
      await clickButton(session, '个人设置');
      await waitForText(session, '登录桌面后自动启动软件');
      assert.equal(fs.existsSync(autostartFile), false);
      // The switch shows the system's own state once the screen has asked for it.
      await waitFor(
        'the start-at-login switch to show the system state',
        async () => (await switchState(session, '开机启动')) === 'false',
      );
      await session.findElement(By.css('[role="switch"][aria-label="开机启动"]')).click();
      await clickButton(session, '保存设置');
      await waitForText(session, '个人设置已保存');
      const entry = await waitFor(
        'the autostart entry',
        () => fs.existsSync(autostartFile) && fs.readFileSync(autostartFile, 'utf8'),
      );
      assert.match(entry, /^\[Desktop Entry\]/m);
      assert.match(entry, new RegExp(`^Exec=.*${path.basename(PROGRAM)}`, 'm'));
      await shot(world, session, '02-autostart-on', ['个人设置已保存', '开机启动']);
      await session.findElement(By.css('[role="switch"][aria-label="开机启动"]')).click();
      await clickButton(session, '保存设置');
      await waitFor('the autostart entry to go', () => !fs.existsSync(autostartFile));
    });

    await world.step('settings: "选择目录" opens the GTK folder picker; cancelling changes nothing', async () => {
      await clickButton(session, '选择目录');
      const picker = await waitFor('the folder picker', () => windowsNamed(world.display, '^选择默认上传目录$')[0]);
      screenshotDisplay(world.display, world.screenshotFile('03-folder-picker'));
      // A key press through the X server to the focused dialog, as a person presses it.
      xdotool(world.display, ['windowactivate', '--sync', picker, 'key', 'Escape']);
      await waitFor('the picker to close', () => windowsNamed(world.display, '^选择默认上传目录$').length === 0);
      const directory = await session
        .findElement(By.xpath(`//input[@placeholder='例如：/home/teacher/教学资料/课件']`))
        .getAttribute('value');
      assert.equal(directory, '');
    });

    await world.step("a subject of one's own, stored under a Web Lock", async () => {
      await addSubject(session, '书法');
      assert.deepEqual(await customSubjects(session), ['书法']);
    });

    await world.step('closing the view ends the program; it starts again', async () => {
      await teacher.stop();
      session = await teacher.start();
    });

    await world.step(
      'after the restart: still signed in, the courseware and the subject are there, Web Locks work',
      async () => {
        await waitForText(session, title, 45_000);
        await clickButton(session, '个人设置');
        await waitForText(session, '登录桌面后自动启动软件');
        assert.deepEqual(await customSubjects(session), ['书法'], 'the subject survived the restart');
        await addSubject(session, '围棋');
        assert.deepEqual(await customSubjects(session), ['书法', '围棋']);
        await shot(world, session, '04-after-restart', ['个人设置', teacherNumber]);
      },
    );

    await world.step('closing the view ends the program', () => teacher.stop());
  },
);
