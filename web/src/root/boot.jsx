// The page's entry: the session runtime first, then the first render. A failed boot shows the fatal
// screen instead of a blank page.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { bootstrapRuntime } from '../client/runtime.js';
import { AppErrorBoundary } from '../frame/AppErrorBoundary.jsx';
import { FatalScreen } from '../frame/FatalScreen.jsx';
import { preloadFirstScreen } from './views.jsx';
import { listenForSignOut } from '../tools/registry.js';
import App from './App.jsx';
import { readPageLoadValues } from './persistence.js';
import { homeView } from './startState.js';

export async function boot(container = document.getElementById('root')) {
  const root = createRoot(container);
  try {
    const pageLoad = readPageLoadValues();
    // The home screen of the role of the last run loads while the runtime starts (a new device's setup
    // loads when drawn: the identity decides whether it is needed).
    if (pageLoad.mode) preloadFirstScreen({ mode: pageLoad.mode, view: homeView(pageLoad.mode), setupStep: null });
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
