// State that many events change in a burst: each change is folded in at once,
// the screen is drawn at most once per frame. A long batch sends thousands of
// log lines; drawing each one would fall behind.
import { useCallback, useEffect, useRef, useState } from 'react';

export function useFramed<T>(initial: T): [T, (change: (s: T) => T, now?: boolean) => void] {
  const current = useRef(initial);
  const [shown, setShown] = useState(initial);
  const frame = useRef<number | null>(null);

  const update = useCallback((change: (s: T) => T, now = false) => {
    current.current = change(current.current);
    if (now) {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
      setShown(current.current);
    } else if (frame.current === null) {
      frame.current = requestAnimationFrame(() => {
        frame.current = null;
        setShown(current.current);
      });
    }
  }, []);

  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );
  return [shown, update];
}
