// Automation is opt-in at run time too: the automation build started without --automation never lets
// WebKitWebDriver in (its session request gets no answer), while its window still opens as usual.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { waitFor, windowsNamed } from './lib/host.js';
import { programProcesses, startWorld } from './lib/world.js';

test('without --automation the program starts but takes no WebDriver session', { timeout: 120_000 }, async (t) => {
  const world = await startWorld(t, 'real-automation');
  const computer = await world.computer('plain');
  await assert.rejects(
    computer.start({ args: [], sessionTimeoutMs: 10_000 }),
    /POST \/session: no answer within 10000 ms/,
  );
  assert.equal(programProcesses(computer).length, 1, 'the program runs');
  await waitFor('its window', () => windowsNamed(world.display, '^Vellora$').length === 1);
});
