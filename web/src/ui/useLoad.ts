import { useEffect, useRef, useState } from 'react';
import { useLive } from './useLive';

export type Load<T> = { phase: 'loading' } | { phase: 'ok'; value: T } | { phase: 'fail' };

// Loads once per key; an answer that arrives after the key changed or the
// panel went away is dropped.
export function useLoad<T>(key: unknown, load: () => Promise<T>): Load<T> {
  const [state, setState] = useState<Load<T>>({ phase: 'loading' });
  // The key says when to load again; the loader may be a new function on every draw.
  const latest = useRef(load);
  latest.current = load;
  const live = useLive(key);
  useEffect(() => {
    setState({ phase: 'loading' });
    latest.current().then(
      (value) => {
        if (live()) setState({ phase: 'ok', value });
      },
      () => {
        if (live()) setState({ phase: 'fail' });
      },
    );
  }, [live]);
  return state;
}
