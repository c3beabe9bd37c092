// The locked store's wait for a lagging copy of web storage, with two stand-in windows sharing one lock
// queue and one journal; the real browser case is in the end-to-end tests.
import { describe, expect, it } from 'vitest';

import { withLockedStore } from '../../src/client/lockedStore.js';

const KEY = 'vq-test-store';

function sharedLocks() {
  let queue = Promise.resolve();
  return {
    request(_name, _options, run) {
      const result = queue.then(() => run());
      queue = result.catch(() => {});
      return result;
    },
  };
}

function memoryJournal() {
  const texts = new Map();
  return {
    texts,
    read: async (key) => (texts.has(key) ? { text: texts.get(key) } : undefined),
    write: async (key, text) => {
      texts.set(key, text);
    },
  };
}

// One window's copy of web storage: another window's write reaches it only when delivered.
function lagging(initial = null) {
  let text = initial;
  const target = new EventTarget();
  return {
    storage: {
      getItem: () => text,
      setItem: (_key, value) => {
        text = String(value);
      },
    },
    target,
    deliver(value) {
      text = value;
      target.dispatchEvent(new Event('storage'));
    },
  };
}

describe('withLockedStore', () => {
  it('waits until its copy shows the last holder\u2019s write before the change reads it', async () => {
    const locks = sharedLocks();
    const journal = memoryJournal();
    const first = lagging();
    const second = lagging();
    const options = (window) => ({ locks, journal, storage: window.storage, target: window.target });

    await withLockedStore('lock', KEY, () => first.storage.setItem(KEY, '["甲"]'), options(first));
    setTimeout(() => second.deliver('["甲"]'), 30);
    const seen = await withLockedStore(
      'lock',
      KEY,
      () => {
        const read = second.storage.getItem(KEY);
        second.storage.setItem(KEY, JSON.stringify([...JSON.parse(read ?? '[]'), '乙']));
        return read;
      },
      { ...options(second), catchUpMs: 60_000 },
    );

    expect(seen).toBe('["甲"]');
    expect(journal.texts.get(KEY)).toBe('["甲","乙"]');
  });

  it('goes on with its own copy once the limit passes (a change made outside the lock)', async () => {
    const journal = memoryJournal();
    journal.texts.set(KEY, 'before the sign-out');
    const window = lagging(null);
    const seen = await withLockedStore('lock', KEY, () => window.storage.getItem(KEY), {
      locks: sharedLocks(),
      journal,
      storage: window.storage,
      target: window.target,
      catchUpMs: 20,
    });
    expect(seen).toBeNull();
  });

  it('passes a failing change on and notes the text left under the key', async () => {
    const journal = memoryJournal();
    const window = lagging('kept');
    const run = withLockedStore(
      'lock',
      KEY,
      () => {
        throw new Error('本机存储空间不足，本次操作未保存。');
      },
      { locks: sharedLocks(), journal, storage: window.storage, target: window.target },
    );
    await expect(run).rejects.toThrow('本机存储空间不足，本次操作未保存。');
    expect(journal.texts.get(KEY)).toBe('kept');
  });
});
