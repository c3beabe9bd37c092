import { describe, expect, it } from 'vitest';

import {
  createPickerState,
  drawStudents,
  eligibleStudents,
  randomIndex,
  rejectionLimit,
  startNewRound,
  updatePickerSettings,
} from '../../src/tools/picker.js';

// A source that hands out the given 32-bit values in turn and records how many were asked for.
function scripted(values) {
  const source = (array) => {
    if (source.calls >= values.length) throw new Error('source exhausted');
    array[0] = values[source.calls];
    source.calls += 1;
    return array;
  };
  source.calls = 0;
  return source;
}

const MAX = 2 ** 32 - 1;
const students = (n) =>
  Array.from({ length: n }, (_, i) => ({
    id: `s${i + 1}`,
    name: `学生${i + 1}`,
    number: i === 0 ? '' : String(i + 1),
    active: true,
  }));

describe('randomIndex', () => {
  it.each([0, 2 ** 32 + 1, 2.5, -1, Number.NaN, '3'])('refuses the range %j', (n) => {
    expect(() => randomIndex(n, scripted([0]))).toThrow('随机抽取范围不正确。');
  });

  it.each([
    // n, limit, the lowest value drawn again
    [1, 2 ** 32, null],
    [2 ** 32, 2 ** 32, null],
    [3, 4294967295, 4294967295],
    [10, 4294967290, 4294967290],
  ])('n = %d: the limit is %d', (n, limit, firstRejected) => {
    expect(rejectionLimit(n)).toBe(limit);
    // The value just under the limit is accepted at once.
    const below = scripted([limit - 1]);
    expect(randomIndex(n, below)).toBe((limit - 1) % n);
    expect(below.calls).toBe(1);
    if (firstRejected === null) {
      const top = scripted([MAX]);
      expect(randomIndex(n, top)).toBe(MAX % n);
      expect(top.calls).toBe(1);
    } else {
      // Every value from the limit up is drawn again; the next acceptable one is used.
      for (let value = firstRejected; value <= MAX; value += 1) {
        const source = scripted([value, 7]);
        expect(randomIndex(n, source)).toBe(7 % n);
        expect(source.calls).toBe(2);
      }
    }
  });

  it('n = 10 redraws exactly the six highest values', () => {
    const rejected = [];
    for (let value = MAX - 10; value <= MAX; value += 1) {
      const source = scripted([value, 0]);
      randomIndex(10, source);
      if (source.calls === 2) rejected.push(value);
    }
    expect(rejected).toEqual([4294967290, 4294967291, 4294967292, 4294967293, 4294967294, 4294967295]);
  });

  it('randomIndex(1) is always 0 and the real source stays in range', () => {
    expect(randomIndex(1, scripted([MAX]))).toBe(0);
    for (let i = 0; i < 50; i += 1) {
      const index = randomIndex(7);
      expect(Number.isInteger(index) && index >= 0 && index < 7).toBe(true);
    }
  });

  it('gives up with the draw failure on a source that never leaves the rejected block', () => {
    expect(() => randomIndex(3, (array) => array.fill(MAX))).toThrow('随机选择失败，请重试。');
  });
});

describe('eligibleStudents', () => {
  it('keeps active, not excluded and (with noRepeat) not used students in roster order', () => {
    const roster = [...students(4), { id: 's5', name: '停用', active: false }];
    const state = { ...createPickerState(), excluded: ['s2'], used: ['s3'] };
    expect(eligibleStudents(roster, state).map((s) => s.id)).toEqual(['s1', 's4']);
    expect(eligibleStudents(roster, { ...state, noRepeat: false }).map((s) => s.id)).toEqual(['s1', 's3', 's4']);
  });
});

