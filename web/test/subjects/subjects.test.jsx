// Custom subjects: reading the stored list, the rules for adding one, and the hook's re-reads. Web Locks
// are a stand-in here (one exclusive queue per name); the real browser's locks are tested end to end.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { BUILT_IN_SUBJECTS, createSubject, parseCustomSubjects, subjectsKey } from '../../src/subjects/subjects.js';
import { useSubjects } from '../../src/subjects/useSubjects.js';

const KEY = 'vq-subjects-v1:t-1';
const UNREADABLE = '自建学科无法读取，请保留本机数据并联系软件维护者。';

function installLocks() {
  const queues = new Map();
  const requested = [];
  const locks = {
    request(name, options, callback) {
      requested.push({ name, mode: options.mode });
      const previous = queues.get(name) ?? Promise.resolve();
      const result = previous.then(() => callback({ name, mode: options.mode }));
      queues.set(
        name,
        result.catch(() => {}),
      );
      return result;
    },
  };
  Object.defineProperty(navigator, 'locks', { value: locks, configurable: true });
  return requested;
}

let requested;
beforeEach(() => {
  requested = installLocks();
});
afterEach(() => {
  delete navigator.locks;
});

const stored = () => JSON.parse(localStorage.getItem(KEY));

describe('the stored list', () => {
  it('keys it by the teacher id, encoded, or "local"', () => {
    expect(subjectsKey('t-1')).toBe(KEY);
    expect(subjectsKey('a/b c')).toBe('vq-subjects-v1:a%2Fb%20c');
    expect(subjectsKey('')).toBe('vq-subjects-v1:local');
    expect(subjectsKey(undefined)).toBe('vq-subjects-v1:local');
    expect(BUILT_IN_SUBJECTS).toEqual(['语文', '数学', '外语']);
  });

  it.each([
    [null, []],
    ['', []],
    ['[]', []],
    ['["物理","物理","语文","化学"]', ['物理', '化学']],
  ])('%j reads as %j', (text, list) => {
    expect(parseCustomSubjects(text)).toEqual(list);
  });

  it.each(['{"a":1}', 'not json', '"物理"', '["物理", 3]', '["物理", "  "]', 'null'])('%j cannot be read', (text) => {
    expect(() => parseCustomSubjects(text)).toThrow(UNREADABLE);
  });
});

describe('createSubject', () => {
  it.each([
    ['full-width letters and digits', 'ＡＢＣ１', 'ABC1'],
    ['blanks around and inside', '  a   b ', 'a b'],
    ['an ideographic space and a tab', '生物\u3000\t实验', '生物 实验'],
    ['exactly 30 characters', 'x'.repeat(30), 'x'.repeat(30)],
    ['30 characters outside the BMP (each counts once)', '𠀀'.repeat(30), '𠀀'.repeat(30)],
  ])('stores %s in normalised form', async (_name, input, name) => {
    await expect(createSubject(KEY, input)).resolves.toBe(name);
    expect(stored()).toEqual([name]);
    expect(requested).toEqual([{ name: `vellora-subjects:${KEY}`, mode: 'exclusive' }]);
  });

  it.each([
    ['an empty name', '   ', '请输入学科名称。'],
    ['31 characters', 'x'.repeat(31), '学科名称不能超过 30 个字。'],
    ['31 characters outside the BMP', '𠀀'.repeat(31), '学科名称不能超过 30 个字。'],
    ['"全部学科"', ' 全部学科 ', '请填写具体学科名称。'],
    ['a built-in subject', '数学', '该学科已存在，请直接选择。'],
  ])('refuses %s', async (_name, input, message) => {
    localStorage.setItem(KEY, '["Physics"]');
    await expect(createSubject(KEY, input)).rejects.toThrow(message);
    expect(localStorage.getItem(KEY)).toBe('["Physics"]');
  });

  it('refuses a case or width variant of a stored subject', async () => {
    localStorage.setItem(KEY, '[" Ｐｈｙｓｉｃｓ "]');
    await expect(createSubject(KEY, 'physics')).rejects.toThrow('该学科已存在，请直接选择。');
  });

  it('writes the list as read plus the new name, dropping stored duplicates and built-ins', async () => {
    localStorage.setItem(KEY, '["物理","语文","物理"]');
    await createSubject(KEY, '化学');
    expect(stored()).toEqual(['物理', '化学']);
  });

  it('announces the add on this page with its key', async () => {
    const heard = vi.fn();
    window.addEventListener('vellora-subjects-changed', heard);
    await createSubject(KEY, '化学');
    window.removeEventListener('vellora-subjects-changed', heard);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(heard.mock.calls[0][0].detail).toBe(KEY);
  });

  it('leaves an unreadable stored value untouched', async () => {
    localStorage.setItem(KEY, '{"物理":true}');
    await expect(createSubject(KEY, '化学')).rejects.toThrow('自建学科无法读取，本次未保存。');
    expect(localStorage.getItem(KEY)).toBe('{"物理":true}');
  });

  it('reports a failed write and announces nothing', async () => {
    const heard = vi.fn();
    window.addEventListener('vellora-subjects-changed', heard);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    await expect(createSubject(KEY, '化学')).rejects.toThrow('本机存储不可用，学科未保存，请重试。');
    window.removeEventListener('vellora-subjects-changed', heard);
    expect(heard).not.toHaveBeenCalled();
  });

  it('needs Web Locks', async () => {
    delete navigator.locks;
    await expect(createSubject(KEY, '化学')).rejects.toThrow('请用新版 Edge 或 Chrome 打开本机预览。');
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it('two adds at once both land: each reads the list afresh under the lock', async () => {
    const [a, b] = await Promise.all([createSubject(KEY, '化学'), createSubject(KEY, '地理')]);
    expect([a, b]).toEqual(['化学', '地理']);
    expect(stored()).toEqual(['化学', '地理']);
  });
});

describe('useSubjects', () => {
  it('reads the teacher\u2019s list and re-reads on the add event, a storage event for its key, or a clear', async () => {
    localStorage.setItem(KEY, '["物理"]');
    const { result } = renderHook(() => useSubjects('t-1'));
    expect(result.current.custom).toEqual(['物理']);

    await act(() => result.current.create('化学'));
    expect(result.current.custom).toEqual(['物理', '化学']);

    act(() => {
      localStorage.setItem(KEY, '["历史"]');
      window.dispatchEvent(new StorageEvent('storage', { key: KEY, newValue: '["历史"]' }));
    });
    expect(result.current.custom).toEqual(['历史']);

    act(() => {
      localStorage.clear();
      window.dispatchEvent(new StorageEvent('storage', { key: null }));
    });
    expect(result.current.custom).toEqual([]);
  });

  it('reads the other teacher\u2019s list when the key changes, and shows nothing for an unreadable one', () => {
    localStorage.setItem(KEY, '["物理"]');
    localStorage.setItem(subjectsKey('t-2'), '{"broken":1}');
    const { result, rerender } = renderHook(({ id }) => useSubjects(id), { initialProps: { id: 't-1' } });
    expect(result.current.custom).toEqual(['物理']);
    rerender({ id: 't-2' });
    expect(result.current.custom).toEqual([]);
    expect(localStorage.getItem(subjectsKey('t-2'))).toBe('{"broken":1}');
  });

  it('creates under its own key', async () => {
    const { result } = renderHook(() => useSubjects(''));
    await act(() => result.current.create('音乐'));
    expect(JSON.parse(localStorage.getItem('vq-subjects-v1:local'))).toEqual(['音乐']);
  });
});
