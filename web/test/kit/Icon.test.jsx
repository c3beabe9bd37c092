import { cleanup, render } from '@testing-library/react';
import * as lucide from 'lucide-react';
import { afterEach, describe, expect, it } from 'vitest';
import { Icon, ICON_REGISTRY, resolveIcon } from '../../src/kit/Icon.jsx';

afterEach(cleanup);

describe('ICON_REGISTRY', () => {
  it('holds 115 names for 114 icons, every one a real lucide-react component', () => {
    const names = Object.keys(ICON_REGISTRY);
    expect(names).toHaveLength(115);
    expect(new Set(Object.values(ICON_REGISTRY)).size).toBe(114);
    const exported = new Set(Object.values(lucide));
    for (const name of names) {
      const component = ICON_REGISTRY[name];
      expect(component, name).toBeTruthy();
      expect(exported.has(component), name).toBe(true);
      // lucide icons are forwardRef components.
      expect(component.$$typeof, name).toBe(Symbol.for('react.forward_ref'));
    }
    const { container } = render(<Icon name="LibraryBig" />);
    expect(container.querySelector('svg')).not.toBeNull();
    expect(ICON_REGISTRY.HistoryIcon).toBe(ICON_REGISTRY.History);
  });
});

describe('icon look-up', () => {
  it.each([
    ['History', lucide.History],
    ['history', lucide.History],
    ['circle-check', lucide.CircleCheck],
    ['clock-3', lucide.Clock3],
    ['settings-2', lucide.Settings2],
    ['user_round plus', lucide.UserRoundPlus],
    ['LayoutDashboard', lucide.LayoutDashboard],
    ['no-such-icon', lucide.Circle],
    ['', lucide.Circle],
    [undefined, lucide.Circle],
    ['constructor', lucide.Circle],
    ['__proto__', lucide.Circle],
  ])('%s draws the expected icon', (name, expected) => {
    expect(resolveIcon(name)).toBe(expected);
  });

  it('draws with stroke 1.7, hidden from assistive technology, size 20 by default, passing other attributes', () => {
    const { container } = render(<Icon name="bell" className="mine" data-x="1" />);
    const svg = container.querySelector('svg');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.getAttribute('stroke-width')).toBe('1.7');
    expect(svg.getAttribute('width')).toBe('20');
    expect(svg.getAttribute('class')).toContain('mine');
    expect(svg.getAttribute('data-x')).toBe('1');
  });

  it('draws a circle without a name', () => {
    const { container } = render(<Icon size={14} />);
    expect(container.querySelector('svg').getAttribute('class')).toContain('lucide-circle');
    expect(container.querySelector('svg').getAttribute('width')).toBe('14');
  });
});
