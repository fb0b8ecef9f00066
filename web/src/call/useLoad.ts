import { useEffect, useState } from 'react';

export type Load<T> = { phase: 'loading' } | { phase: 'ok'; value: T } | { phase: 'fail' };

// Loads once per key; an answer that arrives after the key changed or the
// panel went away is dropped.
export function useLoad<T>(key: unknown, load: () => Promise<T>): Load<T> {
  const [state, setState] = useState<Load<T>>({ phase: 'loading' });
  useEffect(() => {
    let live = true;
    setState({ phase: 'loading' });
    load().then((value) => { if (live) setState({ phase: 'ok', value }); }, () => { if (live) setState({ phase: 'fail' }); });
    return () => { live = false; };
  }, [key]);
  return state;
}
