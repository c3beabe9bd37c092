// The classroom computer in the real program (WebKitGTK with the real bridge), through its screens: the
// first-run setup with a class named "../../x", the print window and its rules, the recovery file saved by
// the page (a Blob download) as a plain file in the XDG download folder, then the library downloading a
// teacher's publication by itself and "打开课件" handing the cached file to the desktop's handler for
// presentations. Also reads what speech the web view offers.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { installPresentationHandler, screenshotDisplay, waitFor, windowsNamed } from './lib/host.js';
import { clickButton, pageText, screenshot, textOf, tick, typeInto, waitForText } from './lib/screen.js';
import { startWorld } from './lib/world.js';

const CLASS = { name: '../../x', joinPassword: 'join2026', adminPassword: 'admin2026x' };
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

/** Screenshot of the web view after the page shows every one of `texts` (read through WebDriver). */
async function shot(world, session, label, texts) {
  for (const text of texts) await waitForText(session, text);
  const shown = await pageText(session);
  for (const text of texts) assert.ok(shown.includes(text), `the screen "${label}" shows "${text}"`);
  return screenshot(session, world.display, world.screenshotFile(label));
}

/**
 * Clicks a button in the main page from a click a person makes (a button the test adds, so the call runs
 * with a user gesture) and resolves with what window.open(url) gave: 'window' or 'null'.
 */
async function openFromClick(session, url) {
  await session.executeScript(
    `const button = document.createElement('button');
     button.id = 'test-open'; button.textContent = 'test-open';
     button.style.cssText = 'position:fixed;left:0;top:0;z-index:99999';
     button.addEventListener('click', () => {
       const opened = window.open(arguments[0], '_blank', 'width=300,height=300');
       button.dataset.result = opened ? 'window' : 'null';
       if (opened) opened.close();
     }, { once: true });
     document.body.appendChild(button);`,
    url,
  );
  const button = await session.findElement({ css: '#test-open' });
  await button.click();
  const result = await waitFor(`window.open(${JSON.stringify(url)})`, () =>
    session.executeScript(`return document.getElementById('test-open')?.dataset.result || ''`),
  );
  await session.executeScript(`document.getElementById('test-open')?.remove()`);
  return result;
}

