// How the real window looks, both roles: every screen and dialog photographed at the default size and at
// the minimum (screens at both, dialogs at the minimum, where centring and scrolling matter), each after the
// page has been read: no text shown names "Windows", every visible check box and radio button is drawn in
// the brand green, every visible progress bar fills in the brand green (computed from the page and read
// back from the screenshot's pixels), the date inputs take digits in the Chinese order under LANG=C.UTF-8,
// and the window's icon is the favicon's mark. The screenshots stay in the build's output folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { By, Key } from 'selenium-webdriver';

import { REPO_DIR } from '../lib/paths.js';
import { delay, waitFor, windowsNamed, xdotool } from './lib/host.js';
import { clickButton, screenshot, tick, typeInto, waitForText } from './lib/screen.js';
import { buildPptx, programProcesses, startWorld } from './lib/world.js';

const GREEN = 'rgb(36, 91, 72)';
const SIZES = [
  [1366, 850],
  [1024, 650],
];
const CLASS = { name: '四年级二班', joinPassword: 'join2026', adminPassword: 'admin2026x' };
const STUDENTS = [
  { name: '张小明', number: '01' },
  { name: '李小红', number: '02' },
];

/** Every text a person can read in the window: the visible text, placeholders, hover titles, field values. */
const SHOWN_TEXT = `
  const texts = [document.title, document.body.innerText];
  for (const el of document.querySelectorAll('[placeholder], [title], input, textarea')) {
    if (el.getClientRects().length === 0) continue;
    texts.push(el.getAttribute('placeholder') || '', el.getAttribute('title') || '', el.value || '');
  }
  return texts.join('\\n');`;

/** The visible check boxes, radio buttons and progress bars, with what they are drawn in. */
const CONTROLS = `
  const visible = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < innerHeight; };
  // Where the control shows and whether nothing (an overlay, a dialog) lies over its first pixels.
  const rect = (el) => {
    const r = el.getBoundingClientRect();
    const over = document.elementFromPoint(r.left + Math.min(r.width / 2, 6), r.top + r.height / 2);
    return { left: r.left, top: r.top, width: r.width, height: r.height, uncovered: over === el || el.contains(over) };
  };
  const found = [];
  for (const el of document.querySelectorAll('input[type="checkbox"], input[type="radio"]')) {
    if (!visible(el)) continue;
    found.push({ kind: el.type, accent: getComputedStyle(el).accentColor });
  }
  for (const el of document.querySelectorAll('progress')) {
    if (!visible(el)) continue;
    const style = getComputedStyle(el);
    found.push({ kind: 'progress', appearance: style.appearance || style.webkitAppearance, accent: style.accentColor,
      fill: style.color, fraction: el.position, rect: rect(el) });
  }
  for (const el of document.querySelectorAll('.thin-progress span, .storage-track-fill')) {
    if (!visible(el)) continue;
    found.push({ kind: 'bar', fill: getComputedStyle(el).backgroundColor, rect: rect(el) });
  }
  return found;`;

/**
 * What reads as misplaced, anywhere on screen: a table row whose cells' lines do not meet, a text whose
 * last line holds a lone character and its full stop, an empty date field that shows a date.
 */
const MISPLACED = `
  const problems = [];
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  for (const row of document.querySelectorAll('tr')) {
    if (!shown(row)) continue;
    const bottoms = [...row.cells].map((cell) => Math.round(cell.getBoundingClientRect().bottom));
    if (new Set(bottoms).size > 1) problems.push('row lines out of step: ' + row.innerText.slice(0, 30) + ' ' + bottoms);
  }
  for (const el of document.querySelectorAll('p, small, li, label, td, h1, h2, h3, .empty-state span')) {
    if (!shown(el)) continue;
    for (const node of el.childNodes) {
      if (node.nodeType !== 3 || node.data.trim().length < 6) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const lines = [...range.getClientRects()].filter((r) => r.width > 0);
      const size = parseFloat(getComputedStyle(el).fontSize);
      const last = lines[lines.length - 1];
      if (lines.length > 1 && last.top > lines[0].top && last.width < size * 2.5)
        problems.push('a lone character on its own line: ' + node.data.slice(-12));
    }
  }
  for (const el of document.querySelectorAll('input[type="date"]')) {
    if (shown(el) && el.value === '' && el !== document.activeElement && getComputedStyle(el).color !== 'rgba(0, 0, 0, 0)')
      problems.push('an empty date field shows a date: ' + (el.getAttribute('aria-label') || ''));
  }
  return problems;`;

