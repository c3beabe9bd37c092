// The page's contexts over the root's state. The session and the sync status are each one value that
// changes only when one of its fields does, so a reader of either re-renders only then.
import { useMemo } from 'react';

import { AppProviders } from '../frame/context.js';

export function PageProviders({
  services,
  actions,
  workspace,
  areas,
  mode,
  view,
  setupStep,
  activeTool,
  online,
  syncing,
  lastSync,
  connection,
  doSync,
  children,
}) {
  const session = useMemo(
    () => ({ mode, view, setupStep, activeTool, online }),
    [mode, view, setupStep, activeTool, online],
  );
  const syncStatus = useMemo(
    () => ({ syncing, lastSync, connection, doSync }),
    [syncing, lastSync, connection, doSync],
  );
  return (
    <AppProviders
      services={services}
      actions={actions}
      session={session}
      workspace={workspace}
      areas={areas}
      syncStatus={syncStatus}
    >
      {children}
    </AppProviders>
  );
}
