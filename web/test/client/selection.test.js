import { describe, expect, it } from 'vitest';

import { isOwnCourseware, shownClass } from '../../src/client/selection.js';

describe('shownClass', () => {
  const classes = [{ id: 'c1' }, { id: 'c2' }];
  it('the active class, else the first', () => {
    expect(shownClass(classes, 'c2').id).toBe('c2');
    expect(shownClass(classes, 'gone').id).toBe('c1');
    expect(shownClass([], '')).toBe(null);
  });
});

describe('isOwnCourseware', () => {
  const profile = { id: 't1', name: '王老师' };
  it.each([
    ['the owner id matches', { ownerId: 't1', teacher: '别人' }, true],
    ['another owner id, even with the same name', { ownerId: 't2', teacher: '王老师' }, false],
    ['no owner id and the same teacher name', { ownerId: '', teacher: '王老师' }, true],
    ['no owner id and another name', { teacher: '李老师' }, false],
    ['nothing', undefined, false],
  ])('%s -> %j', (_name, item, own) => {
    expect(isOwnCourseware(item, profile)).toBe(own);
  });
});
