import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';

import { Field } from '../../src/kit/Field.jsx';
import { PasswordInput } from '../../src/kit/PasswordInput.jsx';

afterEach(cleanup);

describe('Field', () => {
  it('labels its control, marks a required one and shows no error line without an error', () => {
    render(
      <Field label="教师号" required>
        <input />
      </Field>,
    );
    expect(screen.getByLabelText('教师号 *').tagName).toBe('INPUT');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it("shows the error line as the kit's alert inside the label, with its icon", () => {
    render(
      <Field label="姓名" error="请输入姓名。">
        <input />
      </Field>,
    );
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('请输入姓名。');
    expect(alert.querySelector('svg').getAttribute('class')).toContain('lucide-circle-alert');
    expect(alert.tagName).toBe('SPAN');
    expect(alert.className).toBe('alert field-error');
    expect(alert.closest('label').className).toBe('field');
    expect(screen.queryByText(/\*/)).toBeNull();
  });
});

describe('PasswordInput', () => {
  it('starts hidden, toggles with its own button and keeps every input prop', async () => {
    const user = userEvent.setup();
    render(
      <form>
        <PasswordInput name="secret" placeholder="密码" autoComplete="current-password" defaultValue="abc" />
      </form>,
    );
    const input = screen.getByPlaceholderText('密码');
    expect(input.type).toBe('password');
    expect(input.name).toBe('secret');
    expect(input.getAttribute('autocomplete')).toBe('current-password');

    const toggle = screen.getByRole('button', { name: '显示密码' });
    expect(toggle.getAttribute('type')).toBe('button');
    expect(toggle.querySelector('svg').getAttribute('class')).toContain('lucide-eye');
    await user.click(toggle);
    expect(input.type).toBe('text');
    expect(input.value).toBe('abc');
    const hide = screen.getByRole('button', { name: '隐藏密码' });
    expect(hide.querySelector('svg').getAttribute('class')).toContain('lucide-eye-off');
    expect(hide.querySelector('svg').getAttribute('width')).toBe('18');
    await user.click(hide);
    expect(input.type).toBe('password');
  });

  it('keeps the shown state per field', async () => {
    const user = userEvent.setup();
    render(
      <>
        <PasswordInput aria-label="一" />
        <PasswordInput aria-label="二" />
      </>,
    );
    await user.click(screen.getAllByRole('button', { name: '显示密码' })[0]);
    expect(screen.getByLabelText('一').type).toBe('text');
    expect(screen.getByLabelText('二').type).toBe('password');
  });
});
