// The page's entry. A configured device draws its frame at once from what the last run stored (the role's
// home screen with its items), and only after that first frame loads the session runtime, keeping in step
// and the other areas and starts the runtime; the root's frame then takes its place. A new device (or the
// setup's address) waits for the runtime: its identity decides what to show. A failed boot shows the fatal
// screen instead of a blank page. A page given a stop signal ends when it is aborted: its root unmounted, its
// listener removed, and nothing more drawn by the boot still under way.
import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';

import { AppErrorBoundary } from '../frame/AppErrorBoundary.jsx';
import { FatalScreen } from '../frame/FatalScreen.jsx';
import { preloadIcons } from '../kit/Icon.jsx';
import { readMountValues, readPageLoadValues } from './persistence.js';
import { StartingFrame } from './StartingFrame.jsx';
import { homeView, storedStartState } from './startState.js';
import { preloadFirstScreen, preloadFrameParts } from './views.jsx';

// Resolves once the frame drawn before has been painted: after the next animation frame's turn, or after a
// short while when no animation frame comes (a page not shown gets none, and must start all the same).
const PAINT_WAIT_MS = 100;
function afterPaint() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, PAINT_WAIT_MS);
    globalThis.requestAnimationFrame?.(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
}

// The runtime, the root and the tools' sign-out listener: the page's parts beyond its first frame.
function loadPage() {
  return Promise.all([import('../client/runtime.js'), import('./App.jsx'), import('../tools/registry.js')]);
}

function framed(element) {
  return (
    <StrictMode>
      <AppErrorBoundary>{element}</AppErrorBoundary>
    </StrictMode>
  );
}

const STOPPED = Symbol('stopped');

export async function boot(container = document.getElementById('root'), { signal } = {}) {
  const root = createRoot(container);
  let stopListening = () => {};
  // Resolves when the page is stopped (never without a signal); the page ends at the abort itself.
  const stopped = new Promise((resolve) => {
    const stop = () => {
      stopListening();
      root.unmount();
      resolve(STOPPED);
    };
    if (signal?.aborted) stop();
    else signal?.addEventListener('abort', stop, { once: true });
  });
  const running = () => !signal?.aborted;
  try {
    const pageLoad = readPageLoadValues();
    const search = typeof window === 'undefined' ? '' : window.location.search;
    // Read once: the frame drawn from them and the root both start from these values.
    const mounted = readMountValues();
    const stored = storedStartState({ search, pageLoad, mounted });
    if (stored) {
      // The home screen's own chunk is there before the frame is drawn, so the first frame is whole.
      await preloadFirstScreen({ mode: stored.mode, view: stored.view, setupStep: null }).catch(() => {});
      if (!running()) return root;
      flushSync(() => root.render(framed(<StartingFrame start={stored} />)));
      await Promise.race([afterPaint(), stopped]);
      if (!running()) return root;
    } else if (pageLoad.mode) {
      // The home screen of the role of the last run loads while the runtime starts (a new device's setup
      // loads when drawn: the identity decides whether it is needed).
      preloadFirstScreen({ mode: pageLoad.mode, view: homeView(pageLoad.mode), setupStep: null }).catch(() => {});
    }
    if (pageLoad.mode) preloadFrameParts(pageLoad.mode);
    // The icons the first frame does not draw.
    preloadIcons();
    const [{ bootstrapRuntime }, { default: App }, { listenForSignOut }] = await loadPage();
    if (!running()) return root;
    // The tool registry removes a signed-out teacher's data when the sign-out asks for it.
    stopListening = listenForSignOut();
    // The identity comes from the native side, which may never answer a page being stopped.
    const runtime = await Promise.race([bootstrapRuntime({ demo: false }), stopped]);
    if (!running()) return root;
    root.render(framed(<App runtime={runtime} pageLoad={pageLoad} mounted={mounted} />));
  } catch (error) {
    if (running()) root.render(<FatalScreen error={error} />);
  }
  return root;
}
