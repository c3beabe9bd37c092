// Software update in the real program, as a person goes through it: the 1.8.1 build installed into the
// computer's own layout (scripts/install) and started from its launcher; the 1.8.2 build packaged and
// signed with the same updater key (scripts/package) and published on the update origin the builds point
// at. A package with one flipped byte is refused with the signature text and changes nothing; the intact
// package downloads with progress; closing the window while busy does not install it; after a new start
// 1.8.1 downloads it by itself, "重启并更新" and the native confirmation end 1.8.1, and 1.8.2 comes back in
// its place (same pid, the single-instance lock kept) with the web storage 1.8.1 wrote.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { By } from 'selenium-webdriver';

import {
  computerEnvironment,
  makeComputer,
  REAL_BUILD_DIR,
  SERVICE_STATE_DIR,
  waitFor,
  windowsNamed,
  xdotool,
} from './lib/host.js';
import { clickButton, pageText, screenshot, typeInto, waitForText } from './lib/screen.js';
import {
  attach,
  buildSetting,
  builtVersion,
  installBuild,
  layoutProcesses,
  NEXT_BUILD_DIR,
  packageBuild,
  startDesktopSession,
  startInstalled,
  startOrigin,
} from './lib/update.js';
import { startWorld } from './lib/world.js';

const OLD = '1.8.1';
const NEW = '1.8.2';
const SIGNATURE_FAILED = '安装包签名校验失败，已停止更新。请联系软件维护者。';
const FEED_MISSING = '更新文件暂不可用，请稍后重试。';
// The package (about 15 MB) then takes a few seconds, so its progress shows on the way.
const ORIGIN_BYTES_PER_SECOND = 4 * 1024 * 1024;
const MARKER_KEY = 'vellora-update-journey';
const COUNTER_KEY = 'vellora-update-journey-writes';

const linkTarget = (link) => fs.readlinkSync(link);
const versionFolders = (layout) => fs.readdirSync(path.join(layout.root, 'versions')).sort();

/** The checked state of the dialog's check box inside the label holding `text`. */
const checkboxState = (session, text) =>
  session.executeScript(
    `return [...document.querySelectorAll('label')].find((l) => l.textContent.includes(arguments[0]))?.querySelector('input[type="checkbox"]')?.checked ?? null`,
    text,
  );

/** Opens "软件更新" from the sidebar's version line, once the signed-in workspace shows it. */
async function openUpdateDialog(session) {
  const line = await waitFor(
    "the sidebar's version line",
    async () => (await session.findElements(By.css('button.version-line:not([inert] *)')))[0],
    {
      timeoutMs: 45_000,
    },
  ).catch(async (error) => {
    throw new Error(`${error.message}; the page shows: ${(await pageText(session)).slice(0, 400)}`);
  });
  await line.click();
  // The dialog itself (loaded when first opened), not the version line's own "软件更新".
  await waitFor(
    'the update dialog',
    async () => (await session.findElements(By.css('[role="dialog"][aria-label="软件更新"]'))).length === 1,
  );
  await waitForText(session, '当前版本');
}

/** The dialog's texts seen while `until` has not yet shown, sampled as a person glances at it. */
async function watchTexts(session, until, timeoutMs) {
  const seen = new Set();
  const bars = new Set();
  await waitFor(
    `the dialog to show "${until}"`,
    async () => {
      // The text, and how the dialog's progress bar is drawn while there is one.
      const { shown, bar } = await session.executeScript(`
      const progress = document.querySelector('[role="dialog"] progress');
      const style = progress && getComputedStyle(progress);
      return { shown: document.body.innerText, bar: style && [style.appearance || style.webkitAppearance, style.accentColor, style.color].join(' ') };`);
      for (const line of shown.split('\n')) seen.add(line.trim());
      if (bar) bars.add(bar);
      return shown.includes(until);
    },
    { timeoutMs, everyMs: 150 },
  );
  return Object.assign([...seen], { bars: [...bars] });
}

