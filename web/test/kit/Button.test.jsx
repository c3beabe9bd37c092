import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { Button } from '../../src/kit/Button.jsx';

afterEach(cleanup);

describe('Button', () => {
  it('is a secondary button without a type of its own by default', () => {
    render(<Button>保存</Button>);
    const button = screen.getByRole('button', { name: '保存' });
    expect(button.className).toBe('btn btn-secondary');
    expect(button.hasAttribute('type')).toBe(false);
    expect(button.disabled).toBe(false);
  });

  it('takes the variant, class, type and other attributes', async () => {
    const onClick = vi.fn();
    render(
      <Button variant="primary" className="wide" type="submit" icon="plus" title="新建" onClick={onClick}>
        新建
      </Button>,
    );
    const button = screen.getByRole('button', { name: '新建' });
    expect(button.className).toBe('btn btn-primary wide');
    expect(button.getAttribute('type')).toBe('submit');
    const icon = button.querySelector('svg');
    expect(icon.getAttribute('class')).toContain('lucide-plus');
    expect(icon.getAttribute('width')).toBe('17');
    await userEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ disabled: true }, true],
    [{ loading: true }, true],
    [{ loading: false, disabled: false }, false],
  ])('with %o it is disabled: %s', (props, disabled) => {
    render(<Button {...props}>发送</Button>);
    expect(screen.getByRole('button', { name: '发送' }).disabled).toBe(disabled);
  });

  it('shows the turning spinner instead of its icon while loading, and ignores clicks', async () => {
    const onClick = vi.fn();
    render(
      <Button icon="send" loading onClick={onClick}>
        发送
      </Button>,
    );
    const button = screen.getByRole('button', { name: '发送' });
    const icons = button.querySelectorAll('svg');
    expect(icons).toHaveLength(1);
    expect(icons[0].getAttribute('class')).toContain('lucide-loader-circle');
    expect(icons[0].getAttribute('class')).toContain('btn-spinner');
    await userEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });
});
