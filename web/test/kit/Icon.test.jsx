import { cleanup, render, waitFor } from '@testing-library/react';
import * as lucide from 'lucide-react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { Icon, ICON_REGISTRY, resolveIcon } from '../../src/kit/Icon.jsx';
import * as CORE_ICONS from '../../src/kit/iconsCore.js';
import * as MORE_ICONS from '../../src/kit/iconsMore.js';

const MORE_MODULE = '../../src/kit/iconsMore.js';

afterEach(() => {
  cleanup();
  vi.doUnmock(MORE_MODULE);
});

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

  it('loads no icon twice: the first frame’s part and the rest share no name and no icon', () => {
    expect(Object.keys(CORE_ICONS).filter((name) => Object.hasOwn(MORE_ICONS, name))).toEqual([]);
    const core = new Set(Object.values(CORE_ICONS));
    expect(Object.keys(MORE_ICONS).filter((name) => core.has(MORE_ICONS[name]))).toEqual([]);
    expect(CORE_ICONS.Circle).toBe(lucide.Circle);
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

/**
 * A copy of the icon module of its own, as the page has it at its first frame: only the core icons,
 * the rest not asked for yet. `load`, if given, stands in for loading the rest's module (the real
 * one is its argument).
 */
async function freshIcons(load) {
  vi.resetModules();
  if (load) vi.doMock(MORE_MODULE, load);
  return import('../../src/kit/Icon.jsx');
}

/** A stand-in for the rest's load that counts its calls and fails while `failing()` says so. */
function countedLoad(failing = () => false) {
  return vi.fn(async (real) => {
    if (failing()) throw new Error('the chunk could not be fetched');
    return real();
  });
}

const drawn = (container) => container.querySelector('svg');
const isPlaceholder = (svg) => svg.childElementCount === 0 && !/lucide-/.test(svg.getAttribute('class'));

describe('icons loaded after the first frame', () => {
  it.each([
    ['library-big', 'lucide-library-big'],
    ['wifi-off', 'lucide-wifi-off'],
    ['refresh-cw', 'lucide-refresh-cw'],
    ['circle', 'lucide-circle'],
  ])('%s, drawn by a first frame, draws at once', async (name, className) => {
    const { Icon: FreshIcon } = await freshIcons();
    const { container } = render(<FreshIcon name={name} />);
    expect(drawn(container).getAttribute('class')).toContain(className);
    expect(drawn(container).childElementCount).toBeGreaterThan(0);
  });

  it('draws any other icon as an empty svg of its size and class, then the icon once the rest is there', async () => {
    const icons = await freshIcons();
    expect(Object.keys(icons.ICON_REGISTRY)).toHaveLength(Object.keys(CORE_ICONS).length);
    const { container } = render(
      <>
        <icons.Icon name="history" size={16} className="mine" data-x="1" />
        <icons.Icon name="copy" />
      </>,
    );
    const [history, copy] = container.querySelectorAll('svg');
    for (const svg of [history, copy]) expect(isPlaceholder(svg), svg.outerHTML).toBe(true);
    expect(history.getAttribute('width')).toBe('16');
    expect(history.getAttribute('height')).toBe('16');
    expect(history.getAttribute('class')).toContain('mine');
    expect(history.getAttribute('aria-hidden')).toBe('true');
    expect(history.getAttribute('data-x')).toBe('1');
    expect(copy.getAttribute('width')).toBe('20');

    await waitFor(() => expect(container.querySelector('svg').getAttribute('class')).toContain('lucide-history'));
    const [shownHistory, shownCopy] = container.querySelectorAll('svg');
    expect(shownHistory.getAttribute('width')).toBe('16');
    expect(shownHistory.getAttribute('class')).toContain('mine');
    expect(shownHistory.childElementCount).toBeGreaterThan(0);
    expect(shownCopy.getAttribute('class')).toContain('lucide-copy');
    // The registry callers read is the whole one now.
    expect(Object.keys(icons.ICON_REGISTRY)).toHaveLength(115);
    expect(icons.resolveIcon('history')).toBe(lucide.History);
  });

  it('preloadIcons loads the rest before anything asks for it, so it then draws at once', async () => {
    const load = countedLoad();
    const icons = await freshIcons(load);
    expect(icons.resolveIcon('history')).not.toBe(lucide.History);
    await expect(icons.preloadIcons()).resolves.toBe(true);
    await expect(icons.preloadIcons()).resolves.toBe(true);
    expect(load).toHaveBeenCalledTimes(1);
    const { container } = render(<icons.Icon name="history" />);
    expect(drawn(container).getAttribute('class')).toContain('lucide-history');
  });

  it('draws an unknown name as the placeholder until the rest is there, and as a circle after', async () => {
    const icons = await freshIcons();
    const { container } = render(<icons.Icon name="no-such-icon" size={14} />);
    expect(isPlaceholder(drawn(container))).toBe(true);
    expect(icons.resolveIcon('no-such-icon')).not.toBe(lucide.Circle);
    await waitFor(() => expect(drawn(container).getAttribute('class')).toContain('lucide-circle'));
    expect(drawn(container).getAttribute('width')).toBe('14');
    expect(icons.resolveIcon('no-such-icon')).toBe(lucide.Circle);
  });

  it('keeps the placeholder when the load fails, and loads again at the next draw', async () => {
    let offline = true;
    const load = countedLoad(() => offline);
    const icons = await freshIcons(load);
    const { container, rerender } = render(<icons.Icon name="history" />);
    await waitFor(() => expect(load).toHaveBeenCalledTimes(1));
    // The failure is settled (a preload now fails as well) and the icon still waits, drawn empty.
    await expect(icons.preloadIcons()).resolves.toBe(false);
    await expect(icons.loadAllIcons()).rejects.toThrow();
    expect(isPlaceholder(drawn(container))).toBe(true);

    offline = false;
    const attempts = load.mock.calls.length;
    rerender(<icons.Icon name="history" />);
    await waitFor(() => expect(drawn(container).getAttribute('class')).toContain('lucide-history'));
    expect(load).toHaveBeenCalledTimes(attempts + 1);
  });
});
