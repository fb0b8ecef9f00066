// The main window's first reads go out while the page is still being built:
// the socket opens during that work, so their answers are on the way by the
// time React has drawn the frame. Each hook takes its read once, the first
// time it mounts, instead of asking again.
import { is_batch_running } from '../services/app';
import { detect_system, type SystemReport } from '../services/runtime';

interface Early {
  batch: Promise<boolean> | null;
  system: Promise<SystemReport> | null;
}

const early: Early = { batch: null, system: null };

function kept<T>(p: Promise<T>): Promise<T> {
  p.catch(() => { /* the hook that takes it sees the failure */ });
  return p;
}

export function ask_first_reads(): void {
  early.batch = kept(is_batch_running());
  early.system = kept(detect_system());
}

export function take_batch_read(): Promise<boolean> {
  const p = early.batch ?? is_batch_running();
  early.batch = null;
  return p;
}

export function take_system_read(): Promise<SystemReport> {
  const p = early.system ?? detect_system();
  early.system = null;
  return p;
}
