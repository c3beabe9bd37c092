// No test may reach the network: fetch and XMLHttpRequest fail unless a test replaces them through
// src/client/http.js, and the bridge fails unless a test installs a fake.
import { configure } from '@testing-library/dom';
import { cleanup } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, vi } from 'vitest';

import { installBridge } from '../src/client/bridge.js';
import { loadAllIcons } from '../src/kit/Icon.jsx';
import { stopPages } from './page.js';
import { WAIT } from './support.js';

// findBy… and waitFor poll until their deadline, so a long one costs a passing test nothing; on a loaded
// machine a render or a file read can take well over the default second.
configure({ asyncUtilTimeout: WAIT.timeout });

// Screens and tools draw their icons at once: the part of the icon registry loaded after the first frame
// is there before any test (test/kit/Icon*.test.jsx take fresh copies to see it load).
beforeAll(() => loadAllIcons());

class OfflineXMLHttpRequest {
  constructor() {
    throw new Error('XMLHttpRequest is not available in tests; replace http.createXhr');
  }
}

beforeEach(() => {
  globalThis.fetch = () => Promise.reject(new Error('fetch is not available in tests; replace http.fetch'));
  globalThis.XMLHttpRequest = OfflineXMLHttpRequest;
  installBridge(null);
  if (typeof window === 'undefined') return;
  delete window.__vellora;
  localStorage.clear();
});

// What a test started ends with it, whether or not its file remembers: the pages it booted, what Testing
// Library rendered, and fake timers. These hooks run after the file's own.
afterEach(async () => {
  await stopPages();
  cleanup();
  vi.useRealTimers();
  installBridge(null);
});
