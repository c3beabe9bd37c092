import { describe, expect, it } from 'vitest';

import { keepAppliedReceipts } from '../../src/sync/schoolMerge.js';
import { pageCall } from '../fixtures.js';

const base = pageCall('call-1', { audioStatus: 'pending' });
const school = (call) => ({ schema: 1, rosters: {}, calls: [call] });

describe('keepAppliedReceipts: the audio state of a sync answer against the one held here', () => {
  it.each([
    // This page's own state while its receipt waits: newer than anything the service has.
    [
      '"speaking" while its result is still to come',
      { audioStatus: 'speaking', audioUnsent: true },
      'pending',
      'speaking',
    ],
    ['"spoken" whose receipt waits for the service', { audioStatus: 'spoken', audioUnsent: true }, 'pending', 'spoken'],
    [
      '"failed" whose receipt waits, over an older final state',
      { audioStatus: 'failed', audioError: '播报已停止。', audioUnsent: true },
      'muted',
      'failed',
    ],
    // A state this page holds that nothing waits for any more: the service's wins.
    ['"speaking" left over once nothing waits for it', { audioStatus: 'speaking' }, 'pending', 'pending'],
    ['"starting" left over once nothing waits for it', { audioStatus: 'starting' }, 'pending', 'pending'],
    // A receipt the service answered, newer than an answer that predates it.
    ['"spoken" applied from the receipt\'s answer', { audioStatus: 'spoken', spokenAt: 5000 }, 'pending', 'spoken'],
    ["the service's newer final state", { audioStatus: 'pending' }, 'spoken', 'spoken'],
  ])('%s: held %o, answered %s → %s', (_, held, answered, expected) => {
    const next = keepAppliedReceipts(school({ ...base, audioStatus: answered }), school({ ...base, ...held }));
    expect(next.calls[0].audioStatus).toBe(expected);
    expect(next.calls[0].audioUnsent === true).toBe(held.audioUnsent === true && expected === held.audioStatus);
  });
});
