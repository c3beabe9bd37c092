import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { SubjectSelect } from '../../src/subjects/SubjectSelect.jsx';
import { deferred } from '../support.js';

afterEach(cleanup);

const groups = (select) =>
  [...select.children].map((child) =>
    child.tagName === 'OPTGROUP'
      ? [child.label, [...child.children].map((option) => option.value)]
      : ['', [child.value]],
  );

function Picker({ initial = '', subjects, onChange = () => {}, ...props }) {
  const [value, setValue] = useState(initial);
  return (
    <form onSubmit={props.onSubmit}>
      <SubjectSelect
        value={value}
        onChange={(next) => {
          onChange(next);
          setValue(next);
        }}
        subjects={subjects}
        {...props}
      />
    </form>
  );
}

describe('SubjectSelect', () => {
  it.each([
    [
      'no value: the prompt and the built-ins',
      '',
      [],
      [
        ['', ['']],
        ['内置学科', ['语文', '数学', '外语']],
      ],
    ],
    [
      'a custom value',
      '物理',
      ['物理', '化学'],
      [
        ['内置学科', ['语文', '数学', '外语']],
        ['自建学科', ['物理', '化学']],
      ],
    ],
    [
      'a value in neither list',
      '美术',
      ['物理'],
      [
        ['内置学科', ['语文', '数学', '外语']],
        ['自建学科', ['物理']],
        ['当前学科', ['美术']],
      ],
    ],
  ])('groups its options for %s', (_name, value, custom, expected) => {
    render(<SubjectSelect value={value} onChange={() => {}} subjects={{ custom, create: vi.fn() }} required />);
    const select = screen.getByLabelText('任教学科 *');
    expect(groups(select)).toEqual(expected);
    expect(select.value).toBe(value);
  });

  it('choosing an option calls onChange with the subject', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Picker subjects={{ custom: [], create: vi.fn() }} onChange={onChange} label="学科" />);
    await user.selectOptions(screen.getByLabelText('学科'), '外语');
    expect(onChange).toHaveBeenCalledWith('外语');
    expect(screen.queryByRole('option', { name: '请选择学科' })).toBeNull();
  });

  // A frame may come before the drop-down is drawn enabled again after the creation (a busy machine): the
  // frame that focuses it is the one after.
  it.each([
    ['', () => {}],
    [
      ', also when frames come at once',
      () => vi.spyOn(globalThis, 'requestAnimationFrame').mockImplementation((callback) => callback(0) ?? 0),
    ],
  ])(
    'creates a subject, selects it, closes the creator and focuses the drop-down on the next frame%s',
    async (_, frames) => {
      frames();
      const user = userEvent.setup();
      const create = vi.fn(async (name) => name.trim());
      const onChange = vi.fn();
      render(<Picker subjects={{ custom: [], create }} onChange={onChange} />);

      const open = screen.getByRole('button', { name: '新建学科' });
      expect(open.title).toBe('新建学科');
      await user.click(open);
      const input = screen.getByRole('textbox', { name: '新学科名称' });
      expect(document.activeElement).toBe(input);
      // At most 30 characters, however many UTF-16 units they take.
      fireEvent.change(input, { target: { value: '𠀀'.repeat(31) } });
      expect(input.value).toBe('𠀀'.repeat(30));
      fireEvent.change(input, { target: { value: '' } });
      expect(input.placeholder).toBe('输入学科名称');
      expect(screen.getByRole('button', { name: '新建学科' }).disabled).toBe(true);

      await user.type(input, ' 生物 {Enter}');
      expect(create).toHaveBeenCalledWith(' 生物 ');
      await waitFor(() => expect(screen.queryByRole('textbox', { name: '新学科名称' })).toBeNull());
      expect(onChange).toHaveBeenCalledWith('生物');
      const select = screen.getByLabelText('任教学科');
      expect(select.value).toBe('生物');
      await waitFor(() => expect(document.activeElement).toBe(select));
    },
  );

  it('Enter while an input method is composing does not submit, nor the surrounding form', async () => {
    const create = vi.fn(async (name) => name);
    const onSubmit = vi.fn((event) => event.preventDefault());
    render(<Picker subjects={{ custom: [], create }} onSubmit={onSubmit} />);
    fireEvent.click(screen.getByRole('button', { name: '新建学科' }));
    const input = screen.getByRole('textbox', { name: '新学科名称' });
    fireEvent.change(input, { target: { value: 'shengwu' } });
    fireEvent.keyDown(input, { key: 'Enter', isComposing: true });
    fireEvent.keyDown(input, { key: 'Enter', keyCode: 229 });
    expect(create).not.toHaveBeenCalled();
    await act(async () => {
      fireEvent.keyDown(input, { key: 'Enter' });
    });
    expect(create).toHaveBeenCalledTimes(1);
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('a failure shows the message under the input and focuses it; one creation at a time', async () => {
    const user = userEvent.setup();
    const gate = deferred();
    const create = vi.fn(() => gate.promise);
    render(<Picker subjects={{ custom: [], create }} />);
    await user.click(screen.getByRole('button', { name: '新建学科' }));
    await user.type(screen.getByRole('textbox', { name: '新学科名称' }), '数学');
    await user.click(screen.getByRole('button', { name: '创建并选用' }));

    const submit = screen.getByRole('button', { name: '创建并选用' });
    expect(submit.getAttribute('aria-busy')).toBe('true');
    expect(screen.getByRole('button', { name: '取消' }).disabled).toBe(true);
    expect(screen.getByLabelText('任教学科').disabled).toBe(true);
    await user.click(submit);
    expect(create).toHaveBeenCalledTimes(1);

    await act(async () => gate.reject(new Error('该学科已存在，请直接选择。')));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe('该学科已存在，请直接选择。');
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: '新学科名称' }));
    expect(screen.getByLabelText('任教学科').disabled).toBe(false);
  });

  it('"取消" closes and clears the creator and focuses the drop-down', async () => {
    const user = userEvent.setup();
    render(<Picker subjects={{ custom: [], create: vi.fn() }} />);
    await user.click(screen.getByRole('button', { name: '新建学科' }));
    await user.type(screen.getByRole('textbox', { name: '新学科名称' }), '音乐');
    await user.click(screen.getByRole('button', { name: '取消' }));
    expect(screen.queryByRole('textbox', { name: '新学科名称' })).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText('任教学科')));
    await user.click(screen.getByRole('button', { name: '新建学科' }));
    expect(screen.getByRole('textbox', { name: '新学科名称' }).value).toBe('');
  });

  it('disabled: nothing can be chosen, opened or created', async () => {
    const create = vi.fn();
    const { rerender } = render(<SubjectSelect value="数学" onChange={() => {}} subjects={{ custom: [], create }} />);
    fireEvent.click(screen.getByRole('button', { name: '新建学科' }));
    rerender(<SubjectSelect value="数学" onChange={() => {}} subjects={{ custom: [], create }} disabled />);
    const creator = screen.getByRole('textbox', { name: '新学科名称' }).parentElement;
    expect(screen.getByLabelText('任教学科').disabled).toBe(true);
    expect(screen.getByRole('button', { name: '新建学科' }).disabled).toBe(true);
    expect(within(creator).getByRole('button', { name: '创建并选用' }).disabled).toBe(true);
    expect(within(creator).getByRole('button', { name: '取消' }).disabled).toBe(true);
    fireEvent.keyDown(screen.getByRole('textbox', { name: '新学科名称' }), { key: 'Enter' });
    expect(create).not.toHaveBeenCalled();
  });
});
