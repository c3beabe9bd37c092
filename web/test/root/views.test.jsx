import { act, cleanup, render, screen } from '@testing-library/react';
import { Component, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import {
  DIALOGS,
  lazyPart,
  preloadFirstScreen,
  preloadFrameParts,
  SETUP,
  SLOTS,
  VIEWS,
} from '../../src/root/views.jsx';
import { deferred } from '../support.js';

afterEach(cleanup);

class Boundary extends Component {
  constructor(props) {
    super(props);
    this.state = { error: null };
  }

  static getDerivedStateFromError(error) {
    return { error };
  }

  render() {
    return this.state.error ? <p>failed: {this.state.error.message}</p> : this.props.children;
  }
}

let mounts = 0;
function Counter({ label }) {
  const [mount] = useState(() => (mounts += 1));
  return (
    <p>
      {label} #{mount}
    </p>
  );
}

describe('lazyPart', () => {
  it('leaves the frame around it drawn while loading, then keeps one mount across renders', async () => {
    const load = deferred();
    const loader = vi.fn(() => load.promise);
    const Part = lazyPart(loader, 'Counter');
    const frame = (label) => (
      <main>
        <h1>frame</h1>
        <Part label={label} />
      </main>
    );
    const { rerender } = render(frame('a'));
    expect(screen.getByRole('heading', { name: 'frame' })).toBeTruthy();
    expect(screen.queryByText(/#/)).toBeNull();

    const before = mounts;
    await act(async () => load.resolve({ Counter }));
    expect(screen.getByText(`a #${before + 1}`)).toBeTruthy();
    // Drawn again after its load ended: the same mount, so a screen keeps its state.
    rerender(frame('b'));
    expect(screen.getByText(`b #${before + 1}`)).toBeTruthy();
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it('draws at once, without a second load, once loaded', async () => {
    const loader = vi.fn(async () => ({ Counter }));
    const Part = lazyPart(loader, 'Counter');
    await Part.preload();
    render(<Part label="ready" />);
    expect(screen.getByText(/^ready #/)).toBeTruthy();
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a failed load', () => Promise.reject(new Error('chunk missing')), 'failed: chunk missing'],
    ['a module without the component', async () => ({ Other: Counter }), 'failed: Counter is not a component'],
  ])('reports %s to the error boundary and loads again on the next draw', async (_, firstLoad, shown) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const loader = vi.fn(firstLoad);
    const Part = lazyPart(loader, 'Counter');
    const { unmount } = render(
      <Boundary>
        <Part label="again" />
      </Boundary>,
    );
    expect(await screen.findByText(shown)).toBeTruthy();
    unmount();

    loader.mockImplementation(async () => ({ Counter }));
    render(
      <Boundary>
        <Part label="again" />
      </Boundary>,
    );
    expect(await screen.findByText(/^again #/)).toBeTruthy();
    expect(loader).toHaveBeenCalledTimes(2);
  });
});

describe("the first frame's loads", () => {
  const everyPart = () => [
    // The two roles' tool centres are one part.
    ...VIEWS.filter((row) => !(row.mode === 'classroom' && row.id === 'tools')).map((row) => [
      `${row.mode}:${row.id}`,
      row.screen,
    ]),
    ...Object.entries(DIALOGS).map(([type, part]) => [`dialog:${type}`, part]),
    ['setup', SETUP.SetupWizard],
    ...Object.entries(SLOTS).map(([name, part]) => [name, part]),
  ];
  const askedBy = (load) => {
    const parts = everyPart();
    const spies = parts.map(([, part]) => vi.spyOn(part, 'preload').mockResolvedValue(null));
    load();
    return parts
      .filter((_, index) => spies[index].mock.calls.length > 0)
      .map(([name]) => name)
      .sort();
  };

  it.each([
    [{ mode: 'classroom', view: 'library', setupStep: null }, ['classroom:library']],
    [{ mode: 'teacher', view: 'teacher', setupStep: null }, ['teacher:teacher']],
    [{ mode: 'teacher', view: 'teacher', setupStep: 'teacher-auth' }, ['setup']],
  ])('the first screen for %o: that screen only', async (start, expected) => {
    expect(askedBy(() => preloadFirstScreen(start))).toEqual(expected);
    await expect(preloadFirstScreen(start)).resolves.toBeNull();
  });

  it.each([
    ['classroom', ['FavoriteToolsNav', 'IncomingCallBanner']],
    ['teacher', ['FavoriteToolsNav']],
  ])('the frame parts of the %s role', (mode, expected) => {
    expect(askedBy(() => preloadFrameParts(mode))).toEqual(expected);
  });
});

describe('the view table', () => {
  it.each([['teacher'], ['classroom']])(
    'the %s role: a label and icon for each view, one row per view, one bell target',
    (mode) => {
      const rows = VIEWS.filter((row) => row.mode === mode);
      expect(rows.filter((row) => !row.label || !row.icon || typeof row.screen?.preload !== 'function')).toEqual([]);
      expect(new Set(rows.map((row) => row.id)).size).toBe(rows.length);
      expect(rows.filter((row) => row.notifications)).toHaveLength(1);
    },
  );
});
