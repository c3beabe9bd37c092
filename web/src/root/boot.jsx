// The page's entry: the session runtime first, then the first render. A failed boot shows the fatal
// screen instead of a blank page.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { bootstrapRuntime } from '../client/runtime.js';
import { AppErrorBoundary } from '../frame/AppErrorBoundary.jsx';
import { FatalScreen } from '../frame/FatalScreen.jsx';
import { preloadFirstScreen } from '../frame/screens.jsx';
import { listenForSignOut } from '../tools/registry.js';
import App from './App.jsx';
import { readPageLoadValues } from './persistence.js';
import { homeView } from './startState.js';

export async function boot(container = document.getElementById('root')) {
  const root = createRoot(container);
  try {
    const pageLoad = readPageLoadValues();
    // The first screen's chunk loads while the runtime starts: the role of the last run, or the setup on
    // a first run (the start state decides; a guess that proves wrong only costs a load).
    preloadFirstScreen({
      mode: pageLoad.mode,
      view: homeView(pageLoad.mode),
      setupStep: pageLoad.mode ? null : 'mode',
    });
    // The tool registry removes a signed-out teacher's data when the sign-out asks for it.
    listenForSignOut();
    const runtime = await bootstrapRuntime({ demo: false });
    root.render(
      <StrictMode>
        <AppErrorBoundary>
          <App runtime={runtime} pageLoad={pageLoad} />
        </AppErrorBoundary>
      </StrictMode>,
    );
  } catch (error) {
    root.render(<FatalScreen error={error} />);
  }
  return root;
}
