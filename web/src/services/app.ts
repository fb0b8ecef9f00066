// Run flags, cancels and consultation windows of the application shell.
import { open_consultation_window as open_window, shell } from '../shell';
import { call } from './bridge';

export const cancel_batch = () => call<null>('cancel_batch');
export const cancel_download = () => call<null>('cancel_download');
export const cancel_opus_convert = () => call<null>('cancel_opus_convert');
export const is_batch_running = () => call<boolean>('is_batch_running');
export const is_opus_running = () => call<boolean>('is_opus_running');

// Call from inside a click handler: a browser opens popups only there.
export function open_consultation_window(phone: string | null, contactName: string | null): Promise<void> {
  return open_window(phone, contactName);
}

// Whether the page's socket to the back end is open, and its changes.
export function connection_state(): boolean {
  return shell.connected;
}

export function on_connection(fn: (connected: boolean) => void): () => void {
  return shell.onStatus(fn);
}
