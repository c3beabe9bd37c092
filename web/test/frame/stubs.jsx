// Stand-in screen tables for the frame's tests, so they do not depend on the areas' real screens.
import { useState } from 'react';

let mounts = 0;

/** A screen that shows its name, the props it was given and which mount it is. */
export function stubScreen(name) {
  function StubScreen({ app, files, syncing, onSync, receiver }) {
    const [mount] = useState(() => {
      mounts += 1;
      return mounts;
    });
    return (
      <section data-testid="screen" data-screen={name} data-mount={mount}>
        <h2>{name}</h2>
        {app ? <span data-testid="screen-app">{app.mode}</span> : null}
        {files ? <span data-testid="screen-files">{files.length}</span> : null}
        {syncing !== undefined ? <span data-testid="screen-syncing">{String(syncing)}</span> : null}
        {onSync ? <button onClick={onSync}>同步</button> : null}
        {receiver ? <span data-testid="screen-receiver">{receiver.id}</span> : null}
      </section>
    );
  }
  return StubScreen;
}

export function stubTables() {
  return {
    SCREENS: {
      teacher: {
        teacher: stubScreen('teacher'),
        students: stubScreen('students'),
        calls: stubScreen('calls'),
        settings: stubScreen('settings'),
        tools: stubScreen('teacher-tools'),
      },
      classroom: {
        library: stubScreen('library'),
        notices: stubScreen('notices'),
        downloads: stubScreen('downloads'),
        management: stubScreen('management'),
        tools: stubScreen('classroom-tools'),
      },
    },
    DIALOGS: { call: null, join: null, upload: null, versions: null, open: null, update: null },
    SETUP: { SetupWizard: stubScreen('setup') },
    SLOTS: { FavoriteToolsNav: null, IncomingCallBanner: null },
  };
}
