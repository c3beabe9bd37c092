// The state of keeping in step as a small external store: online, the realtime channel, the health of
// the last syncs, whether realtime is degraded and the fallback poll answers, the time of the last sync,
// and whether a manual sync runs. The refresh machinery writes it through named writers only; the root
// and the top bar read its snapshot (frozen, the same object until a field changes).
import { CHIP, SYNC_TEXT } from './texts.js';

const browserOnline = () => globalThis.navigator?.onLine !== false;

/** `fromStoredData`: the page started from stored data, so the syncs are delayed until one answers. */
export function createSyncStatus({ fromStoredData = false, online = browserOnline() } = {}) {
  let snapshot = Object.freeze({
    online,
    realtime: 'connecting',
    syncHealth: fromStoredData ? 'delayed' : 'ok',
    degraded: fromStoredData,
    fallbackActive: false,
    lastSync: SYNC_TEXT.justNow,
    syncing: false,
  });
  const listeners = new Set();

  const writer = (field) => (value) => {
    if (Object.is(snapshot[field], value)) return;
    snapshot = Object.freeze({ ...snapshot, [field]: value });
    for (const listener of [...listeners]) listener();
  };

  return Object.freeze({
    getSnapshot: () => snapshot,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setOnline: writer('online'),
    setRealtime: writer('realtime'),
    setSyncHealth: writer('syncHealth'),
    setDegraded: writer('degraded'),
    setFallbackActive: writer('fallbackActive'),
    setLastSync: writer('lastSync'),
    setSyncing: writer('syncing'),
  });
}

/** The connection indicator of the top bar for a `ConnectionState`. */
export function connectionChip(state = {}) {
  if (!state.online) return { ...CHIP.offline };
  if (state.fallbackActive) return { ...CHIP.fallback };
  if (state.realtime === 'connected') return { ...(state.syncHealth === 'delayed' ? CHIP.delayed : CHIP.connected) };
  if (state.realtime === 'connecting') return { ...CHIP.connecting };
  return { ...CHIP.reconnecting };
}
