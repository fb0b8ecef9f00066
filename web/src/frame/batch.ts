// The batch state every view of the main window shares: a poll every 3 s and
// the progress events in between.
import { useEffect, useState } from 'react';
import { is_batch_running } from '../services/app';
import { on_batch_progress, type BatchProgress } from '../services/intake';
import { take_batch_read } from './early';

export interface BatchState {
  running: boolean;
  progress: BatchProgress | null;
}

const POLL_MS = 3000;

export function useBatchState(): BatchState {
  const [state, setState] = useState<BatchState>({ running: false, progress: null });
  useEffect(() => {
    let alive = true;
    const poll = (first = false) => {
      (first ? take_batch_read() : is_batch_running()).then((running) => {
        if (!alive) return;
        setState((s) => (running ? { ...s, running } : { running: false, progress: null }));
      }, () => { /* the previous state stays */ });
    };
    poll(true);
    const timer = window.setInterval(poll, POLL_MS);
    let stop: (() => void) | null = null;
    on_batch_progress((progress) => { if (alive) setState((s) => ({ ...s, progress })); })
      .then((fn) => { if (alive) stop = fn; else fn(); }, () => {});
    return () => {
      alive = false;
      window.clearInterval(timer);
      stop?.();
    };
  }, []);
  return state;
}