const rgbOf = (text) => text.match(/\d+/g).slice(0, 3).map(Number);
const near = (a, b) => a.every((value, i) => Math.abs(value - b[i]) <= 6);

/** The window's client area on the display: its left top corner. */
function windowOrigin(display) {
  const id = windowsNamed(display, '^Vellora$')[0];
  const info = execFileSync('xwininfo', ['-id', id], {
    env: { ...process.env, DISPLAY: display },
    encoding: 'utf8',
    timeout: 10_000,
  });
  return {
    x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]),
    y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]),
  };
}

/** The colour of one pixel of a screenshot, as [r, g, b]. */
function pixel(file, x, y) {
  const text = execFileSync(
    'convert',
    [file, '-crop', `1x1+${Math.round(x)}+${Math.round(y)}`, '-format', '%[pixel:p{0,0}]', 'info:'],
    {
      encoding: 'utf8',
      timeout: 10_000,
    },
  );
  return rgbOf(text);
}

async function resize(world, session, [width, height]) {
  const id = windowsNamed(world.display, '^Vellora$')[0];
  xdotool(world.display, ['windowsize', '--sync', id, String(width), String(height)]);
  await waitFor(`the page at ${width}x${height}`, async () => {
    const [w, h] = await session.executeScript('return [innerWidth, innerHeight]');
    return w === width && h === height;
  });
}

/**
 * The look of one screen or dialog: waits for its texts, checks what it shows and draws, and takes its
 * screenshots (screens at both sizes, dialogs at the minimum). Resolves with the kinds of controls seen.
 */
async function look(world, session, label, texts, { dialog = false, fullScreen = false } = {}) {
  const seen = new Set();
  if (dialog)
    await waitFor(
      `the dialog of "${label}"`,
      async () => (await session.findElements(By.css('[role="dialog"]'))).length > 0,
    );
  const sizes = fullScreen
    ? [await session.executeScript('return [innerWidth, innerHeight]')]
    : dialog
      ? SIZES.slice(1)
      : SIZES;
  for (const size of sizes) {
    if (!fullScreen) await resize(world, session, size);
    for (const text of texts) await waitForText(session, text);
    const shown = await session.executeScript(SHOWN_TEXT);
    assert.ok(!/windows/i.test(shown), `"${label}" shows no "Windows": ${shown.match(/.{0,30}windows.{0,30}/i)?.[0]}`);
    assert.deepEqual(
      await session.executeScript(MISPLACED),
      [],
      `"${label}" at ${size[0]}x${size[1]}: nothing misplaced`,
    );
    const controls = await session.executeScript(CONTROLS);
    const file = await screenshot(session, world.display, world.screenshotFile(`${label}-${size[0]}x${size[1]}`));
    const origin = windowOrigin(world.display);
    for (const control of controls) {
      seen.add(control.kind);
      if (control.kind === 'checkbox' || control.kind === 'radio') {
        assert.equal(control.accent, GREEN, `"${label}": a ${control.kind} in the brand green`);
        continue;
      }
      if (control.kind === 'progress') {
        assert.equal(
          control.appearance,
          'none',
          `"${label}": the progress bar is drawn by the page, not the desktop theme`,
        );
        assert.equal(control.accent, GREEN, `"${label}": the progress bar's accent`);
        assert.equal(control.fill, GREEN, `"${label}": the progress bar's fill`);
      } else {
        assert.equal(control.fill, GREEN, `"${label}": the download or storage bar's fill`);
      }
      // What the display shows where the bar is filled (its first pixels), read back from the screenshot.
      const { rect } = control;
      const filled = control.kind === 'progress' ? rect.width * control.fraction : rect.width;
      if (filled < 4 || rect.height < 2 || !rect.uncovered) continue;
      const at = pixel(file, origin.x + rect.left + Math.min(filled / 2, 6), origin.y + rect.top + rect.height / 2);
      assert.ok(
        near(at, rgbOf(GREEN)),
        `"${label}": the ${control.kind} shows the brand green on the display, not rgb(${at}) (${JSON.stringify({ origin, rect })})`,
      );
    }
  }
  return seen;
}

