// The times of keeping in step, in ms (the fallback's wait in seconds).
export const PERIODS = Object.freeze({
  reconcile: { classroom: 300_000, teacher: 600_000 },
  head: { classroom: 180_000, teacher: 90_000 },
  firstRunFromStoredData: 3000,
  failureBase: 30_000,
  fallbackBase: 1500,
  fallbackMaximum: 30_000,
  fallbackWaitSeconds: 25,
  resumeAfter: 60_000,
  guardedFetch: 15_000,
});
