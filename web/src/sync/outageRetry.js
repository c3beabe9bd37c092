// A retry timer for the classroom's secondary senders (receipts, downloads the network broke off) that
// leaves probing an unreachable service to the keeping-in-step loop: when its back-off ends while requests
// made meanwhile found the service unreachable, it waits another, longer back-off instead of sending; when
// a request gets an answer again it runs at once. Without any request meanwhile (nobody probes) the
// back-off alone decides, so nothing waits for ever. No React here.

/** The client's reachability record, or null when the client keeps none. */
export function reachabilityOf(api) {
  const record = api?.reachability;
  return typeof record?.reachable === 'function' && typeof record?.onAnswered === 'function' ? record : null;
}

/**
 * reachability () → the client's record (client/transport.js createReachability) or null; delay(attempt)
 * → the back-off after `attempt` failed rounds; run() does the work; now () → ms.
 * Returns { arm(minimumMs?), cancel(), reset(), pending }: arm() does nothing while already armed;
 * minimumMs is a wait the service asked for (Retry-After), which an answer does not cut short.
 */
export function createOutageRetry({ reachability, delay, run, now = () => Date.now() }) {
  let attempt = 0;
  let timer = null;
  let mark = 0;
  let notBefore = 0;
  let unwatch = null;

  const stopWatching = () => {
    unwatch?.();
    unwatch = null;
  };

  function fire() {
    clearTimeout(timer);
    timer = null;
    stopWatching();
    run();
  }

  function arm(minimumMs = 0) {
    if (timer) return;
    const record = reachability();
    const wait = Math.max(delay(attempt), minimumMs);
    attempt += 1;
    mark = record?.outcomes() ?? 0;
    notBefore = now() + minimumMs;
    timer = setTimeout(() => {
      timer = null;
      const current = reachability();
      // Someone else's request found the service still away: that was the probe, wait once more.
      if (current && !current.reachable() && current.outcomes() > mark) arm();
      else fire();
    }, wait);
    if (!unwatch && record) {
      unwatch = record.onAnswered(() => {
        if (timer && now() >= notBefore) fire();
      });
    }
  }

  return {
    arm,
    cancel() {
      clearTimeout(timer);
      timer = null;
      stopWatching();
    },
    reset() {
      attempt = 0;
    },
    get pending() {
      return timer !== null;
    },
  };
}
