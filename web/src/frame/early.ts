// The window's first work, evaluated before anything else in the page's
// script: importing the services makes the socket, and the main window asks
// its first reads at once, so the socket opens and their answers travel while
// React and the screens are still being evaluated. Each hook takes its read
// once, the first time it mounts, instead of asking again; the consultation
// window asks neither.
import { is_batch_running } from '../services/app';
import { detect_system, type SystemReport } from '../services/runtime';
import { page_mode } from './start';

export const PAGE_MODE = page_mode(window.location.href, window.location.search);

interface Reads {
  batch: boolean;
  system: SystemReport;
}

const asks: { [K in keyof Reads]: () => Promise<Reads[K]> } = { batch: is_batch_running, system: detect_system };
const early = new Map<keyof Reads, Promise<unknown>>();

function ask(key: keyof Reads): void {
  const p = asks[key]();
  p.catch(() => { /* the hook that takes it sees the failure */ });
  early.set(key, p);
}

function take<K extends keyof Reads>(key: K): Promise<Reads[K]> {
  const p = (early.get(key) as Promise<Reads[K]> | undefined) ?? asks[key]();
  early.delete(key);
  return p;
}

if (PAGE_MODE.kind !== 'consult') {
  ask('batch');
  ask('system');
}

export const take_batch_read = () => take('batch');
export const take_system_read = () => take('system');
