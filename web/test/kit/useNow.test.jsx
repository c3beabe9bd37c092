import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { useNow } from '../../src/kit/useNow.js';

function Clock({ interval }) {
  const now = useNow(interval);
  return <output>{now}</output>;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('useNow', () => {
  it('advances once a second by default', () => {
    const { container } = render(<Clock />);
    expect(container.textContent).toBe('1000000');
    act(() => vi.advanceTimersByTime(999));
    expect(container.textContent).toBe('1000000');
    act(() => vi.advanceTimersByTime(1));
    expect(container.textContent).toBe('1001000');
  });

  it('takes another interval and stops its timer on unmount', () => {
    const { container, unmount } = render(<Clock interval={250} />);
    act(() => vi.advanceTimersByTime(250));
    expect(container.textContent).toBe('1000250');
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
