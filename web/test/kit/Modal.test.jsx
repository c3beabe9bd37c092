import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { Modal } from '../../src/kit/Modal.jsx';

afterEach(cleanup);

function overlayOf(dialog) {
  return dialog.parentElement;
}

describe('Modal', () => {
  it('shows title, subtitle, body, footer and a close button only with onClose', async () => {
    const onClose = vi.fn();
    const { rerender } = render(
      <Modal title="加入班级" subtitle="输入班级号" onClose={onClose} footer={<button>确定</button>}>
        <p>正文</p>
      </Modal>,
    );
    const dialog = screen.getByRole('dialog', { name: '加入班级' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(screen.getByRole('heading', { level: 2, name: '加入班级' })).toBeTruthy();
    expect(screen.getByText('输入班级号')).toBeTruthy();
    expect(screen.getByText('正文')).toBeTruthy();
    expect(dialog.querySelector('footer')).not.toBeNull();
    expect(dialog.classList.contains('modal-wide')).toBe(false);
    await userEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(onClose).toHaveBeenCalledTimes(1);

    rerender(
      <Modal title="说明" wide>
        <p>正文</p>
      </Modal>,
    );
    const plain = screen.getByRole('dialog', { name: '说明' });
    expect(screen.queryByRole('button', { name: '关闭' })).toBeNull();
    expect(plain.querySelector('footer')).toBeNull();
    expect(plain.classList.contains('modal-wide')).toBe(true);
  });

  it('focuses itself on open and gives the focus back when it goes away', () => {
    function Host({ open }) {
      return (
        <>
          <button>打开</button>
          {open ? (
            <Modal title="对话框">
              <input aria-label="内容" />
            </Modal>
          ) : null}
        </>
      );
    }
    const { rerender } = render(<Host open={false} />);
    const opener = screen.getByRole('button', { name: '打开' });
    opener.focus();
    rerender(<Host open />);
    expect(document.activeElement).toBe(screen.getByRole('dialog'));
    rerender(<Host open={false} />);
    expect(document.activeElement).toBe(opener);
  });

  describe('focus trap', () => {
    function setup() {
      const user = userEvent.setup();
      render(
        <>
          <button>外面</button>
          <Modal title="表单" onClose={() => {}}>
            <input aria-label="姓名" />
            <button disabled>不可用</button>
            <a href="#x">链接</a>
            <span tabIndex={0}>可聚焦</span>
            <input type="hidden" name="token" />
            <button>提交</button>
          </Modal>
        </>,
      );
      return user;
    }

    it('cycles forward from the last control to the first', async () => {
      const user = setup();
      await user.tab();
      expect(document.activeElement).toBe(screen.getByRole('button', { name: '关闭' }));
      screen.getByRole('button', { name: '提交' }).focus();
      await user.tab();
      expect(document.activeElement).toBe(screen.getByRole('button', { name: '关闭' }));
    });

    it('moves to the last control on Shift+Tab right after opening and from the first control', async () => {
      const user = setup();
      expect(document.activeElement).toBe(screen.getByRole('dialog'));
      await user.tab({ shift: true });
      expect(document.activeElement).toBe(screen.getByRole('button', { name: '提交' }));
      screen.getByRole('button', { name: '关闭' }).focus();
      await user.tab({ shift: true });
      expect(document.activeElement).toBe(screen.getByRole('button', { name: '提交' }));
    });

    it('lets Tab move normally between inner controls, skipping disabled ones', async () => {
      const user = setup();
      screen.getByLabelText('姓名').focus();
      await user.tab();
      expect(document.activeElement).toBe(screen.getByRole('link', { name: '链接' }));
      await user.tab({ shift: true });
      expect(document.activeElement).toBe(screen.getByLabelText('姓名'));
    });

    it('keeps the focus where it is when the dialog has no controls', async () => {
      const user = userEvent.setup();
      render(
        <>
          <button>外面</button>
          <Modal title="提示">
            <p>没有控件</p>
          </Modal>
        </>,
      );
      const dialog = screen.getByRole('dialog');
      expect(document.activeElement).toBe(dialog);
      await user.tab();
      expect(document.activeElement).toBe(dialog);
      await user.tab({ shift: true });
      expect(document.activeElement).toBe(dialog);
    });
  });

  describe('Escape', () => {
    it('closes only the inner dialog; outer handlers never see it', async () => {
      const user = userEvent.setup();
      const outerClose = vi.fn();
      const innerClose = vi.fn();
      const windowKeys = vi.fn();
      window.addEventListener('keydown', windowKeys);
      try {
        render(
          <div onKeyDown={(event) => windowKeys(event.key)}>
            <Modal title="外层" onClose={outerClose}>
              <Modal title="内层" onClose={innerClose}>
                <input aria-label="内层输入" />
              </Modal>
            </Modal>
          </div>,
        );
        screen.getByLabelText('内层输入').focus();
        await user.keyboard('{Escape}');
        expect(innerClose).toHaveBeenCalledTimes(1);
        expect(outerClose).not.toHaveBeenCalled();
        expect(windowKeys).not.toHaveBeenCalled();
      } finally {
        window.removeEventListener('keydown', windowKeys);
      }
    });

    it.each([
      ['Escape closes the topmost dialog only', '{Escape}', [0, 1]],
      ['Tab goes back into the topmost dialog', '{Tab}', [0, 0]],
    ])('with the focus dropped to the body (its control was disabled): %s', async (_, key, closes) => {
      const user = userEvent.setup();
      const outerClose = vi.fn();
      const innerClose = vi.fn();
      render(
        <Modal title="外层" onClose={outerClose}>
          <Modal title="内层" onClose={innerClose}>
            <button type="button">保存</button>
          </Modal>
        </Modal>,
      );
      document.activeElement.blur();
      expect(document.activeElement).toBe(document.body);
      await user.keyboard(key);
      expect([outerClose.mock.calls.length, innerClose.mock.calls.length]).toEqual(closes);
      if (key === '{Tab}')
        expect(screen.getByRole('dialog', { name: '内层' }).contains(document.activeElement)).toBe(true);
    });

    it('calls the latest close function and does nothing without one', async () => {
      const user = userEvent.setup();
      const first = vi.fn();
      const second = vi.fn();
      const { rerender } = render(<Modal title="对话框" onClose={first} />);
      rerender(<Modal title="对话框" onClose={second} />);
      await user.keyboard('{Escape}');
      expect(first).not.toHaveBeenCalled();
      expect(second).toHaveBeenCalledTimes(1);
      rerender(<Modal title="对话框" />);
      await user.keyboard('{Escape}');
      expect(second).toHaveBeenCalledTimes(1);
    });
  });

  describe('overlay', () => {
    it('closes on a press on the overlay itself', async () => {
      const user = userEvent.setup();
      const onClose = vi.fn();
      render(
        <Modal title="对话框" onClose={onClose}>
          <p>正文</p>
        </Modal>,
      );
      await user.pointer({ keys: '[MouseLeft]', target: overlayOf(screen.getByRole('dialog')) });
      expect(onClose).toHaveBeenCalledTimes(1);
    });

    it('stays open for a press inside, also when the release is on the overlay', async () => {
      const user = userEvent.setup();
      const onClose = vi.fn();
      render(
        <Modal title="对话框" onClose={onClose}>
          <p>正文</p>
        </Modal>,
      );
      const dialog = screen.getByRole('dialog');
      await user.pointer({ keys: '[MouseLeft]', target: screen.getByText('正文') });
      await user.pointer([
        { keys: '[MouseLeft>]', target: screen.getByText('正文') },
        { target: overlayOf(dialog) },
        { keys: '[/MouseLeft]', target: overlayOf(dialog) },
      ]);
      expect(onClose).not.toHaveBeenCalled();
    });
  });

  it('keeps a parent-controlled dialog open across re-renders', async () => {
    const user = userEvent.setup();
    function Host() {
      const [count, setCount] = useState(0);
      return (
        <Modal title="计数" onClose={() => {}}>
          <button onClick={() => setCount(count + 1)}>加一</button>
          <output>{count}</output>
        </Modal>
      );
    }
    render(<Host />);
    await user.click(screen.getByRole('button', { name: '加一' }));
    expect(screen.getByText('1')).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '加一' }));
  });
});
