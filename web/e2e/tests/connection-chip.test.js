// The top bar's connection chip, as Chromium draws it from the page's own style sheet: every state the
// chip can be in has its own look, read back as computed colours. The live chip is followed from connected
// to offline and back; the remaining states are drawn by a copy of the chip beside it, with the class the
// page's own connectionChip gives for that state.
import assert from 'node:assert/strict';
import test from 'node:test';

import { connectionChip } from '../../src/sync/status.js';
import { startEnvironment } from '../lib/environment.js';
import { recoverSeededClass, seedOf } from '../lib/main-road.js';

const GREEN = { color: 'rgb(36, 91, 72)', background: 'rgb(234, 241, 233)' };
const AMBER = { color: 'rgb(188, 129, 45)', background: 'rgb(247, 238, 223)' };
const GREY = { color: 'rgb(135, 144, 136)', background: 'rgb(239, 241, 237)' };
const RED = { color: 'rgb(179, 79, 68)', background: 'rgb(246, 230, 227)' };

// One state for each branch of connectionChip, with the look it must have.
const STATES = [
  [
    'connected',
    { online: true, realtime: 'connected', fallbackActive: false, syncHealth: 'ok' },
    '已连接，同步正常',
    GREEN,
  ],
  [
    'connected, sync delayed',
    { online: true, realtime: 'connected', fallbackActive: false, syncHealth: 'delayed' },
    '已连接，同步稍有延迟',
    AMBER,
  ],
  [
    'on the fallback poll',
    { online: true, realtime: 'reconnecting', fallbackActive: true, syncHealth: 'ok' },
    '备用同步正常',
    AMBER,
  ],
  [
    'reconnecting',
    { online: true, realtime: 'reconnecting', fallbackActive: false, syncHealth: 'ok' },
    '正在重新连接',
    AMBER,
  ],
  ['connecting', { online: true, realtime: 'connecting', fallbackActive: false, syncHealth: 'ok' }, '正在连接', GREY],
  ['offline', { online: false, realtime: 'offline', fallbackActive: false, syncHealth: 'ok' }, '当前离线', RED],
];

/** The computed look of the live chip, or of a copy with `className` put beside it. */
function chipLook(page, className = null) {
  return page.evaluate((extra) => {
    const live = document.querySelector('.topbar .connection-chip');
    let chip = live;
    if (extra !== null) {
      chip = live.cloneNode(true);
      chip.className = ['connection-chip', extra].filter(Boolean).join(' ');
      live.after(chip);
    }
    const style = getComputedStyle(chip);
    const look = {
      text: chip.textContent,
      color: style.color,
      background: style.backgroundColor,
      dot: getComputedStyle(chip.querySelector('.chip-dot')).backgroundColor,
    };
    if (chip !== live) chip.remove();
    return look;
  }, className);
}

async function liveChipReads(page, text) {
  await page.locator('.topbar .connection-chip').getByText(text, { exact: true }).waitFor({ timeout: 45_000 });
}

test('each state of the connection chip has its own look', { timeout: 180_000 }, async (t) => {
  const env = await startEnvironment(t, { serviceArgs: ['--seed'] });
  const seed = seedOf(env);
  const computer = await env.computer('classroom');
  const { page } = computer;

  await env.step('the classroom computer of the seeded class starts and connects', async () => {
    await recoverSeededClass(computer, seed);
    await env.openApp(computer);
    await liveChipReads(page, '已连接，同步正常');
    const look = await chipLook(page);
    assert.deepEqual({ color: look.color, background: look.background, dot: look.dot }, { ...GREEN, dot: GREEN.color });
  });

  await env.step('offline the live chip turns red, and green again once the network is back', async () => {
    await page.context().setOffline(true);
    await liveChipReads(page, '当前离线');
    const offline = await chipLook(page);
    assert.deepEqual(
      { color: offline.color, background: offline.background, dot: offline.dot },
      { ...RED, dot: RED.color },
    );
    await page.context().setOffline(false);
    // A sync cut by going offline may leave the health "delayed" until the next one: either connected text
    // will do, each with its own look.
    const connected = page.locator('.topbar .connection-chip').getByText(/^已连接，同步(正常|稍有延迟)$/);
    await connected.waitFor({ timeout: 45_000 });
    const back = await chipLook(page);
    const expected = STATES.find(([, , text]) => text === back.text)[3];
    assert.deepEqual({ color: back.color, background: back.background }, expected);
  });

  await env.step('every state the chip can be in is drawn with its look', async () => {
    const classes = new Set();
    for (const [name, state, text, expected] of STATES) {
      const chip = connectionChip(state);
      assert.equal(chip.text, text, name);
      classes.add(chip.className ?? '');
      const look = await chipLook(page, chip.className ?? '');
      assert.deepEqual(
        { color: look.color, background: look.background, dot: look.dot },
        { ...expected, dot: expected.color },
        `${name} (${chip.className || 'no class'})`,
      );
    }
    assert.deepEqual([...classes].sort(), [
      '',
      'is-connecting',
      'is-delayed',
      'is-fallback',
      'is-offline',
      'is-reconnecting',
    ]);
  });
});
