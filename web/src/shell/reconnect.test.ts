import { describe, expect, it } from 'vitest';
import { reload_after_reconnect } from './reconnect';

describe('reload_after_reconnect', () => {
  it('reloads only when a socket that was up comes back', () => {
    let listener: (up: boolean) => void = () => {};
    let reloads = 0;
    reload_after_reconnect(
      (fn) => {
        listener = fn;
      },
      () => {
        reloads++;
      },
    );
    listener(false); // the first connect failed: nothing was lost yet
    listener(true);
    expect(reloads).toBe(0);
    listener(false);
    listener(false); // retries while the program restarts
    listener(true);
    expect(reloads).toBe(1);
  });
});
