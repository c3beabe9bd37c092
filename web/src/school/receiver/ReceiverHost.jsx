// The call receiver as a component of its own, so the classroom loads it and the teacher's page never
// does: it runs the receiver and hands its value to the root with each change.
import { useLayoutEffect } from 'react';
import { useCallReceiver } from './useCallReceiver.js';

/** inputs: what useCallReceiver takes; publish(receiver) with every new receiver value, null when gone. */
export function ReceiverHost({ publish, ...inputs }) {
  const receiver = useCallReceiver(inputs);
  useLayoutEffect(() => {
    publish(receiver);
  }, [publish, receiver]);
  useLayoutEffect(() => () => publish(null), [publish]);
  return null;
}
