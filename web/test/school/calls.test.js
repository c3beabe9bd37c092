import { describe, expect, it } from 'vitest';

import { callAudio, callStatus, defaultCallText, isCallActive } from '../../src/school/calls.js';

const NOW = 1_700_000_000_000;
const call = (fields = {}) => ({
  id: 'c1',
  students: [],
  expiresAt: NOW + 60_000,
  cancelledAt: null,
  arrivedAt: null,
  deliveredAt: null,
  displayedAt: null,
  ackAt: null,
  dismissedAt: null,
  spokenAt: null,
  audioStatus: 'not_requested',
  ...fields,
});

describe('isCallActive', () => {
  it.each([
    ['fresh', {}, true],
    ['expiring exactly now', { expiresAt: NOW }, false],
    ['cancelled', { cancelledAt: NOW - 1 }, false],
    ['arrived', { arrivedAt: NOW - 1 }, false],
    ['acknowledged stays active', { ackAt: NOW - 1 }, true],
  ])('%s', (_, fields, active) => {
    expect(isCallActive(call(fields), NOW)).toBe(active);
  });
});

describe('callStatus: the first rule that holds wins', () => {
  const all = {
    deliveredAt: 1,
    displayedAt: 2,
    spokenAt: 3,
    ackAt: 4,
    arrivedAt: 5,
    cancelledAt: 6,
    expiresAt: NOW - 1,
  };
  it.each([
    ['cancelled over everything', all, 'cancelled', '已撤销', 'circle-slash', 'muted'],
    ['arrived', { ...all, cancelledAt: null }, 'arrived', '学生已到达', 'user-round-check', 'good'],
    [
      'acknowledged ranks before expired',
      { ...all, cancelledAt: null, arrivedAt: null },
      'acknowledged',
      '教室已确认',
      'circle-check',
      'good',
    ],
    ['expired', { spokenAt: 3, expiresAt: NOW }, 'expired', '已过期', 'timer-off', 'muted'],
    ['spoken', { deliveredAt: 1, displayedAt: 2, spokenAt: 3 }, 'spoken', '语音已播报', 'volume-2', 'good'],
    ['displayed', { deliveredAt: 1, displayedAt: 2 }, 'displayed', '教室已显示', 'monitor-check', 'good'],
    ['received', { deliveredAt: 1 }, 'received', '教室已接收', 'inbox', 'waiting'],
    ['pending', {}, 'pending', '等待送达', 'clock-3', 'waiting'],
  ])('%s', (_, fields, key, text, icon, tone) => {
    expect(callStatus(call(fields), NOW)).toEqual({ key, text, icon, tone });
  });
});

describe('callAudio', () => {
  it.each([
    ['pending', {}, '等待播报', 'message-square'],
    ['starting', {}, '准备播报', 'message-square'],
    ['speaking', {}, '正在播报', 'message-square'],
    ['spoken', {}, '播报完成', 'volume-2'],
    ['muted', {}, '教室已静音', 'volume-x'],
    ['failed', {}, '语音未完成，可手动重播', 'message-square'],
    ['not_requested', {}, '仅文字通告', 'message-square'],
    ['something-else', {}, '仅文字通告', 'message-square'],
    ['pending', { expiresAt: NOW }, '未完成播报', 'message-square'],
    ['failed', { ackAt: NOW - 1 }, '未完成播报', 'message-square'],
    ['speaking', { cancelledAt: NOW - 1 }, '未完成播报', 'message-square'],
    ['spoken', { expiresAt: NOW }, '播报完成', 'volume-2'],
    ['muted', { ackAt: NOW - 1 }, '教室已静音', 'volume-x'],
  ])('%s %j', (audioStatus, fields, text, icon) => {
    expect(callAudio(call({ audioStatus, ...fields }), NOW)).toEqual({ text, icon });
  });
});

describe('defaultCallText', () => {
  const students = [
    { name: '张三', number: '01' },
    { name: '李四', number: '' },
  ];
  it.each([
    ['with a location', '  二楼办公室 ', '请张三（01号）、李四同学到二楼办公室找王老师。'],
    ['without', '', '请张三（01号）、李四同学到王老师处报到。'],
    ['blanks only', '   ', '请张三（01号）、李四同学到王老师处报到。'],
  ])('%s', (_, location, text) => {
    expect(defaultCallText(students, '王老师', location)).toBe(text);
  });
});
