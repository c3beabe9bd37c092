// No test may reach the network: fetch and XMLHttpRequest fail unless a test replaces them through
// src/client/http.js, and the bridge fails unless a test installs a fake.
import { afterEach, beforeEach } from 'vitest';
import { installBridge } from '../src/client/bridge.js';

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

afterEach(() => {
  installBridge(null);
});
