import { describe, expect, it, vi } from 'vitest';

import {
  checkCacheLimit,
  coursewareSizeMB,
  formatUsedSpace,
  patchClassroom,
  usedPercent,
  usedSpaceMB,
} from '../../../../src/screens/classroom/management/rules.js';

describe('coursewareSizeMB', () => {
  it.each([
    [{ sizeMB: 3.5, sizeBytes: 1 }, 3.5],
    [{ sizeBytes: 2 * 1048576 }, 2],
    [{ sizeLabel: 5000 }, 5000],
    [{ size: 10485760 }, 10],
    [{ sizeLabel: '1.5 GB' }, 1536],
    [{ sizeLabel: '12mb' }, 12],
    [{ size: '512 KB' }, 0.5],
    [{ size: '1048576 B' }, 1],
    [{ size: '约 7.5' }, 7.5],
    [{ size: '未知' }, 0],
    [{}, 0],
    [null, 0],
  ])('%j is %s MB', (item, expected) => {
    expect(coursewareSizeMB(item)).toBeCloseTo(expected, 6);
  });
});

describe('used space', () => {
  it('sums the entries and shows MB up to 1024, GB above', () => {
    const mb = 1048576;
    expect(usedSpaceMB([{ sizeBytes: 1000 * mb }, { sizeBytes: 23 * mb }])).toBe(1023);
    expect(formatUsedSpace(1023)).toBe('1023.0 MB');
    expect(formatUsedSpace(1024)).toBe('1024.0 MB');
    expect(formatUsedSpace(1025)).toBe('1.00 GB');
    expect(usedSpaceMB(undefined)).toBe(0);
  });

  it('fills the bar by the share of the limit, never above 100', () => {
    expect(usedPercent(512, 1)).toBe(50);
    expect(usedPercent(4096, 2)).toBe(100);
  });
});

describe('checkCacheLimit', () => {
  it.each([
    ['0', 0, { error: 'invalid' }],
    ['1', 0, { value: 1 }],
    ['1.5', 0, { value: 1.5 }],
    ['200', 0, { value: 200 }],
    ['201', 0, { error: 'invalid' }],
    ['', 0, { error: 'invalid' }],
    ['  ', 0, { error: 'invalid' }],
    ['abc', 0, { error: 'invalid' }],
    ['1', 1.2 * 1024, { error: 'belowUsed' }],
    ['2', 1.2 * 1024, { value: 2 }],
  ])('"%s" with %s MB used', (input, used, expected) => {
    expect(checkCacheLimit(input, used)).toEqual(expected);
  });
});

describe('patchClassroom', () => {
  it('merges into the classroom and renames only the bound class in the class list', () => {
    let classroom = { id: 'c1', name: '旧名', cacheLimit: 20 };
    let classes = [
      { id: 'c1', name: '旧名' },
      { id: 'c2', name: '别的班' },
    ];
    const app = {
      classroom,
      setClassroom: vi.fn((update) => {
        classroom = update(classroom);
      }),
      setClasses: vi.fn((update) => {
        classes = update(classes);
      }),
    };
    patchClassroom(app, { cacheLimit: 5 });
    expect(classroom).toEqual({ id: 'c1', name: '旧名', cacheLimit: 5 });
    expect(app.setClasses).not.toHaveBeenCalled();
    patchClassroom(app, { name: '新名' });
    expect(classroom.name).toBe('新名');
    expect(classes).toEqual([
      { id: 'c1', name: '新名' },
      { id: 'c2', name: '别的班' },
    ]);
  });
});
