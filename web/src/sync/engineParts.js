// What the two realtime channels share. No React here.

/** A positive setting in ms: the given number, else the fallback for a missing or zero one. */
export function engineSetting(value, fallback) {
  const number = Number(value);
  return Math.max(1, Number.isFinite(number) && number !== 0 ? number : fallback);
}

/** Calls a listener; its failure must not stop the engine. */
export function safeCall(fn, ...args) {
  try {
    fn?.(...args);
  } catch {
    // The listener's own fault; the channel goes on.
  }
}
