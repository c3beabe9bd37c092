import { useEffect, useState } from 'react';

/** The current time in milliseconds, refreshed every `intervalMs`, so expiry shows without a request. */
export function useNow(intervalMs = 1000) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return now;
}
