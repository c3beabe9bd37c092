import { list } from '../client/values.js';
import { useNow } from '../kit/useNow.js';

/** The calls of a class that were delivered and are still waiting: not acknowledged, cancelled, arrived
 *  or expired at `now`. */
export function countUnreadNotices(calls, classId, now) {
  if (!classId) return 0;
  let count = 0;
  for (const call of list(calls)) {
    if (!call || call.classId !== classId || !call.deliveredAt) continue;
    if (call.ackAt || call.cancelledAt || call.arrivedAt) continue;
    if (!(Number(call.expiresAt) > now)) continue;
    count += 1;
  }
  return count;
}

/** The count badge of the classroom's notices entry; nothing at 0. It re-counts every second so an
 *  expired call drops out without a request. */
export function UnreadNoticesCount({ calls, classId }) {
  const now = useNow(1000);
  const count = countUnreadNotices(calls, classId, now);
  if (count === 0) return null;
  return <span className="nav-count">{count}</span>;
}
