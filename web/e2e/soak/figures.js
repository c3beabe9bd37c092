// What the soak reads from the service's request log: whose request each one is, and how many a computer
// sent during outages and while idle.

/** The requests a computer sent: the classroom's carry its device token (the log keeps the token's prefix). */
export function classroomRequests(log, devicePrefix) {
  const mark = `Bearer ${devicePrefix.slice(0, 4)}`;
  return log.filter((r) => String(r.headers?.authorization ?? '').startsWith(mark));
}

/**
 * The teacher program's requests: neither the classroom's nor the soak's own teacher requests (which carry
 * an x-soak header).
 */
export function teacherProgramRequests(log, devicePrefix) {
  const mark = `Bearer ${devicePrefix.slice(0, 4)}`;
  return log.filter((r) => !r.headers?.['x-soak'] && !String(r.headers?.authorization ?? '').startsWith(mark));
}

/** Merged periods [{from, to}] of a list of windows. */
export function mergePeriods(windows) {
  const sorted = windows
    .filter((w) => w.to > w.from)
    .map((w) => ({ from: w.from, to: w.to }))
    .sort((a, b) => a.from - b.from);
  const merged = [];
  for (const w of sorted) {
    const last = merged[merged.length - 1];
    if (last && w.from <= last.to) last.to = Math.max(last.to, w.to);
    else merged.push({ ...w });
  }
  return merged;
}

const inside = (t, periods) => periods.some((p) => t >= p.from && t <= p.to);

/**
 * Attempts (times in ms) during the outage periods: their number, the outage minutes, the average a
 * minute, and the most in any 60 s that ends at an attempt.
 */
export function outageRates(attempts, periods) {
  const during = attempts.filter((t) => inside(t, periods)).sort((a, b) => a - b);
  const minutes = periods.reduce((total, p) => total + (p.to - p.from), 0) / 60_000;
  let peak = 0;
  for (let i = 0, j = 0; i < during.length; i += 1) {
    while (during[i] - during[j] > 60_000) j += 1;
    peak = Math.max(peak, i - j + 1);
  }
  return { attempts: during.length, minutes, perMinute: minutes > 0 ? during.length / Math.max(minutes, 1) : 0, peak };
}

/** Requests a minute within [from, to]. */
export function ratePerMinute(times, from, to) {
  const count = times.filter((t) => t >= from && t <= to).length;
  return { count, minutes: (to - from) / 60_000, perMinute: count / ((to - from) / 60_000) };
}

/** A request's path without its query. */
export const pathOf = (r) => String(r.path).split('?')[0];
