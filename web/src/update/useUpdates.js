// The application root's update hook: one client for the life of the page, its state for the frame and
// the settings, the close-request take-over and the busy flag.
import { useCallback, useEffect, useMemo, useState } from 'react';

import { createUpdateClient, handleCloseRequest } from './client.js';
import { destroyWindow, onCloseRequested } from './shell.js';
import { UPDATE_TEXTS } from './texts.js';

// The client's members the dialog and the settings may run by name.
const ACTIONS = Object.freeze(['check', 'download', 'install', 'setPreferences']);

/** hasUpdate: a release is offered, on its way, ready, or failed while known. */
export function hasUpdateOf(state) {
  const status = state?.status;
  if (status === 'available' || status === 'downloading' || status === 'downloaded') return true;
  return status === 'error' && Boolean(state?.release);
}

/**
 * busy: whether work is under way that an update must not interrupt. create: makes the client (tests).
 * Returns {state, error, action(name, argument), canCancel, hasUpdate}.
 */
export function useUpdates(busy, { create = createUpdateClient } = {}) {
  const [client] = useState(() => create());
  const [state, setState] = useState(() => client.snapshot());
  const [error, setError] = useState('');

  useEffect(() => {
    let newer = false;
    let live = true;
    const unsubscribe = client.subscribe((next) => {
      newer = true;
      if (live) setState(next);
    });
    Promise.resolve()
      .then(() => client.getState())
      .then(
        (first) => {
          if (live && !newer) setState(first);
        },
        () => {
          if (live && !newer) {
            setState({ ...client.snapshot(), status: 'unsupported', message: UPDATE_TEXTS.stateUnreadable });
          }
        },
      );
    client.start();
    const onOnline = () => {
      try {
        client.networkRestored();
      } catch {
        // A failed re-check is only a missed chance; the regular schedule still holds.
      }
    };
    window.addEventListener('online', onOnline);
    return () => {
      live = false;
      unsubscribe();
      client.stop();
      window.removeEventListener('online', onOnline);
    };
  }, [client]);

  useEffect(() => {
    let active = true;
    let unlisten = null;
    const release = (fn) => {
      Promise.resolve()
        .then(fn)
        .catch(() => {});
    };
    onCloseRequested((event) => handleCloseRequest(client, event, destroyWindow)).then(
      (fn) => {
        if (typeof fn !== 'function') return;
        if (active) unlisten = fn;
        else release(fn);
      },
      () => {
        // Not registered: the window closes as the shell does by default.
      },
    );
    return () => {
      active = false;
      if (unlisten) release(unlisten);
      unlisten = null;
    };
  }, [client]);

  useEffect(() => {
    try {
      client.setBusy(busy);
    } catch {
      // Ignored: the flag is sent again on the next change.
    }
    return () => {
      try {
        client.setBusy(false);
      } catch {
        // As above.
      }
    };
  }, [client, busy]);

  const action = useCallback(
    async (name, argument) => {
      setError('');
      try {
        if (!ACTIONS.includes(name)) throw new Error(`unknown update action ${String(name)}`);
        return await client[name](argument);
      } catch {
        setError(name === 'setPreferences' ? UPDATE_TEXTS.preferencesNotSaved : UPDATE_TEXTS.actionFailed);
        return undefined;
      }
    },
    [client],
  );

  return useMemo(
    () => ({ state, error, action, canCancel: false, hasUpdate: hasUpdateOf(state) }),
    [state, error, action],
  );
}
