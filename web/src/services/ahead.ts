// Reads asked before the part that shows them exists, so their answers
// travel while the page is still busy drawing. Each is taken once, by the
// first part that asks for it; one nobody takes within its time is let go,
// and later parts ask afresh (an answer kept longer could be stale).
const held = new Map<string, Promise<unknown>>();
// The answers of held reads that have come in, for parts drawn with them.
const answered = new Map<string, { value: unknown }>();

export function ask_ahead<T>(key: string, read: () => Promise<T>, keepMs: number): Promise<T> {
  const p = read();
  p.then(
    (value) => {
      if (held.get(key) === p) answered.set(key, { value });
    },
    () => {
      /* the part that takes it sees the failure */
    },
  );
  held.set(key, p);
  answered.delete(key);
  setTimeout(() => {
    if (held.get(key) === p) forget(key);
  }, keepMs);
  return p;
}

// The read asked ahead under `key`, or `read` asked now.
export function take_ahead<T>(key: string, read: () => Promise<T>): Promise<T> {
  const p = (held.get(key) as Promise<T> | undefined) ?? read();
  forget(key);
  return p;
}

// The answer already in for the read held under `key`, without taking it:
// a part can be drawn with it at once instead of first as loading.
export function answered_ahead<T>(key: string): { value: T } | undefined {
  return answered.get(key) as { value: T } | undefined;
}

function forget(key: string): void {
  held.delete(key);
  answered.delete(key);
}

// A read kept under `key`: calling it takes the read asked ahead, or asks now;
// `ask` asks it ahead; `peek` is its answer when that is already in.
export interface AheadRead<T> {
  (): Promise<T>;
  ask(keepMs: number): void;
  peek(): { value: T } | undefined;
}

export function ahead_read<T>(key: string, read: () => Promise<T>): AheadRead<T> {
  return Object.assign(() => take_ahead(key, read), {
    ask: (keepMs: number) => void ask_ahead(key, read, keepMs),
    peek: () => answered_ahead<T>(key),
  });
}
