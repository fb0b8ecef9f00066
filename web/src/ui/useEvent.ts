// An event subscription that lives as long as the section that made it. A
// subscription still being set up when the section goes is ended once it is.
import { useEffect, useRef } from 'react';

export function useEvent<T>(subscribe: (fn: (p: T) => void) => Promise<() => void>, handler: (p: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let alive = true;
    let stop: (() => void) | null = null;
    subscribe((p) => {
      if (alive) latest.current(p);
    }).then(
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
