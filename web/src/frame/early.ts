// The window's first work, evaluated before anything else in the page's
// script: importing the services makes the socket, and the main window asks
// its first reads at once (first_reads.ts), so the socket opens and their
// answers travel while React and the screens are still being evaluated and
// the frame makes its first-run check. Each hook takes its read once, the
// first time it mounts, instead of asking again; the consultation window
// asks none of them.
import { ahead_read } from '../services/ahead';
import { is_batch_running } from '../services/app';
import { detect_system } from '../services/runtime';
import { page_mode } from './start';

export const PAGE_MODE = page_mode(window.location.href, window.location.search);

// Whether this window asks the first reads ahead: the main window does.
export const ASKS_AHEAD = PAGE_MODE.kind !== 'consult';
// Long enough for a slow start; a first-run setup that takes longer leaves
// the screens to ask afresh when they open.
export const EARLY_KEEP_MS = 10_000;

export const take_batch_read = ahead_read('frame:batch', is_batch_running);
export const take_system_read = ahead_read('frame:system', detect_system);

// The frame takes these once React has drawn it, so they go after the
// dashboard's (first_reads.ts).
export function ask_frame_ahead(): void {
  for (const read of [take_batch_read, take_system_read]) read.ask(EARLY_KEEP_MS);
}
