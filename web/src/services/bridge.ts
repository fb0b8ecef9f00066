// The one place where services reach the shell. Screens never call invoke
// with a literal name; they call the typed wrappers beside this file.
import { invoke, listen, type ShellEvent } from '../shell';

export type Args = Record<string, unknown>;

export function call<T>(cmd: string, args: Args = {}): Promise<T> {
  return invoke<T>(cmd, args);
}

// A rejection as the text shown after a screen's prefix.
export function error_text(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// Resolves with the operation that ends the subscription.
export function on_event<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  return listen<T>(event, (ev: ShellEvent<T>) => handler(ev.payload));
}
