import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { failureMessage } from '../../src/client/errors.js';
import { TypedConfirmDialog } from '../../src/kit/TypedConfirmDialog.jsx';

afterEach(cleanup);

function setup(props = {}) {
  const onClose = vi.fn();
  const onConfirm = vi.fn(async () => {});
  render(
    <TypedConfirmDialog
      title="清空本班学生名单？"
      description="说明"
      onClose={onClose}
      onConfirm={onConfirm}
      {...props}
    />,
  );
  return { onClose, onConfirm, user: userEvent.setup({ delay: null }) };
}

describe('TypedConfirmDialog', () => {
  it('without a text to type: confirm runs onConfirm then onClose', async () => {
    const { onClose, onConfirm, user } = setup({ confirmLabel: '确认停用' });
    expect(screen.queryByRole('textbox')).toBeNull();
    await user.click(screen.getByRole('button', { name: '确认停用' }));
    expect(onConfirm).toHaveBeenCalledOnce();
    expect(onClose).toHaveBeenCalledOnce();
    expect(onConfirm.mock.invocationCallOrder[0]).toBeLessThan(onClose.mock.invocationCallOrder[0]);
  });

  it.each([
    ['a different text', '高一1班', true],
    ['surrounding blanks are not trimmed', ' 高一（1）班 ', true],
    ['the exact text', '高一（1）班', false],
  ])('the confirm button with %s', async (_, typed, disabled) => {
    const { user } = setup({ confirmText: '高一（1）班' });
    const input = screen.getByLabelText('输入“高一（1）班”确认');
    expect(input).toHaveProperty('placeholder', '高一（1）班');
    expect(screen.getByRole('button', { name: '确认' })).toHaveProperty('disabled', true);
    await user.type(input, typed);
    expect(screen.getByRole('button', { name: '确认' })).toHaveProperty('disabled', disabled);
  });

  it('a failure stays in the dialog as an alert; not confirmed twice while running; a retry works', async () => {
    let finish;
    const onConfirm = vi
      .fn()
      .mockImplementationOnce(
        () =>
          new Promise((_, reject) => (finish = () => reject(new Error('名单已由其他教师更新，请重新载入后核对。')))),
      )
      .mockResolvedValueOnce(undefined);
    const { onClose, user } = setup({ onConfirm });
    await user.click(screen.getByRole('button', { name: '确认' }));
    expect(screen.getByRole('button', { name: '确认' })).toHaveProperty('disabled', true);
    screen.getByRole('button', { name: '确认' }).click();
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
    finish();
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', '名单已由其他教师更新，请重新载入后核对。');
    expect(onClose).not.toHaveBeenCalled();
    await user.click(screen.getByRole('button', { name: '确认' }));
    expect(onClose).toHaveBeenCalledOnce();
  });

  it.each([
    ['a string rejection shows itself', 'NATIVE_FAILED', 'NATIVE_FAILED'],
    ['a failure without a message shows the fallback', new Error(''), '操作失败，请重试。'],
  ])('%s', async (_name, failure, shown) => {
    const { onClose, user } = setup({ onConfirm: vi.fn().mockRejectedValue(failure) });
    await user.click(screen.getByRole('button', { name: '确认' }));
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ['by default', undefined],
    ["with the client's failure text", (failure) => failureMessage(failure, '操作失败，请重试。')],
  ])('a cancellation is not shown %s', async (_name, describeFailure) => {
    const onConfirm = vi.fn(async () => {
      throw Object.assign(new Error('操作已取消。'), { code: 'REQUEST_CANCELLED' });
    });
    const { onClose, user } = setup({ onConfirm, describeFailure });
    await user.click(screen.getByRole('button', { name: '确认' }));
    await waitFor(() => expect(screen.getByRole('button', { name: '确认' }).disabled).toBe(false));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });
});
