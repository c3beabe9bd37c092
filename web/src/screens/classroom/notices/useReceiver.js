// The call receiver store of the page's areas, read by the banner and the notices: its snapshot
// { id, activeCall, speechEnabled, speaking } and the store itself for its actions.
import { useSyncExternalStore } from 'react';

import { useAreas } from '../../../frame/context.js';

const NONE = Object.freeze({ id: '', activeCall: null, speechEnabled: false, speaking: false });
const noSubscription = () => () => {};

/** { receiver (the store, or null before it runs), view (its snapshot) }. */
export function useReceiver() {
  const { receiver } = useAreas();
  const subscribe = receiver ? receiver.subscribe : noSubscription;
  const read = () => (receiver ? receiver.getSnapshot() : NONE);
  const view = useSyncExternalStore(subscribe, read, read);
  return { receiver, view };
}
