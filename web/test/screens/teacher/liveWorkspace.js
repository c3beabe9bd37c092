// Workspace setters for screen tests that write the rendered workspace store, as the root's do, so a
// screen shows its own changes. Each is a vi.fn() the test can still inspect.
import { vi } from 'vitest';

const SETTERS = ['setClassroom', 'setClasses', 'setActiveClassId', 'setFiles', 'setCacheEntries', 'setProfile'];

/** `{ setters, attach(store) }`: pass `setters` as app overrides, then attach the helper's `workspace`. */
export function liveWorkspace() {
  let store = null;
  const setters = Object.fromEntries(
    SETTERS.map((name) => [
      name,
      vi.fn((next) => {
        if (!store) throw new Error(`${name} before the workspace was attached`);
        store[name](next);
      }),
    ]),
  );
  return {
    setters,
    attach(workspace) {
      store = workspace;
    },
  };
}
