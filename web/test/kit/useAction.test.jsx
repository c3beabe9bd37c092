import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { useAction } from '../../src/kit/useAction.js';
import { deferred } from '../support.js';

afterEach(cleanup);

// A form with one action; `handle` exposes what the hook returned at the last render.
function renderAction(action, describe) {
  const handle = {};
  function Form({ run: given, explain }) {
    const save = useAction(given, explain);
    Object.assign(handle, save);
    return (
      <>
        <output data-testid="busy">{save.busy ? 'busy' : 'idle'}</output>
        <output data-testid="error">{save.error}</output>
      </>
    );
  }
  const view = render(<Form run={action} explain={describe} />);
  const rerender = (nextAction, nextDescribe = describe) =>
    view.rerender(<Form run={nextAction} explain={nextDescribe} />);
  return { handle, rerender, unmount: view.unmount };
}

const shown = (id) => screen.getByTestId(id).textContent;

describe('useAction', () => {
  it('runs one at a time: a second run while busy returns undefined without calling the action', async () => {
    const gate = deferred();
    const action = vi.fn(() => gate.promise);
    const { handle } = renderAction(action);
    let first;
    let second;
    act(() => {
      first = handle.run('a');
      second = handle.run('b');
    });
    expect(action).toHaveBeenCalledTimes(1);
    expect(action).toHaveBeenCalledWith('a');
    expect(await second).toBeUndefined();
    expect(shown('busy')).toBe('busy');
    await act(async () => gate.resolve('saved'));
    expect(await first).toBe('saved');
    expect(shown('busy')).toBe('idle');
    let third;
    await act(async () => {
      third = await handle.run('c');
    });
    expect(action).toHaveBeenCalledTimes(2);
    expect(third).toBe('saved');
  });

  it('calls the action at once, before any await, with every argument', () => {
    const action = vi.fn(async () => {});
    const { handle } = renderAction(action);
    act(() => {
      handle.run(1, 'two', { three: 3 });
      expect(action).toHaveBeenCalledWith(1, 'two', { three: 3 });
    });
  });

  it.each([
    ['the described text', new Error('班级不存在。'), (failure) => failure.message, '班级不存在。'],
    ['nothing for a failure described as ""', { code: 'REQUEST_CANCELLED' }, () => '', ''],
    ['nothing without a describe', new Error('x'), undefined, ''],
    ['a synchronous throw too', 'native text', (failure) => `→${failure}`, '→native text'],
  ])('a failure resolves to undefined and shows %s', async (_name, failure, describe, expected) => {
    const action = vi.fn(async () => {
      throw failure;
    });
    const syncAction = () => {
      throw failure;
    };
    for (const given of [action, syncAction]) {
      const { handle, unmount } = renderAction(given, describe);
      let result = 'unset';
      await act(async () => {
        result = await handle.run();
      });
      expect(result).toBeUndefined();
      expect(shown('error')).toBe(expected);
      expect(shown('busy')).toBe('idle');
      unmount();
    }
  });

  it('the next run clears the old error; an error the action sets itself stays', async () => {
    const action = vi
      .fn()
      .mockRejectedValueOnce(new Error('第一次失败'))
      .mockImplementationOnce(async () => handle.setError('请填写班级名称'));
    const { handle } = renderAction(action, (failure) => failure.message);
    await act(async () => handle.run());
    expect(shown('error')).toBe('第一次失败');
    await act(async () => handle.run());
    expect(shown('error')).toBe('请填写班级名称');
    act(() => handle.reset());
    expect(shown('error')).toBe('');
  });

  it('runs the latest action and describe given', async () => {
    const first = vi.fn(async () => 'first');
    const second = vi.fn(async () => {
      throw new Error('second');
    });
    const { handle, rerender } = renderAction(first, () => 'old');
    rerender(second, (failure) => `new ${failure.message}`);
    await act(async () => handle.run());
    expect(first).not.toHaveBeenCalled();
    expect(shown('error')).toBe('new second');
  });

  it('keeps run and setError the same across renders', () => {
    const { handle, rerender } = renderAction(async () => {});
    const { run, setError, reset } = handle;
    rerender(async () => 1);
    expect(handle.run).toBe(run);
    expect(handle.setError).toBe(setError);
    expect(handle.reset).toBe(reset);
  });

  it('sets nothing once unmounted: the late failure is not even described', async () => {
    const gate = deferred();
    const describe = vi.fn(() => 'late');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { handle, unmount } = renderAction(() => gate.promise, describe);
    let pending;
    act(() => {
      pending = handle.run();
    });
    unmount();
    gate.reject(new Error('after'));
    expect(await pending).toBeUndefined();
    expect(describe).not.toHaveBeenCalled();
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });
});
