// A settings control's writes. Two clicks in a row must leave stored what the
// control shows last: each key's writes go out one after another, and a write
// that fails puts the control back to what the store holds, read afresh, only
// when the user has not changed that setting again since. Putting back the
// value seen at the click left a control showing the opposite of the store
// after two failed clicks.
import { get_setting, set_setting } from '../../services/settings';
import { show_failure } from '../../ui';

const queues = new Map<string, Promise<unknown>>();
const newest = new Map<string, number>();
let asked = 0;

// Runs `work` after the earlier work queued under `name` has ended.
export function in_turn<T>(name: string, work: () => Promise<T>): Promise<T> {
  const run = (queues.get(name) ?? Promise.resolve()).then(work);
  queues.set(
    name,
    run.catch(() => {}),
  );
  return run;
}

// Marks a new user action on `keys`; answers whether it is still the newest.
export function newest_action(keys: readonly string[]): () => boolean {
  const mine = ++asked;
  for (const k of keys) newest.set(k, mine);
  return () => keys.every((k) => newest.get(k) === mine);
}

// After a failed write of `keys`: unless a later action took them over, each
// control gets the stored value (`show`), or `fallback` when it cannot be read.
export async function show_stored(
  keys: readonly string[],
  still: () => boolean,
  show: (key: string, stored: string | null) => void,
  fallback?: () => void,
): Promise<void> {
  if (!still()) return;
  try {
    const stored = await Promise.all(keys.map((k) => get_setting(k)));
    if (still()) keys.forEach((k, i) => show(k, stored[i]));
  } catch {
    if (still()) fallback?.();
  }
}

// One control's value under one key; answers whether it was stored.
export async function store_setting(
  key: string,
  value: string,
  show: (stored: string | null) => void,
  fallback?: () => void,
): Promise<boolean> {
  const still = newest_action([key]);
  try {
    await in_turn(key, () => set_setting(key, value));
    return true;
  } catch (e) {
    show_failure('저장 실패: ', e);
    await show_stored([key], still, (_k, v) => show(v), fallback);
    return false;
  }
}
