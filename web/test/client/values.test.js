import { describe, expect, it } from 'vitest';

import { failureText, isPlainObject, list, text } from '../../src/client/values.js';

describe('values', () => {
  const items = [1, 2];
  it.each([
    [items, items],
    [[], []],
    [null, []],
    [undefined, []],
    [{ length: 2 }, []],
    ['ab', []],
  ])('list(%j)', (value, expected) => {
    expect(list(value)).toEqual(expected);
  });

  it('list gives the array itself, not a copy', () => {
    expect(list(items)).toBe(items);
  });

  it.each([
    [null, ''],
    [undefined, ''],
    ['', ''],
    [' a ', ' a '],
    [0, '0'],
    [false, 'false'],
    [12.5, '12.5'],
    // What a service sends where a text belongs never reaches String(): an object's own toString may
    // throw, or make "[object Object]".
    [{ a: 1 }, ''],
    [{ toString: 'x', valueOf: 'y' }, ''],
    [Object.create(null), ''],
    [['a'], ''],
    [Number.NaN, ''],
  ])('text(%j) → %j', (value, expected) => {
    expect(text(value)).toBe(expected);
  });

  it.each([
    [{}, true],
    [{ a: 1 }, true],
    [Object.create(null), true],
    [[], false],
    [null, false],
    [undefined, false],
    ['x', false],
    [3, false],
  ])('isPlainObject(%j) → %j', (value, expected) => {
    expect(isPlainObject(value)).toBe(expected);
  });

  it.each([
    ['native text', 'native text'],
    [new Error('page failure'), 'page failure'],
    [null, ''],
    [undefined, ''],
    [42, '42'],
  ])('failureText(%j) → %j', (failure, expected) => {
    expect(failureText(failure)).toBe(expected);
  });
});
