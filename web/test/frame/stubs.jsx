// Stand-in screen tables for the frame's tests, so they do not depend on the areas' real screens.
import { useState } from 'react';
import { vi } from 'vitest';

import { useSession } from '../../src/frame/context.js';

let mounts = 0;

/** A screen that shows its name, the role it reads from the session and which mount it is. */
export function stubScreen(name) {
  function StubScreen() {
    const { mode } = useSession();
    const [mount] = useState(() => {
      mounts += 1;
      return mounts;
    });
    return (
      <section data-testid="screen" data-screen={name} data-mount={mount}>
        <h2>{name}</h2>
        <span data-testid="screen-mode">{mode}</span>
      </section>
    );
  }
  return StubScreen;
}

/**
 * The views module with stand-ins: the real view table's rows (labels, icons, class rules) with a stub
 * screen each, named by its view ("teacher-tools"/"classroom-tools" for the two tool centres), and empty
 * dialog and slot tables; the frame's own dialogs are the real ones, loaded, so they draw at once.
 */
export async function stubTables() {
  const actual = await vi.importActual('../../src/root/views.jsx');
  await Promise.all(Object.values(actual.FRAME_DIALOGS).map((part) => part.preload()));
  const rows = actual.VIEWS.map((row) => ({
    ...row,
    screen: stubScreen(row.id === 'tools' ? `${row.mode}-tools` : row.id),
  }));
  return {
    ...actual,
    VIEWS: rows,
    ...actual.viewTable(rows),
    DIALOGS: { call: null, join: null, upload: null, versions: null, open: null, update: null },
    SETUP: { SetupWizard: stubScreen('setup') },
    SLOTS: { FavoriteToolsNav: null, IncomingCallBanner: null },
  };
}
