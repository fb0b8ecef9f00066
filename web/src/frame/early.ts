// The window's first work, evaluated before anything else in the page's
// script: importing the services makes the socket, and the main window asks
// its first reads at once, so the socket opens and their answers travel while
// React and the screens are still being evaluated. Each hook takes its read
// once, the first time it mounts, instead of asking again; the consultation
// window asks neither.
import { is_batch_running } from '../services/app';
import { detect_system } from '../services/runtime';
import { page_mode } from './start';

export const PAGE_MODE = page_mode(window.location.href, window.location.search);

// A read asked now (or not), handed to the first caller; later callers and
// a window that did not ask get a fresh one.
function once<T>(read: () => Promise<T>, askNow: boolean): () => Promise<T> {
  let kept: Promise<T> | null = askNow ? read() : null;
  kept?.catch(() => {
    /* the hook that takes it sees the failure */
  });
  return () => {
    const p = kept ?? read();
    kept = null;
    return p;
  };
}

const asking = PAGE_MODE.kind !== 'consult';
export const take_batch_read = once(is_batch_running, asking);
export const take_system_read = once(detect_system, asking);
