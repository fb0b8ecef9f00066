// What a host of the call detail keeps in step with it: its list and the
// selected call, after the detail deleted or corrected one.
import { useCallback, type Dispatch, type SetStateAction } from 'react';
import type { Call } from '../services/calls';

export function useDetailHost(
  setCalls: Dispatch<SetStateAction<Call[]>>,
  setSelected: Dispatch<SetStateAction<Call | null>>,
) {
  const deleted = useCallback(
    (id: number) => {
      setCalls((cs) => cs.filter((c) => c.id !== id));
      setSelected((s) => (s?.id === id ? null : s));
    },
    [setCalls, setSelected],
  );
  // The host's copy takes the saved text, so that coming back to the call
  // shows it and a second correction starts from it.
  const corrected = useCallback(
    (id: number, transcript: string) => {
      const fix = (c: Call) => (c.id === id ? { ...c, transcript } : c);
      setCalls((cs) => cs.map(fix));
      setSelected((s) => s && fix(s));
    },
    [setCalls, setSelected],
  );
  return { deleted, corrected };
}
