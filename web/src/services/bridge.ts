// The one place where services reach the shell. Screens never call invoke
// with a literal name; they call the typed wrappers beside this file.
import { invoke, listen, type ShellEvent } from '../shell';

export type Args = Record<string, unknown>;

export function call<T>(cmd: string, args: Args = {}): Promise<T> {
  return invoke<T>(cmd, args);
}

// Resolves with the operation that ends the subscription.
export function on_event<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  return listen<T>(event, (ev: ShellEvent<T>) => handler(ev.payload));
}
