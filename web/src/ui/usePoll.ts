// A read made when the section appears (`first`) and again every `everyMs`
// while it is there. The latest `poll` is the one called.
import { useEffect, useRef } from 'react';

export function usePoll(poll: (first: boolean) => void, everyMs: number): void {
  const latest = useRef(poll);
  latest.current = poll;
  useEffect(() => {
    latest.current(true);
    const timer = window.setInterval(() => latest.current(false), everyMs);
    return () => window.clearInterval(timer);
  }, [everyMs]);
}
