import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { TabStrip } from '../../src/kit/TabStrip.jsx';

afterEach(cleanup);

const LABELS = { login: '登录', register: '注册', recovery: '找回账号' };
const TABS = Object.keys(LABELS);

/** A strip that keeps its own selection, telling `onSelect` of every choice. */
function Strip({ onSelect = () => {}, ...props }) {
  const [selected, setSelected] = useState('login');
  const select = (name) => {
    setSelected(name);
    onSelect(name);
  };
  return <TabStrip tabs={TABS} selected={selected} onSelect={select} label={(name) => LABELS[name]} {...props} />;
}

/** Each tab as [name, aria-selected, class attribute]. */
const tabStates = () =>
  screen
    .getAllByRole('tab')
    .map((tab) => [tab.textContent, tab.getAttribute('aria-selected'), tab.getAttribute('class')]);

describe('TabStrip', () => {
  it('draws a named tab list of buttons in order, the selected one marked', () => {
    render(<Strip className="teacher-auth-tabs" aria-label="教师账号操作" />);
    const strip = screen.getByRole('tablist', { name: '教师账号操作' });
    expect(strip.className).toBe('teacher-auth-tabs');
    expect(screen.getAllByRole('tab').every((tab) => tab.tagName === 'BUTTON' && tab.type === 'button')).toBe(true);
    // Without a class for the tabs, only the selected one has a class at all.
    expect(tabStates()).toEqual([
      ['登录', 'true', 'active'],
      ['注册', 'false', null],
      ['找回账号', 'false', null],
    ]);
  });

  it('moves the mark to a clicked tab and tells of every click, on the selected tab too', async () => {
    const user = userEvent.setup();
    const onSelect = vi.fn();
    render(<Strip className="tool-tabs" tabClassName="tool-tab" onSelect={onSelect} />);
    await user.click(screen.getByRole('tab', { name: '注册' }));
    expect(tabStates()).toEqual([
      ['登录', 'false', 'tool-tab'],
      ['注册', 'true', 'tool-tab active'],
      ['找回账号', 'false', 'tool-tab'],
    ]);
    await user.click(screen.getByRole('tab', { name: '注册' }));
    expect(onSelect.mock.calls).toEqual([['register'], ['register']]);
    expect(screen.getByRole('tablist').hasAttribute('aria-label')).toBe(false);
  });

  it('marks the selected tab with the class it is given, and draws what its label gives', () => {
    render(<Strip activeClassName="is-active" label={(name) => <span className="tab-count">{LABELS[name]}</span>} />);
    expect(tabStates()).toEqual([
      ['登录', 'true', 'is-active'],
      ['注册', 'false', null],
      ['找回账号', 'false', null],
    ]);
    expect(screen.getAllByRole('tab').map((tab) => tab.firstElementChild?.className)).toEqual([
      'tab-count',
      'tab-count',
      'tab-count',
    ]);
  });
});