test(
  'classroom computer in the real window: setup, print window, saved file, automatic download, open',
  { timeout: 300_000 },
  async (t) => {
    const world = await startWorld(t, 'real-classroom');
    const classroom = await world.computer('classroom');
    const opened = installPresentationHandler(classroom);
    const session = await world.step('the program starts under automation', () => classroom.start());

    await world.step('first-run setup: create the class "../../x"', async () => {
      await shot(world, session, '01-setup-role', ['选择使用身份', '我是教室电脑', '我是教师']);
      await clickButton(session, '我是教室电脑');
      await clickButton(session, '继续', { exact: true });
      await waitForText(session, '一台教室主设备只能创建一个班级');
      await typeInto(session, '例如：高一（1）班', CLASS.name);
      await typeInto(session, '至少 6 位', CLASS.joinPassword);
      await typeInto(session, '再次输入加入密码', CLASS.joinPassword);
      await typeInto(session, '至少 8 位', CLASS.adminPassword);
      await typeInto(session, '再次输入管理密码', CLASS.adminPassword);
      await tick(session, '我已确认这是本班教室的主设备');
      await clickButton(session, '创建班级并绑定本机');
      await shot(world, session, '02-setup-created', [
        `${CLASS.name}，创建成功`,
        '打印班级信息',
        '保存恢复码',
        '进入课件库',
      ]);
    });
    const number = await textOf(session, '.setup-number-value');
    assert.match(number, /^\d{6}$/);

    await world.step('the print window: a window of its own over the main window, showing the class text', async () => {
      const main = await session.getWindowHandle();
      // WebKit makes print() a no-op in a view driven by automation, so its print dialog is not shown here.
      await clickButton(session, '打印班级信息');
      const child = await waitFor('the print window', () => windowsNamed(world.display, '^班级加入信息$')[0]);
      assert.notEqual(child, windowsNamed(world.display, '^Vellora$')[0]);
      screenshotDisplay(world.display, world.screenshotFile('03-print-window'));
      const handles = await session.getAllWindowHandles();
      assert.equal(handles.length, 2, 'the main window and the print window');
      const printHandle = handles.find((handle) => handle !== main);
      await session.switchTo().window(printHandle);
      const inside = await session.executeScript(`return {
      url: location.href,
      pre: document.querySelector('pre')?.textContent ?? null,
      bridge: typeof window.__vellora,
    }`);
      assert.ok(inside.pre?.includes(number), `the print window shows the class number: ${inside.pre}`);
      assert.ok(inside.pre.includes(CLASS.name));
      assert.equal(inside.bridge, 'undefined', 'no bridge in the print window');
      // A message the print window posts itself (it has no token) is refused like any foreign message.
      const reply = await session.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const handler = window.webkit?.messageHandlers?.vellora;
      if (!handler) { done('no handler'); return; }
      handler.postMessage(JSON.stringify({ name: 'load_device_identity', args: {}, token: 'guessed' }))
        .then((answer) => done(String(answer)), (error) => done('rejected: ' + error));
    `);
      assert.ok(reply === 'no handler' || JSON.parse(reply).ok === false, `refused: ${reply}`);
      if (reply !== 'no handler') assert.match(JSON.parse(reply).error, /not allowed by ACL/);
      // Every navigation is refused: the document stays where it is.
      await session.executeScript(`location.href = 'vellora://localhost/index.html'`);
      await session.executeScript(`location.href = arguments[0]`, `${world.service.origin}/`);
      const after = await session.executeScript('return [location.href, document.querySelector("pre") !== null]');
      assert.deepEqual(after, [inside.url, true], 'the print window navigates nowhere');
      await session.close();
      await session.switchTo().window(main);
      await waitFor('the print window to close', () => windowsNamed(world.display, '^班级加入信息$').length === 0);
    });

    await world.step('window.open from the page: an empty window only', async () => {
      const cases = [
        ['', 'window'],
        ['about:blank', 'window'],
        [`${world.service.origin}/`, 'null'],
        ['https://127.0.0.1:9/', 'null'],
        ['vellora://localhost/index.html', 'null'],
      ];
      for (const [url, expected] of cases) {
        assert.equal(await openFromClick(session, url), expected, `window.open(${JSON.stringify(url)})`);
      }
      await waitFor('only the main window', async () => (await session.getAllWindowHandles()).length === 1);
    });

    await world.step('"保存恢复码": a plain file in the XDG download folder, named without the path', async () => {
      await clickButton(session, '保存恢复码');
      const downloads = classroom.dirs.downloads;
      const saved = await waitFor(
        'the saved file',
        () => fs.readdirSync(downloads).filter((name) => !name.startsWith('.'))[0],
      );
      const file = path.join(downloads, saved);
      assert.ok(fs.lstatSync(file).isFile(), 'a plain file');
      assert.ok(!saved.includes('/') && !saved.startsWith('.'), `a plain name: ${saved}`);
      assert.ok(saved.endsWith('-恢复信息.txt'), saved);
      const text = fs.readFileSync(file, 'utf8');
      assert.ok(text.startsWith('\uFEFFVellora · 班级恢复信息'), text);
      assert.ok(text.includes(`班级号：${number}`), text);
      // Nothing was written where the class name points.
      for (const outside of [
        path.resolve(downloads, '../../x-恢复信息.txt'),
        path.resolve(downloads, '../x-恢复信息.txt'),
      ]) {
        assert.equal(fs.existsSync(outside), false, outside);
      }
      await waitFor('no temporary file left', () => fs.readdirSync(downloads).length === 1);
    });

    const teacher = await world.step('a teacher joins the class with its number and join password', () =>
      world.teacherJoins(number, CLASS.joinPassword),
    );

    await world.step('"进入课件库": the library, empty today', async () => {
      await clickButton(session, '进入课件库');
      await shot(world, session, '04-library-empty', ['今日课件', '今天还没有课件']);
    });

    const title = '分数的初步认识';
    const bytes = await world.step('the teacher publishes: the library downloads it by itself', async () => {
      const published = await world.publish(teacher.access, teacher.classId, { title });
      await waitForText(session, title, 45_000);
      await waitFor(
        'the download to finish',
        async () => {
          const state = await session.executeScript(
            `const card = [...document.querySelectorAll('.courseware-card')].find((c) => c.textContent.includes(arguments[0]));
         return card ? card.textContent : ''`,
            title,
          );
          return state.includes('已下载');
        },
        { timeoutMs: 60_000, everyMs: 300 },
      );
      await shot(world, session, '05-library-downloaded', [title, '已下载', '打开课件']);
      return published;
    });

    await world.step('"打开课件": the cached file goes to the presentation handler', async () => {
      await clickButton(session, '打开课件', { exact: true });
      const line = await waitFor(
        'the handler to be started',
        () => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').trim(),
      );
      const file = line.split('\n')[0];
      assert.ok(
        file.startsWith(path.join(classroom.dirs.data, 'cn.vellora.desktop')),
        `a file in the program's data folder: ${file}`,
      );
      assert.ok(file.endsWith('.pptx'), file);
      assert.equal(sha256(fs.readFileSync(file)), sha256(bytes), 'the cached file is the published one');
      await screenshot(session, world.display, world.screenshotFile('06-opened'));
    });

    await world.step('speech in the web view: what it offers', async () => {
      const speech = await session.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      if (!window.speechSynthesis) { done({ supported: false, voices: [] }); return; }
      const list = () => speechSynthesis.getVoices().map((v) => ({ name: v.name, lang: v.lang }));
      if (list().length) { done({ supported: true, voices: list() }); return; }
      const timer = setTimeout(() => done({ supported: true, voices: list() }), 3000);
      speechSynthesis.addEventListener('voiceschanged', () => { clearTimeout(timer); done({ supported: true, voices: list() }); }, { once: true });
    `);
      const chinese = speech.voices.filter((voice) => /^zh/i.test(voice.lang));
      fs.writeFileSync(path.join(world.output, 'speech.json'), JSON.stringify({ ...speech, chinese }, null, 2));
      t.diagnostic(
        `speechSynthesis ${speech.supported ? 'offered' : 'absent'}; voices: ${speech.voices.map((v) => v.lang).join(', ') || 'none'}; Chinese voices: ${chinese.length}`,
      );
    });

    await world.step('closing the view ends the program', () => classroom.stop());
  },
);