test(
  'software update in the real window: a tampered package is refused, then 1.8.1 replaces itself by 1.8.2 and keeps its storage',
  { timeout: 480_000 },
  async (t) => {
    const updateOrigin = buildSetting(REAL_BUILD_DIR, 'VELLORA_UPDATE_ORIGIN');
    assert.equal(builtVersion(REAL_BUILD_DIR), OLD, `${REAL_BUILD_DIR} carries ${OLD}`);
    assert.equal(builtVersion(NEXT_BUILD_DIR), NEW, `${NEXT_BUILD_DIR} carries ${NEW} (run scripts/real-window)`);
    assert.equal(
      buildSetting(NEXT_BUILD_DIR, 'VELLORA_UPDATE_ORIGIN'),
      updateOrigin,
      'both builds use one update origin',
    );
    assert.equal(
      buildSetting(NEXT_BUILD_DIR, 'VELLORA_API_ORIGIN'),
      buildSetting(REAL_BUILD_DIR, 'VELLORA_API_ORIGIN'),
    );
    const key = path.join(REAL_BUILD_DIR, 'updater-key', 'minisign.key');
    assert.equal(
      buildSetting(NEXT_BUILD_DIR, 'VELLORA_UPDATER_PUBKEY'),
      fs.readFileSync(path.join(REAL_BUILD_DIR, 'updater-key', 'minisign.pub')).toString('base64'),
      "the newer build trusts the older build's updater key",
    );

    const world = await startWorld(t, 'real-update');
    const cleanups = [];
    t.after(async () => {
      for (const cleanup of cleanups.reverse()) await cleanup().catch(() => {});
    });
    const computer = makeComputer('update');
    cleanups.push(async () => computer.remove());
    let program = null;
    // Each step includes a program start or a whole download at the origin's rate: more time than the default.
    const step = (label, fn, options = { timeoutMs: 180_000 }) =>
      world.step(label, fn, options).catch((error) => {
        if (program) console.error(`--- the installed program\n${program.output().slice(-8000)}`);
        throw error;
      });

    const layout = await step("scripts/install puts the 1.8.1 build into the computer's layout", async () => {
      const installed = await installBuild(computer, REAL_BUILD_DIR);
      assert.equal(linkTarget(installed.current), `versions/${OLD}`);
      assert.deepEqual(versionFolders(installed), [OLD]);
      return installed;
    });

    // The feed is published later: the first automatic check finds nothing there.
    const served = path.join(computer.dirs.root, 'served');
    const origin = await startOrigin(served, updateOrigin, {
      stateDir: SERVICE_STATE_DIR,
      bytesPerSecond: ORIGIN_BYTES_PER_SECOND,
    });
    cleanups.push(() => origin.close());
    const packaged = await step('scripts/package signs the 1.8.2 build with the same key', () =>
      packageBuild(NEXT_BUILD_DIR, path.join(computer.dirs.root, 'packaged'), {
        key,
        urlBase: updateOrigin,
        notes: '修复若干问题\n<b>更稳定</b>',
      }),
    );

    const desktop = await startDesktopSession(computer, world.display);
    cleanups.push(() => desktop.stop());
    const programFile = (version) => path.join(fs.realpathSync(layout.root), 'versions', version, 'vellora');
    /** The installed program started from its launcher, with WebKitWebDriver attached; resolves with its pid. */
    const startFromLauncher = async () => {
      program = await startInstalled(computer, world.display, desktop, layout);
      const started = program;
      cleanups.push(() => started.stop());
      const attached = await attach(program);
      cleanups.push(() => attached.driver.stop());
      const [running] = await waitFor(
        'the program from versions/1.8.1',
        () => layoutProcesses(layout).length === 1 && layoutProcesses(layout),
      );
      assert.equal(running.exe, programFile(OLD));
      return { ...attached, pid: running.pid };
    };
    let { session, driver, pid } = await step(
      '1.8.1 starts from its launcher and WebKitWebDriver attaches to it',
      startFromLauncher,
    );
    let confirmedWrites = 0;

    await step('a teacher registers through the setup screens; the sidebar shows v1.8.1', async () => {
      await clickButton(session, '我是教师');
      await clickButton(session, '继续', { exact: true });
      await session.findElement(By.xpath(`//*[@role='tab' and normalize-space(.)='注册账号']`)).click();
      await typeInto(session, '4–20 位字母、数字或下划线', `t_up${process.pid}`.slice(0, 20));
      await waitForText(session, '教师号可以使用');
      await typeInto(session, '至少 8 位，含字母和数字', 'lesson2026');
      await typeInto(session, '再次输入密码', 'lesson2026');
      await typeInto(session, '例如：王老师', '赵老师');
      await clickButton(session, '注册并登录');
      await waitForText(session, '请保存账号恢复码');
      await clickButton(session, '保存到文件');
      await clickButton(session, '进入教师工作台');
      await waitForText(session, '尚未加入班级');
      assert.equal((await session.findElement(By.css('.version-number')).getText()).trim(), `v${OLD}`);
    });

    await step('the first automatic check finds no feed; the dialog says so', async () => {
      await waitFor('the automatic check', () => origin.requests().some((r) => r.path === '/windows/latest.json'), {
        timeoutMs: 60_000,
      });
      await openUpdateDialog(session);
      await waitForText(session, FEED_MISSING);
      assert.match(await pageText(session), new RegExp(`当前版本\\s*${OLD.replaceAll('.', '\\.')}`));
    });

    await step('a tampered package (one flipped byte, feed unchanged) is refused; 1.8.1 keeps running', async () => {
      const bytes = fs.readFileSync(packaged.file);
      bytes[bytes.length >> 1] ^= 0x01;
      fs.mkdirSync(path.join(served, 'windows'), { recursive: true });
      fs.writeFileSync(path.join(served, packaged.name), bytes);
      fs.copyFileSync(packaged.feed, path.join(served, 'windows', 'latest.json'));
      await clickButton(session, '重试', { exact: true });
      const seen = await watchTexts(session, SIGNATURE_FAILED, 120_000);
      assert.ok(seen.includes('正在后台下载'), `the download was shown (saw: ${seen.join(' | ')})`);
      await screenshot(session, world.display, world.screenshotFile('01-signature-refused'));
      assert.ok(
        origin.requests().some((r) => r.path === `/${packaged.name}`),
        'the package was fetched',
      );
      assert.deepEqual(layoutProcesses(layout), [{ pid, exe: programFile(OLD) }]);
      assert.equal(linkTarget(layout.current), `versions/${OLD}`);
      assert.deepEqual(versionFolders(layout), [OLD]);
    });

    await step('the intact package downloads with progress and is verified', async () => {
      fs.copyFileSync(packaged.file, path.join(served, `${packaged.name}.tmp`));
      fs.renameSync(path.join(served, `${packaged.name}.tmp`), path.join(served, packaged.name));
      await clickButton(session, '重新下载');
      const seen = await watchTexts(session, '新版本已准备好', 180_000);
      const percents = seen
        .map((line) => /^(\d+)% · /.exec(line))
        .filter(Boolean)
        .map((match) => Number(match[1]));
      assert.ok(
        percents.some((p) => p > 0 && p < 100),
        `a percentage on the way was shown (saw: ${percents.join(', ')})`,
      );
      // The bar is the page's own, in the brand green, never the desktop theme's.
      assert.deepEqual(
        seen.bars,
        ['none rgb(36, 91, 72) rgb(36, 91, 72)'],
        'the download bar is drawn in the brand green',
      );
      assert.ok(
        seen.some((line) => line.includes(`新版本 ${NEW}`) || line === NEW),
        'the offered version was shown',
      );
      assert.ok(seen.includes('更稳定'), 'the notes are shown as text, their tags removed');
    });

    await step('closing the window while a dialog is open (busy) closes without installing', async () => {
      await clickButton(session, '稍后', { exact: true });
      await clickButton(session, '加入班级', { exact: true });
      await waitFor(
        'the join dialog',
        async () => (await session.findElements(By.xpath(`//input[@placeholder='请输入班级号']`))).length === 1,
      );
      xdotool(world.display, [
        'windowactivate',
        '--sync',
        windowsNamed(world.display, '^Vellora$')[0],
        'key',
        'alt+F4',
      ]);
      assert.equal((await program.exited).code, 0);
      assert.equal(linkTarget(layout.current), `versions/${OLD}`);
      assert.deepEqual(versionFolders(layout), [OLD]);
      await driver.stop();
    });

    ({ session, driver, pid } = await step('1.8.1 starts again and downloads 1.8.2 by itself', async () => {
      const checks = origin.requests().filter((r) => r.path === '/windows/latest.json').length;
      const again = await startFromLauncher();
      await waitFor(
        'the automatic check',
        () => origin.requests().filter((r) => r.path === '/windows/latest.json').length > checks,
        { timeoutMs: 60_000 },
      );
      await openUpdateDialog(again.session);
      await waitForText(again.session, '新版本已准备好', 120_000);
      return again;
    }));

    await step('1.8.1 writes its web storage; "重启并更新" and the native confirmation restart it', async () => {
      // A preference the person changes, and a value of the page's own storage.
      assert.equal(await checkboxState(session, '关闭软件时自动安装'), true);
      await session
        .findElement(By.xpath(`//label[contains(normalize-space(.), '关闭软件时自动安装')]//input[@type='checkbox']`))
        .click();
      await waitFor(
        'the preference to be stored',
        async () =>
          JSON.parse(
            (await session.executeScript('return localStorage.getItem("vq-desktop-update-preferences")')) ?? '{}',
          ).autoInstall === false,
      );
      await session.executeScript('localStorage.setItem(arguments[0], arguments[1])', MARKER_KEY, `written by ${OLD}`);
      await clickButton(session, '重启并更新');
      const question = await waitFor('the native confirmation', () => windowsNamed(world.display, '^重启并更新$')[0]);
      await screenshot(session, world.display, world.screenshotFile('02-confirm-restart'));
      // Return takes the dialog's default answer, "重启并更新", as a person presses it.
      xdotool(world.display, ['windowactivate', '--sync', question, 'key', 'Return']);
      // The page keeps writing while the new version is installed, until its view goes: every write it was
      // told had happened must be there after the restart.
      const deadline = Date.now() + 60_000;
      for (let count = 1; Date.now() < deadline; count += 1) {
        try {
          await session.executeScript('localStorage.setItem(arguments[0], String(arguments[1]))', COUNTER_KEY, count);
        } catch {
          break;
        }
        confirmedWrites = count;
      }
      await waitFor('current to point at 1.8.2', () => linkTarget(layout.current) === `versions/${NEW}`, {
        timeoutMs: 60_000,
      });
      await waitFor(
        'the same process to run 1.8.2',
        () => {
          const running = layoutProcesses(layout);
          return running.length === 1 && running[0].pid === pid && running[0].exe === programFile(NEW);
        },
        { timeoutMs: 60_000 },
      );
      assert.deepEqual(versionFolders(layout), [OLD, NEW], 'the previous version is kept');
      await driver.stop();
    });

    ({ session, driver } = await step('the window comes back as 1.8.2 with the storage 1.8.1 wrote', async () => {
      const attached = await attach(program);
      cleanups.push(() => attached.driver.stop());
      const again = attached.session;
      assert.equal((await again.getCapabilities()).get('browserVersion'), NEW);
      await waitFor('the sidebar', async () => (await again.findElements(By.css('.version-number'))).length === 1, {
        timeoutMs: 45_000,
      });
      assert.equal((await again.findElement(By.css('.version-number')).getText()).trim(), `v${NEW}`);
      assert.equal(
        await again.executeScript('return localStorage.getItem(arguments[0])', MARKER_KEY),
        `written by ${OLD}`,
      );
      const written = Number(await again.executeScript('return localStorage.getItem(arguments[0])', COUNTER_KEY));
      assert.ok(
        confirmedWrites > 0 && written >= confirmedWrites,
        `${confirmedWrites} writes before the restart, ${written} kept`,
      );
      await openUpdateDialog(again);
      assert.match(await pageText(again), new RegExp(`当前版本\\s*${NEW.replaceAll('.', '\\.')}`));
      assert.equal(await checkboxState(again, '关闭软件时自动安装'), false, 'the preference 1.8.1 stored is in force');
      await clickButton(again, '检查更新', { exact: true });
      await waitForText(again, '当前已是最新版本', 60_000);
      await screenshot(again, world.display, world.screenshotFile('03-back-as-1.8.2'));
      return attached;
    }));

    await step('1.8.2 holds the single-instance lock: a second start hands over and ends', async () => {
      const second = await new Promise((resolve) => {
        const env = { ...computerEnvironment(computer, world.display), DBUS_SESSION_BUS_ADDRESS: desktop.address };
        execFile(layout.launcher, [], { env, timeout: 30_000 }, (error) =>
          resolve(error ? (error.code ?? error.signal) : 0),
        );
      });
      assert.equal(second, 0);
      assert.equal(layoutProcesses(layout).length, 1);
    });

    await step(
      'closing the window (Alt+F4) ends 1.8.2 without installing anything',
      async () => {
        const [main] = windowsNamed(world.display, '^Vellora$');
        xdotool(world.display, ['windowactivate', '--sync', main, 'key', 'alt+F4']);
        assert.equal((await program.exited).code, 0);
        assert.equal(layoutProcesses(layout).length, 0);
        assert.equal(linkTarget(layout.current), `versions/${NEW}`);
      },
      { timeoutMs: 30_000 },
    );
    await driver.stop();
  },
);