/** The date input takes year, month and day in this order (the Chinese order), whatever the system locale. */
async function typesChineseDate(session, css) {
  const locale = await session.executeScript(
    'return [navigator.language, new Intl.DateTimeFormat().resolvedOptions().locale, new Date(2025, 2, 9).toLocaleDateString()]',
  );
  assert.deepEqual(
    locale,
    ['zh-CN', 'zh-CN', '2025/3/9'],
    'the page and its date fields speak Chinese under LANG=C.UTF-8',
  );
  const input = await session.findElement(By.css(css));
  // Focus lands on the input's first field; Tab moves to the next one.
  await session.executeScript('arguments[0].focus()', input);
  await session.actions().sendKeys('2025', Key.TAB, '03', Key.TAB, '09').perform();
  const value = await session.executeScript('return arguments[0].value', input);
  assert.equal(value, '2025-03-09', 'the fields take year, month and day in this order');
  await session.executeScript('arguments[0].blur()', input);
}

/** The window's icon (_NET_WM_ICON) holds the favicon's 16x16 mark, pixel for pixel. */
function assertWindowIcon(display) {
  const id = windowsNamed(display, '^Vellora$')[0];
  const property = execFileSync('xprop', ['-id', id, '-notype', '32c', '_NET_WM_ICON'], {
    env: { ...process.env, DISPLAY: display },
    encoding: 'utf8',
    timeout: 10_000,
  });
  const numbers = property
    .split('=')[1]
    .split(',')
    .map((n) => Number(n.trim()) >>> 0);
  const rgba = fs.readFileSync(path.join(REPO_DIR, 'context', 'icons', '16x16.rgba'));
  let at = 0;
  let matched = false;
  while (at + 2 <= numbers.length) {
    const [width, height] = numbers.slice(at, at + 2);
    const pixels = numbers.slice(at + 2, at + 2 + width * height);
    if (width === 16 && height === 16) {
      matched = pixels.every((argb, i) => {
        const [r, g, b, a] = rgba.subarray(i * 4, i * 4 + 4);
        return argb === ((a << 24) | (r << 16) | (g << 8) | b) >>> 0;
      });
    }
    at += 2 + width * height;
  }
  assert.ok(matched, 'the window icon is context/icons/16x16.rgba, the favicon at 16 px');
}

