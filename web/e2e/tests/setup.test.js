// A new installation becomes the classroom computer of a new class through the first-run setup; another
// becomes a teacher's, joins that class and publishes a presentation chosen in the file chooser; the
// classroom then downloads it by itself. Everything goes through the built page's screens.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import path from 'node:path';
import test from 'node:test';

import { buildPptx, startEnvironment } from '../lib/environment.js';
import { newTeacher } from '../lib/main-road.js';
import {
  CLASS_FORM,
  createClassOnScreen,
  joinOnScreen,
  openSetup,
  readSuccessPage,
  registerOnScreen,
  savedFile,
} from './setup-steps.js';

const TITLE = '分数的初步认识';

/** Leaves a screenshot for people to look at; says where. */
async function photograph(t, env, page, name) {
  const file = path.join(env.outputDir('setup'), `${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  t.diagnostic(`screenshot: ${file}`);
}

/** Every value of web storage on the page, as one text. */
function storedText(page) {
  return page.evaluate(() => JSON.stringify({ local: { ...localStorage }, session: { ...sessionStorage } }));
}

test(
  'a classroom computer and a teacher computer are set up through the screens; the teacher publishes to the class',
  { timeout: 240_000 },
  async (t) => {
    const env = await startEnvironment(t);
    const classroom = await env.computer('classroom', { open: false });
    const teacherComputer = await env.computer('teacher', { open: false });
    const account = newTeacher();
    const page = classroom.page;
    let klass;

    await env.step('classroom: "我是教室电脑" and the create form', async () => {
      await openSetup(env, classroom);
      await createClassOnScreen(page);
      klass = await readSuccessPage(page);
      await photograph(t, env, page, 'classroom-created');
      assert.match(klass.number, /^\d{6}$/);
      assert.ok(klass.recoveryCode.length >= 8, `recovery code ${klass.recoveryCode}`);
    });

    await env.step(
      'classroom: the join password is masked until revealed; the recovery file holds the code',
      async () => {
        const joinPassword = page.getByTestId('join-password');
        assert.equal(await joinPassword.textContent(), '••••••••');
        await page.getByRole('button', { name: '显示教师加入密码' }).click();
        assert.equal(await joinPassword.textContent(), CLASS_FORM.joinPassword);
        const file = await savedFile(page, () => page.getByRole('button', { name: '保存恢复码' }).click());
        assert.equal(file.name, `${CLASS_FORM.name}-恢复信息.txt`);
        assert.equal(
          file.text,
          `\uFEFFVellora · 班级恢复信息\n班级：${CLASS_FORM.name}\n班级号：${klass.number}\n班级恢复码：${klass.recoveryCode}\n\n` +
            '请由班主任或信息管理员妥善保管，不要提供给普通教师或学生。更换或重装教室电脑时需要此恢复码及教室管理密码。',
        );
      },
    );

    await env.step('classroom: printing builds the share text as text in a window of its own', async () => {
      const [popup] = await Promise.all([
        page.waitForEvent('popup', { timeout: 15_000 }),
        page.getByRole('button', { name: '打印班级信息' }).click(),
      ]);
      const content = await popup.evaluate(() => ({
        title: document.title,
        blocks: [...document.body.children].map((node) => node.tagName),
        text: document.querySelector('pre')?.textContent,
      }));
      assert.deepEqual(content, {
        title: '班级加入信息',
        blocks: ['PRE'],
        text: `班级：${CLASS_FORM.name}\n班级号：${klass.number}\n教师加入密码：${CLASS_FORM.joinPassword}\n请在“Vellora”教师端选择“加入班级”。`,
      });
      await popup.close();
    });

    await env.step(
      'classroom: the class secrets are nowhere in web storage; "进入课件库" opens the frame',
      async () => {
        await page.getByRole('button', { name: /进入课件库/ }).click();
        await page.locator('.sidebar').waitFor({ timeout: 30_000 });
        await page.locator('.topbar').getByText(CLASS_FORM.name, { exact: true }).waitFor({ timeout: 30_000 });
        const stored = await storedText(page);
        for (const secret of [CLASS_FORM.joinPassword, CLASS_FORM.adminPassword, klass.recoveryCode]) {
          assert.equal(stored.includes(secret), false, `web storage holds a classroom secret: ${stored}`);
        }
        assert.ok(stored.includes(klass.number), 'the class itself is kept');
      },
    );

    const teacher = teacherComputer.page;
    await env.step('teacher: "我是教师", registration, the recovery code saved to a file', async () => {
      await openSetup(env, teacherComputer);
      const file = await registerOnScreen(teacher, account);
      assert.equal(file.name, `教师账号-${account.teacherNumber}-恢复码.txt`);
      const lines = file.text.split('\n');
      assert.equal(lines[0], '\uFEFFVellora · 教师账号恢复码');
      assert.equal(lines[1], `教师号：${account.teacherNumber}`);
      assert.match(lines[2], /^恢复码：\S{8,}$/);
      const stored = await storedText(teacher);
      assert.equal(
        stored.includes(lines[2].slice('恢复码：'.length)),
        false,
        'the account recovery code is not stored',
      );
      assert.equal(stored.includes(account.password), false);
    });

    await env.step('teacher: joins the class with its number and join password', async () => {
      await joinOnScreen(teacher, { number: klass.number, joinPassword: CLASS_FORM.joinPassword });
      await teacher.locator('.sidebar').getByText(CLASS_FORM.name, { exact: true }).waitFor({ timeout: 30_000 });
      await teacher.getByRole('heading', { name: '本班暂无课件' }).waitFor({ timeout: 30_000 });
    });

    await env.step(
      'teacher: uploads a .pptx chosen in the file chooser, with visible progress, and publishes it',
      async () => {
        // A slow uplink, so the upload takes long enough for its progress to be read.
        const cdp = await teacher.context().newCDPSession(teacher);
        await cdp.send('Network.enable');
        await cdp.send('Network.emulateNetworkConditions', {
          offline: false,
          latency: 0,
          downloadThroughput: -1,
          uploadThroughput: 96 * 1024,
        });
        const bytes = buildPptx({ title: TITLE, subtitle: crypto.randomBytes(240_000).toString('base64') });

        await teacher.locator('.teacher-courseware').getByRole('button', { name: '上传课件' }).first().click();
        const drawer = teacher.getByRole('dialog', { name: '上传课件' });
        const [chooser] = await Promise.all([
          teacher.waitForEvent('filechooser', { timeout: 15_000 }),
          drawer.getByRole('button', { name: /拖入 PPT 课件/ }).click(),
        ]);
        await chooser.setFiles({
          name: `${TITLE}.pptx`,
          mimeType: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
          buffer: bytes,
        });
        assert.equal(await drawer.getByPlaceholder('输入课件标题').inputValue(), TITLE);
        assert.equal(await drawer.getByRole('checkbox', { name: new RegExp(CLASS_FORM.name) }).isChecked(), true);
        // Every progress text the page draws is recorded in the page itself, so a busy machine that reads
        // slowly still sees each step of the upload.
        await teacher.evaluate(() => {
          const seen = new Set();
          window.__uploadProgressSeen = seen;
          const record = () => {
            for (const node of document.querySelectorAll('.upload-progress strong')) seen.add(node.textContent);
          };
          new MutationObserver(record).observe(document.body, { subtree: true, childList: true, characterData: true });
        });
        await drawer.getByRole('button', { name: '上传并发布' }).click();

        await drawer.getByText('正在上传').waitFor({ timeout: 15_000 });
        await photograph(t, env, teacher, 'teacher-uploading');
        await drawer.getByText('课件已发布').waitFor({ timeout: 60_000 });
        const seen = await teacher.evaluate(() => [...window.__uploadProgressSeen]);
        const between = seen.filter(
          (text) => /^\d+%$/.test(text) && Number.parseInt(text, 10) > 0 && Number.parseInt(text, 10) < 100,
        );
        assert.ok(between.length > 0, `progress shown while uploading: ${seen.join(', ')}`);
        await drawer.getByText('已发布至 1 个班级').waitFor();
        await cdp.send('Network.emulateNetworkConditions', {
          offline: false,
          latency: 0,
          downloadThroughput: -1,
          uploadThroughput: -1,
        });
        await drawer.getByRole('button', { name: '完成' }).click();
        await drawer.waitFor({ state: 'detached' });
        const row = teacher.getByRole('row', { name: new RegExp(TITLE) });
        await row.waitFor({ timeout: 30_000 });
        assert.match(await row.textContent(), new RegExp(`${account.displayName}我`));
        await photograph(t, env, teacher, 'teacher-courseware');
      },
    );

    await env.step(
      'classroom: downloads the new courseware by itself and says so; the teacher sees it',
      async () => {
        const deadline = Date.now() + 90_000;
        let downloaded = null;
        while (!downloaded && Date.now() < deadline) {
          const { requests } = await env.requests(0);
          downloaded = requests.find(
            (r) =>
              r.method === 'PUT' &&
              /\/v1\/classroom\/publications\/[^/]+\/receipt$/.test(r.path) &&
              r.body?.status === 'downloaded',
          );
          if (!downloaded) await page.waitForTimeout(500);
        }
        assert.ok(downloaded, 'the classroom reported the courseware downloaded');
        // The teacher's next start reads the classroom's state from the service.
        await env.openApp(teacherComputer);
        const row = teacher.getByRole('row', { name: new RegExp(TITLE) });
        await row.getByText('已下载').waitFor({ timeout: 30_000 });
      },
      { timeoutMs: 150_000 },
    );
  },
);
