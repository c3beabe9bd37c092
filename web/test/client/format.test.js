import { describe, expect, it } from 'vitest';

import { formatIsoMinute, todayText, versionLabel, versionNumber } from '../../src/client/format.js';

describe('date helpers', () => {
  it.each([
    ['2026-09-05T08:30:15.123+08:00', '2026-09-05 08:30'],
    ['2026-09-05T08:30:15Z', '2026-09-05 08:30'],
    ['2026-09-05', '2026-09-05'],
    ['', '刚刚'],
    [null, '刚刚'],
    [undefined, '刚刚'],
  ])('formatIsoMinute(%j) -> %j', (value, text) => {
    expect(formatIsoMinute(value)).toBe(text);
  });

  it('todayText gives the local date with two-digit month and day', () => {
    expect(todayText(new Date(2026, 0, 7, 23, 59))).toBe('2026-01-07');
    expect(todayText()).toMatch(/^\d{4}-\d{2}-\d{2}$/);
  });
});

describe('version helpers', () => {
  it.each([
    ['v3', 3],
    ['V12', 12],
    [4, 4],
    ['', 1],
    [null, 1],
    ['vx', 1],
    ['v0', 1],
    [0, 1],
    ['vv2', 1],
    ['2.5', 2.5],
  ])('versionNumber(%j) = %j', (value, number) => {
    expect(versionNumber(value)).toBe(number);
  });

  it.each([
    [2, 'v2'],
    ['V2', 'v2'],
    ['v2', 'v2'],
    ['', 'v1'],
    [undefined, 'v1'],
    ['beta', 'vbeta'],
  ])('versionLabel(%j) = %j', (value, label) => {
    expect(versionLabel(value)).toBe(label);
  });
});
