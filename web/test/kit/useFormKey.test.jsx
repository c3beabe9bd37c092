import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { useFormKey } from '../../src/kit/useFormKey.js';
import { UUID } from '../support.js';

afterEach(cleanup);

function renderKey(makeKey) {
  const handle = {};
  function Form() {
    const [current, renew] = useFormKey(makeKey);
    Object.assign(handle, { current, renew });
    return null;
  }
  const view = render(<Form />);
  return { handle, rerender: () => view.rerender(<Form />) };
}

describe('useFormKey', () => {
  it('keeps one random key across renders until renewed', () => {
    const { handle, rerender } = renderKey();
    const first = handle.current();
    expect(first).toMatch(UUID);
    rerender();
    expect(handle.current()).toBe(first);
    handle.renew();
    expect(handle.current()).toMatch(UUID);
    expect(handle.current()).not.toBe(first);
  });

  it('takes its keys from the maker given', () => {
    let made = 0;
    const { handle, rerender } = renderKey(() => `key-${(made += 1)}`);
    rerender();
    expect(handle.current()).toBe('key-1');
    handle.renew();
    expect(handle.current()).toBe('key-2');
  });
});
