// The one place where services reach the shell. Screens never call invoke
// with a literal name; they call the typed wrappers beside this file.
import { invoke, listen, type ShellEvent } from '../shell';

export type Args = Record<string, unknown>;

// `take`: only the first `take` items of an array answer are wanted.
export function call<T>(cmd: string, args: Args = {}, take?: number): Promise<T> {
  return invoke<T>(cmd, args, take);
}

// Resolves with the operation that ends the subscription.
export function on_event<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  return listen<T>(event, (ev: ShellEvent<T>) => handler(ev.payload));
}
