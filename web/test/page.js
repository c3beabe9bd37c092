// The whole page booted as main.jsx boots it, for the tests that start the page: every page booted here
// is stopped when the test ends (test/setup.js), its root unmounted and its boot settled, so none of its
// clocks, polls or listeners outlives the test that started it.
import { act } from '@testing-library/react';

const pages = new Set();

function newContainer() {
  const element = document.createElement('div');
  element.id = 'root';
  document.body.append(element);
  return element;
}

/**
 * Boots the page into `container` (a new #root in the body by default) with the page's modules as they
 * are now (a test that reset its modules gets fresh ones). Resolves once the boot has begun, with the
 * container and `started`, the boot's own promise of the root; the page is stopped when the test ends.
 */
export async function bootPage({ container = newContainer() } = {}) {
  const { boot } = await import('../src/root/boot.jsx');
  const controller = new AbortController();
  const started = boot(container, { signal: controller.signal });
  pages.add({ controller, started });
  return { container, started };
}

/** Stops every page booted since the last call and waits for their boots to settle. */
export async function stopPages() {
  const stopping = [...pages];
  pages.clear();
  for (const { controller } of stopping) act(() => controller.abort());
  await Promise.all(stopping.map(({ started }) => started));
}