test(
  'the real window in both roles: every screen and dialog, its texts, controls, date fields and icon',
  { timeout: 900_000 },
  async (t) => {
    const world = await startWorld(t, 'real-look');
    const seen = new Set();
    const record = (kinds) => kinds.forEach((kind) => seen.add(kind));

    // ---- the classroom -------------------------------------------------------------------------------------
    const classroom = await world.computer('classroom');
    let session = await world.step('the classroom program starts', () => classroom.start());
    await world.step("the program runs under LANG=C.UTF-8; its window icon is the favicon's mark", () => {
      for (const pid of programProcesses(classroom)) {
        assert.ok(fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes('LANG=C.UTF-8'), 'LANG=C.UTF-8');
      }
      assertWindowIcon(world.display);
    });

    await world.step('classroom setup: role, the class form, the class created', async () => {
      record(await look(world, session, 'c01-setup-role', ['选择使用身份', '我是教室电脑']));
      await clickButton(session, '我是教室电脑');
      await clickButton(session, '继续', { exact: true });
      await typeInto(session, '例如：高一（1）班', CLASS.name);
      await typeInto(session, '至少 6 位', CLASS.joinPassword);
      await typeInto(session, '再次输入加入密码', CLASS.joinPassword);
      await typeInto(session, '至少 8 位', CLASS.adminPassword);
      await typeInto(session, '再次输入管理密码', CLASS.adminPassword);
      await tick(session, '我已确认这是本班教室的主设备');
      record(await look(world, session, 'c02-setup-create', ['一台教室主设备只能创建一个班级']));
      await clickButton(session, '创建班级并绑定本机');
      record(await look(world, session, 'c03-setup-created', [`${CLASS.name}，创建成功`, '进入课件库']));
    });
    const number = (await session.findElement(By.css('.setup-number-value')).getText()).trim();

    const author = await world.step(
      'a teacher joins through the API and publishes two lessons, one over a slow line',
      async () => {
        const joined = await world.teacherJoins(number, CLASS.joinPassword);
        await world.service.api('PUT', `/teacher/classes/${joined.classId}/roster`, {
          token: joined.access,
          key: crypto.randomUUID(),
          body: { expectedRevision: 0, students: STUDENTS },
        });
        await world.publish(joined.access, joined.classId, { title: '分数的初步认识' });
        return joined;
      },
    );

    await world.step('classroom library: cards, list, the date filter, a download in progress', async () => {
      await clickButton(session, '进入课件库');
      await waitForText(session, '分数的初步认识', 45_000);
      await waitFor(
        'the first download to finish',
        async () => (await session.executeScript('return document.body.innerText')).includes('已下载'),
        { timeoutMs: 60_000 },
      );
      record(await look(world, session, 'c04-library', ['今日课件', '分数的初步认识', '已下载']));
      // A search with text: one clear button, the page's own.
      await typeInto(session, '搜索课件名称、教师…', '分数');
      record(await look(world, session, 'c04-library-search', ['共 1 份课件']));
      await clickButton(session, '清除搜索');
      await typesChineseDate(session, 'input[type="date"][aria-label="筛选上课日期"]');
      record(await look(world, session, 'c05-library-date-filter', ['没有找到相关课件']));
      await clickButton(session, '查看全部课件');
      await session.findElement(By.xpath(`//*[@role='tab' and starts-with(normalize-space(.), '今日课件')]`)).click();
      await clickButton(session, '列表视图');
      // The next download crawls, so its bar is on screen.
      await world.service.control('POST', '/faults', {
        method: 'GET',
        path: '/classroom/publications/*/download',
        bytesPerSecond: 40_000,
        times: 0,
      });
      await world.publish(author.access, author.classId, {
        title: '认识钟表',
        bytes: buildPptx({ title: '认识钟表', subtitle: crypto.randomBytes(400_000).toString('base64') }),
      });
      await waitForText(session, '正在下载', 45_000);
      record(await look(world, session, 'c06-library-list-downloading', ['认识钟表', '正在下载']));
      await clickButton(session, '下载任务');
      record(await look(world, session, 'c07-downloads', ['全部任务', '认识钟表']));
    });

    await world.step(
      'classroom notices, the incoming call over the library, tools and the picker in full screen',
      async () => {
        await clickButton(session, '课堂通知');
        record(await look(world, session, 'c08-notices', ['课堂通知']));
        const roster = await world.service.api('GET', `/teacher/classes/${author.classId}/roster`, {
          token: author.access,
        });
        await world.service.api('POST', `/teacher/classes/${author.classId}/calls`, {
          token: author.access,
          key: crypto.randomUUID(),
          body: {
            studentIds: [roster.body.roster.students[0].id],
            content: '请到办公室',
            location: '办公室',
            expiresMinutes: 10,
          },
        });
        await clickButton(session, '课件库');
        record(await look(world, session, 'c09-library-incoming-call', ['张小明', '分数的初步认识']));
        // The banner leaves the library's tool and filter rows free: every control there stays uncovered.
        const covered = await session.executeScript(`
      return [...document.querySelectorAll('main button, main input, main select')]
        .filter((el) => !el.closest('[role="region"][aria-label]') && el.getClientRects().length > 0)
        .filter((el) => { const r = el.getBoundingClientRect(); return r.top < 200 && r.width > 0; })
        .filter((el) => { const r = el.getBoundingClientRect(); const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); return top && !el.contains(top) && top !== el; })
        .map((el) => el.getAttribute('aria-label') || el.textContent.trim());`);
        assert.deepEqual(covered, [], "the incoming call covers none of the library's top controls");
        await clickButton(session, '知道了');
        await clickButton(session, '课堂工具');
        record(await look(world, session, 'c10-tools', ['课堂工具', '课堂抽人']));
        await session.findElement(By.xpath(`//*[@role='tab' and contains(normalize-space(.), '添加工具')]`)).click();
        await session
          .findElement(By.xpath(`//article[@aria-label='课堂抽人']//button[contains(normalize-space(.), '安装插件')]`))
          .click();
        record(await look(world, session, 'c11-dialog-install-tool', ['课堂抽人 · 安装插件'], { dialog: true }));
        await session
          .findElement(By.xpath(`//*[@role='dialog']//input[@type='password']`))
          .sendKeys(CLASS.adminPassword);
        await session
          .findElement(By.xpath(`//*[@role='dialog']//button[contains(normalize-space(.), '安装插件')]`))
          .click();
        await waitFor(
          'the picker installed',
          async () => (await session.findElements(By.css('[role="dialog"]'))).length === 0,
          { timeoutMs: 20_000 },
        );
        await session
          .findElement(By.xpath(`//article[@aria-label='课堂抽人']//button[contains(normalize-space(.), '打开工具')]`))
          .click();
        await waitForText(session, '2 位在班学生');
        await clickButton(session, '全屏展示');
        await waitForText(session, '退出全屏');
        record(await look(world, session, 'c12-picker-full-screen', ['2 位在班学生'], { fullScreen: true }));
        // In full screen the picker fills the screen down to its bottom, not its top half.
        const reach = await session.executeScript(`
      const root = document.querySelector('.random-picker');
      const bottom = Math.max(...[...root.querySelectorAll('*')].map((el) => el.getBoundingClientRect().bottom));
      return bottom / innerHeight;`);
        assert.ok(reach > 0.9, `the full-screen picker reaches ${Math.round(reach * 100)} % of the screen's height`);
        await clickButton(session, '退出全屏');
      },
    );

    await world.step('classroom management: locked, then each tab', async () => {
      await clickButton(session, '教室管理');
      record(await look(world, session, 'c13-management-locked', ['请输入教室管理密码']));
      await typeInto(session, '输入创建班级时设置的密码', CLASS.adminPassword);
      await clickButton(session, '验证并进入');
      record(await look(world, session, 'c14-management-info', ['教室 Linux 主设备']));
      for (const [index, tab] of ['教师', '存储', '安全'].entries()) {
        await session.findElement(By.xpath(`//nav//button[contains(normalize-space(.), '${tab}')]`)).click();
        await delay(300);
        record(await look(world, session, `c${15 + index}-management-${index + 2}`, [CLASS.name]));
      }
    });

    await world.step('classroom dialogs: open, help, identity, software update', async () => {
      await clickButton(session, '课件库');
      await clickButton(session, '卡片视图');
      await clickButton(session, '打开课件', { exact: true });
      record(await look(world, session, 'c18-dialog-open', ['课件'], { dialog: true }));
      await session.actions().sendKeys(Key.ESCAPE).perform();
      for (const [label, button, texts] of [
        ['c19-dialog-help', '使用帮助', ['教室创建班级']],
        ['c20-dialog-identity', '查看当前身份', ['当前教室设备', '固定绑定主设备']],
        ['c21-dialog-update', '软件更新', ['软件更新']],
      ]) {
        await clickButton(session, button);
        record(await look(world, session, label, texts, { dialog: true }));
        await session.actions().sendKeys(Key.ESCAPE).perform();
        await waitFor(
          'the dialog to close',
          async () => (await session.findElements(By.css('[role="dialog"]'))).length === 0,
        );
      }
    });
    await world.step('the classroom program ends', () => classroom.stop());

    // ---- the teacher ---------------------------------------------------------------------------------------
    const teacher = await world.computer('teacher');
    session = await world.step('the teacher program starts', () => teacher.start());
    const teacherNumber = `t_${crypto.randomBytes(3).toString('hex')}`;

    await world.step('teacher setup: the account form, registration, the recovery code', async () => {
      await clickButton(session, '我是教师');
      await clickButton(session, '继续', { exact: true });
      record(await look(world, session, 't01-setup-sign-in', ['注册账号']));
      await session.findElement(By.xpath(`//*[@role='tab' and normalize-space(.)='注册账号']`)).click();
      await typeInto(session, '4–20 位字母、数字或下划线', teacherNumber);
      await typeInto(session, '至少 8 位，含字母和数字', 'lesson2026');
      await typeInto(session, '再次输入密码', 'lesson2026');
      await typeInto(session, '例如：王老师', '王老师');
      record(await look(world, session, 't02-setup-register', ['教师号可以使用']));
      await clickButton(session, '注册并登录');
      record(await look(world, session, 't03-setup-recovery-code', ['请保存账号恢复码']));
      await clickButton(session, '保存到文件');
      await clickButton(session, '进入教师工作台');
    });

    await world.step('teacher without a class, then the join dialog', async () => {
      record(await look(world, session, 't04-no-class', ['尚未加入班级']));
      const centres = await session.executeScript(`
      const centre = (text) => {
        const node = document.evaluate("//text()[contains(., '" + text + "')]", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const r = range.getBoundingClientRect();
        return [r.left + r.width / 2, r.top];
      };
      const action = [...document.querySelectorAll('main button')].find((b) => b.textContent.includes('加入班级')).getBoundingClientRect();
      return [centre('尚未加入班级'), centre('班级由教室电脑创建'), action.bottom];`);
      assert.ok(
        Math.abs(centres[0][0] - centres[1][0]) < 2,
        `the no-class note is centred under the empty state: ${centres}`,
      );
      const below = centres[1][1] - centres[2];
      assert.ok(below > 0 && below <= 32, `the no-class note sits right below the empty state's button: ${below} px`);
      await clickButton(session, '加入班级', { exact: true });
      record(await look(world, session, 't05-dialog-join', ['向班主任获取班级号和教师加入密码'], { dialog: true }));
      await typeInto(session, '请输入班级号', number);
      await typeInto(session, '请输入教师加入密码', CLASS.joinPassword);
      await clickButton(session, '确认加入');
      record(await look(world, session, 't06-dialog-joined', ['已加入班级'], { dialog: true }));
      await clickButton(session, '进入班级');
    });

    await world.step('teacher courseware, its date filter and the version history', async () => {
      record(await look(world, session, 't07-courseware', ['分数的初步认识', '认识钟表']));
      await typesChineseDate(session, 'input[type="date"][aria-label="按上课日期筛选"]');
      record(await look(world, session, 't08-courseware-date-filter', ['没有找到相关课件']));
      await clickButton(session, '清除筛选');
      await clickButton(session, '更多操作');
      await clickButton(session, '版本记录');
      record(await look(world, session, 't09-dialog-versions', ['课件版本'], { dialog: true }));
      await clickButton(session, '关闭', { exact: true });
      await waitFor(
        'the dialog to close',
        async () => (await session.findElements(By.css('[role="dialog"]'))).length === 0,
      );
    });

    await world.step('the upload drawer while its file goes up (the service holds its answer)', async () => {
      await world.service.control('POST', '/faults', {
        method: 'POST',
        path: '/teacher/courseware',
        stall: true,
        times: 1,
      });
      const file = path.join(teacher.dirs.home, '圆的认识.pptx');
      fs.writeFileSync(
        file,
        buildPptx({ title: '圆的认识', subtitle: crypto.randomBytes(200_000).toString('base64') }),
      );
      await clickButton(session, '上传课件');
      await waitFor(
        'the upload drawer',
        async () => (await session.findElements(By.css('input[type="file"]'))).length > 0,
      );
      await session.findElement(By.css('input[type="file"]')).sendKeys(file);
      record(await look(world, session, 't10-dialog-upload', ['上传并发布'], { dialog: true }));
      await clickButton(session, '上传并发布');
      await waitFor('the upload progress bar', async () => (await session.findElements(By.css('progress'))).length > 0);
      await session.executeScript(`document.querySelector('progress').scrollIntoView({ block: 'center' })`);
      record(await look(world, session, 't11-dialog-upload-progress', ['正在上传'], { dialog: true }));
      await clickButton(session, '取消上传');
      record(await look(world, session, 't12-dialog-upload-cancel', ['取消本次上传？'], { dialog: true }));
      await session
        .findElement(
          By.xpath(`//*[@role='dialog' and @aria-label='取消本次上传？']//button[normalize-space(.)='取消上传']`),
        )
        .click();
      await waitFor(
        'the drawer to close',
        async () => (await session.findElements(By.css('input[type="file"]'))).length === 0,
      );
    });

    await world.step('the roster, its import dialog, the call composer and the call log', async () => {
      await clickButton(session, '学生名单');
      record(await look(world, session, 't13-students', ['张小明', '李小红']));
      await clickButton(session, '导入名单');
      record(
        await look(world, session, 't14-dialog-roster-import', ['新增到现有名单', '替换本班名单'], { dialog: true }),
      );
      await session.actions().sendKeys(Key.ESCAPE).perform();
      await session.findElement(By.xpath(`//tr[contains(., '张小明')]//input[@type='checkbox']`)).click();
      await clickButton(session, '呼叫所选学生');
      record(await look(world, session, 't15-dialog-call', ['张小明'], { dialog: true }));
      // The speech option: the box, its label and the hint under the label, none touching another.
      const option = await session.executeScript(`
      const label = [...document.querySelectorAll('[role="dialog"] label')].find((l) => l.textContent.includes('同时语音播报'));
      const box = label.querySelector('input').getBoundingClientRect();
      const textRect = (text) => {
        const node = [...label.querySelectorAll('*'), label].flatMap((el) => [...el.childNodes]).find((n) => n.nodeType === 3 && n.data.includes(text));
        const range = document.createRange();
        range.selectNodeContents(node);
        return range.getBoundingClientRect();
      };
      const text = textRect('同时语音播报');
      const hint = textRect('教室开启声音后播报一次');
      return { boxToText: text.left - box.right, textToHint: hint.top - text.bottom, hintLeft: hint.left - text.left };`);
      assert.ok(option.boxToText >= 6, `the check box stands apart from its label: ${JSON.stringify(option)}`);
      assert.ok(
        option.textToHint >= 2 && Math.abs(option.hintLeft) < 1,
        `the hint sits under the label, apart from it: ${JSON.stringify(option)}`,
      );
      await session.actions().sendKeys(Key.ESCAPE).perform();
      await clickButton(session, '呼叫记录');
      record(await look(world, session, 't16-calls', ['呼叫记录']));
    });

    await world.step('teacher tools and settings, and the dialogs of the frame', async () => {
      await clickButton(session, '教学工具');
      record(await look(world, session, 't17-tools', ['教学工具']));
      await clickButton(session, '个人设置');
      record(await look(world, session, 't18-settings', ['登录桌面后自动启动软件']));
      for (const [label, button, texts] of [
        ['t19-dialog-help', '使用帮助', ['教师上传课件']],
        ['t20-dialog-identity', '查看当前身份', ['当前教师身份']],
        ['t21-dialog-update', '软件更新', ['软件更新']],
      ]) {
        await clickButton(session, button);
        record(await look(world, session, label, texts, { dialog: true }));
        await session.actions().sendKeys(Key.ESCAPE).perform();
        await waitFor(
          'the dialog to close',
          async () => (await session.findElements(By.css('[role="dialog"]'))).length === 0,
        );
      }
    });

    for (const kind of ['checkbox', 'radio', 'progress', 'bar'])
      assert.ok(seen.has(kind), `a visible ${kind} was checked`);
    await world.step('the teacher program ends', () => teacher.stop());
  },
);
