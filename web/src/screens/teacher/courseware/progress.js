// An upload's progress as the drawer shows it: the browser reports it many times a second, the drawer
// draws it at most once per interval (a few times a second), so a large upload costs the page little.

export const PROGRESS_INTERVAL_MS = 250;

/**
 * `report(value)` hands progress values to `show` at most once per `intervalMs` of the clock `now`: a value
 * inside the interval waits for its end (only the latest is kept), 100 and the first value show at once, an
 * unchanged value is not shown again. `cancel()` drops a waiting value. The clock and the timer are
 * injectable.
 */
export function throttledProgress(
  show,
  {
    intervalMs = PROGRESS_INTERVAL_MS,
    now = () => Date.now(),
    schedule = (run, ms) => setTimeout(run, ms),
    unschedule = (timer) => clearTimeout(timer),
  } = {},
) {
  let shownAt = -Infinity;
  let shown = null;
  let waiting = null;
  let timer = null;
  const flush = () => {
    timer = null;
    if (waiting === null) return;
    const value = waiting;
    waiting = null;
    shownAt = now();
    if (value !== shown) {
      shown = value;
      show(value);
    }
  };
  return {
    report(value) {
      waiting = value;
      const wait = shownAt + intervalMs - now();
      if (value >= 100 || wait <= 0) {
        if (timer !== null) unschedule(timer);
        flush();
      } else if (timer === null) {
        timer = schedule(flush, wait);
      }
    },
    cancel() {
      if (timer !== null) unschedule(timer);
      timer = null;
      waiting = null;
    },
  };
}
