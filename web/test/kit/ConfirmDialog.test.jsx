import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { failureMessage } from '../../src/client/errors.js';
import { ConfirmDialog } from '../../src/kit/ConfirmDialog.jsx';
import { deferred } from '../support.js';

afterEach(cleanup);

function renderDialog(props = {}) {
  const onClose = vi.fn();
  const onConfirm = vi.fn(async () => {});
  render(
    <ConfirmDialog
      title="退出班级"
      text="退出后不再接收该班级的课件。"
      confirmLabel="确认退出"
      onClose={onClose}
      onConfirm={onConfirm}
      {...props}
    />,
  );
  return { onClose, onConfirm: props.onConfirm ?? onConfirm };
}

describe('ConfirmDialog', () => {
  it('shows the title, the text and a danger confirm by default, primary when asked', () => {
    renderDialog();
    expect(screen.getByRole('dialog', { name: '退出班级' })).toBeTruthy();
    expect(screen.getByText('退出后不再接收该班级的课件。')).toBeTruthy();
    expect(screen.getByRole('button', { name: '确认退出' }).className).toContain('btn-danger');
    cleanup();
    renderDialog({ danger: false });
    expect(screen.getByRole('button', { name: '确认退出' }).className).toContain('btn-primary');
  });

  it('"取消" closes; a successful confirm does not close the dialog itself', async () => {
    const user = userEvent.setup();
    const { onClose, onConfirm } = renderDialog();
    await user.click(screen.getByRole('button', { name: '确认退出' }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '取消' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('is not confirmed twice while it runs, and keeps its ways out', async () => {
    const user = userEvent.setup();
    const gate = deferred();
    const onConfirm = vi.fn(() => gate.promise);
    const { onClose } = renderDialog({ onConfirm });
    await user.click(screen.getByRole('button', { name: '确认退出' }));
    const confirm = screen.getByRole('button', { name: '确认退出' });
    expect(confirm.disabled).toBe(true);
    confirm.click();
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: '取消' }).disabled).toBe(false);
    expect(screen.getByRole('button', { name: '关闭' })).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
    gate.resolve();
    await waitFor(() => expect(screen.getByRole('button', { name: '确认退出' }).disabled).toBe(false));
    await user.keyboard('{Escape}');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['its message', new Error('班级不存在。'), '班级不存在。'],
    ['the fallback text when it has none', new Error(''), '操作未完成，请稍后重试。'],
    ['the fallback text for a bare rejection', undefined, '操作未完成，请稍后重试。'],
  ])('a failure stays in the dialog with %s', async (_name, failure, shown) => {
    const user = userEvent.setup();
    const onConfirm = vi.fn(() => Promise.reject(failure));
    const { onClose } = renderDialog({ onConfirm });
    await user.click(screen.getByRole('button', { name: '确认退出' }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe(shown);
    expect(alert.className).toBe('alert');
    expect(alert.querySelector('svg').getAttribute('class')).toContain('lucide-circle-alert');
    expect(alert.querySelector('svg').getAttribute('width')).toBe('17');
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: '确认退出' }).disabled).toBe(false);
  });

  it('shows nothing for a cancelled request, and clears an old error on the next try', async () => {
    const user = userEvent.setup();
    const onConfirm = vi
      .fn()
      .mockRejectedValueOnce(new Error('班级不存在。'))
      .mockRejectedValueOnce(Object.assign(new Error('操作已取消。'), { code: 'REQUEST_CANCELLED' }));
    renderDialog({ onConfirm });
    await user.click(screen.getByRole('button', { name: '确认退出' }));
    expect((await screen.findByRole('alert')).textContent).toBe('班级不存在。');
    await user.click(screen.getByRole('button', { name: '确认退出' }));
    await waitFor(() => expect(onConfirm).toHaveBeenCalledTimes(2));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });

  it("a describeFailure given decides the line: the client's failure text, say", async () => {
    const user = userEvent.setup();
    const onConfirm = vi.fn().mockRejectedValue('NATIVE_REFUSED');
    renderDialog({ onConfirm, describeFailure: (failure) => `→ ${failureMessage(failure, '兜底')}` });
    await user.click(screen.getByRole('button', { name: '确认退出' }));
    expect((await screen.findByRole('alert')).textContent).toBe('→ NATIVE_REFUSED');
  });
});
