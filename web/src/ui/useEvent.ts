// An event subscription that lives as long as the section that made it: a
// back-end event (its stop comes once the shell has answered) or one of the
// page's own (stop at once). A subscription still being set up when the
// section goes is ended once it is.
import { useEffect, useRef } from 'react';

type Stop = () => void;

export function useEvent<T>(subscribe: (fn: (p: T) => void) => Promise<Stop> | Stop, handler: (p: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let alive = true;
    let stop: Stop | null = null;
    const made = subscribe((p) => {
      if (alive) latest.current(p);
    });
    if (typeof made === 'function') stop = made;
    else
      made.then(
        (fn) => {
          if (alive) stop = fn;
          else fn();
        },
        () => {},
      );
    return () => {
      alive = false;
      stop?.();
    };
  }, [subscribe]);
}