describe('updatePickerSettings', () => {
  const state = { ...createPickerState(), revision: 4 };
  it.each([
    ['a stale revision', 3, { count: 2 }, '抽取设置已在其他窗口更新，请按最新状态重试。'],
    ['last in the patch', 4, { last: null }, '不能直接改写抽取结果或历史。'],
    ['history in the patch', 4, { history: [] }, '不能直接改写抽取结果或历史。'],
    ['count 11', 4, { count: 11 }, '每次可抽取 1 至 10 人。'],
    ['count 0', 4, { count: 0 }, '每次可抽取 1 至 10 人。'],
    ['count 2.5', 4, { count: 2.5 }, '每次可抽取 1 至 10 人。'],
    ['noRepeat as text', 4, { noRepeat: 'true' }, '抽取设置格式不正确。'],
    ['voice as number', 4, { voice: 1 }, '抽取设置格式不正确。'],
    ['excluded with a number', 4, { excluded: ['s1', 2] }, '抽取设置格式不正确。'],
  ])('refuses %s', (_name, revision, patch, message) => {
    expect(() => updatePickerSettings(state, revision, patch)).toThrow(message);
  });

  it('merges the patch, removes duplicate exclusions and raises the revision', () => {
    const next = updatePickerSettings(state, 4, { count: 10, voice: true, excluded: ['s2', 's1', 's2'] });
    expect(next).toEqual({ ...state, revision: 5, count: 10, voice: true, excluded: ['s2', 's1'] });
  });
});

describe('drawStudents', () => {
  const at = (...indexes) => {
    const queue = [...indexes];
    return () => queue.shift();
  };

  it('draws count students without naming one twice and records the draw', () => {
    const state = { ...createPickerState(), count: 3, revision: 2 };
    const next = drawStudents(state, students(3), 2, at(2, 0, 0), 1000, 'draw-1');
    expect(next.last).toEqual({
      id: 'draw-1',
      at: 1000,
      round: 1,
      students: [
        { id: 's3', name: '学生3', number: '3' },
        { id: 's1', name: '学生1', number: '' },
        { id: 's2', name: '学生2', number: '2' },
      ],
    });
    expect(next.used).toEqual(['s3', 's1', 's2']);
    expect(next.history).toEqual([next.last]);
    expect(next.revision).toBe(3);
    expect(eligibleStudents(students(3), next)).toEqual([]);
  });

  it('with the real source names each of 3 students exactly once', () => {
    const next = drawStudents({ ...createPickerState(), count: 3 }, students(3), 0);
    expect(next.last.students.map((s) => s.id).sort()).toEqual(['s1', 's2', 's3']);
  });

  it.each([
    ['a stale revision', { revision: 1 }, students(3), 0, at(0), '抽取进度已在其他窗口更新，请重新抽取。'],
    [
      'a pool smaller than count',
      { count: 3, used: ['s1'] },
      students(3),
      0,
      at(0, 0, 0),
      '本轮还可抽取 2 人，请减少抽取人数或开始新一轮。',
    ],
    [
      'an empty pool',
      { used: ['s1', 's2'] },
      students(2),
      0,
      at(0),
      '本轮已无可抽取学生，请检查临时排除或开始新一轮。',
    ],
    ['an index out of range', {}, students(2), 0, at(2), '随机选择失败，请重试。'],
    ['an index that is not an integer', {}, students(2), 0, at(0.5), '随机选择失败，请重试。'],
  ])('refuses %s', (_name, overrides, roster, revision, index, message) => {
    expect(() => drawStudents({ ...createPickerState(), ...overrides }, roster, revision, index)).toThrow(message);
  });

  it('adds to used also with noRepeat off, without duplicates', () => {
    const state = { ...createPickerState(), noRepeat: false, used: ['s1'] };
    expect(drawStudents(state, students(2), 0, at(0)).used).toEqual(['s1']);
    expect(drawStudents(state, students(2), 0, at(1)).used).toEqual(['s1', 's2']);
  });

  it('keeps the newest 30 draws', () => {
    let state = { ...createPickerState(), noRepeat: false };
    for (let i = 0; i < 31; i += 1) state = drawStudents(state, students(1), state.revision, at(0), i, `d${i}`);
    expect(state.history).toHaveLength(30);
    expect(state.history[0].id).toBe('d30');
    expect(state.history.at(-1).id).toBe('d1');
  });
});

describe('startNewRound', () => {
  it('empties used, excluded and last, keeps settings and history, raises round and revision', () => {
    const state = {
      ...createPickerState(),
      revision: 6,
      count: 2,
      noRepeat: false,
      voice: true,
      excluded: ['s1'],
      used: ['s2'],
      history: [{ id: 'd' }],
      last: { id: 'd' },
    };
    expect(startNewRound(state, 6)).toEqual({ ...state, revision: 7, round: 2, excluded: [], used: [], last: null });
  });

  it('refuses a stale revision', () => {
    expect(() => startNewRound(createPickerState(), 1)).toThrow('本轮进度已变化，请关闭确认窗口后重试。');
  });
});
