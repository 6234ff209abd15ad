import { useEffect, useState } from 'react';

const MINUTE_MS = 60_000;

// The time a view draws relative times against: it moves on by itself, so
// "just now" turns into "10 minutes ago" without waiting for other news.
export function useNow(everyMs: number = MINUTE_MS): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(timer);
  }, [everyMs]);
  return now;
}
