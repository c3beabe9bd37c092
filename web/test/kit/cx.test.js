import { describe, expect, it } from 'vitest';

import { cx } from '../../src/kit/cx.js';

describe('cx', () => {
  it.each([
    [['btn', 'btn-primary'], 'btn btn-primary'],
    [['btn', false, null, undefined, '', 'wide'], 'btn wide'],
    [['btn', 0, 1, true, {}], 'btn'],
    [[], ''],
  ])('cx(%j) → %j', (parts, expected) => {
    expect(cx(...parts)).toBe(expected);
  });
});
