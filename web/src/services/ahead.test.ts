import { afterEach, describe, expect, it, vi } from 'vitest';
import { ahead_read, answered_ahead, ask_ahead, take_ahead } from './ahead';

afterEach(() => {
  vi.useRealTimers();
});

describe('reads asked ahead', () => {
  it('are taken once; the next taker asks afresh', async () => {
    const read = vi.fn(async () => 'first');
    ask_ahead('a', read, 1000);
    expect(await take_ahead('a', read)).toBe('first');
    read.mockResolvedValueOnce('fresh');
    expect(await take_ahead('a', read)).toBe('fresh');
    expect(read).toHaveBeenCalledTimes(2);
  });

  it('show their answer before being taken, and not after', async () => {
    let answer: (v: string) => void = () => {};
    const read = vi.fn(() => new Promise<string>((r) => (answer = r)));
    ask_ahead('b', read, 1000);
    expect(answered_ahead('b')).toBeUndefined(); // not in yet
    answer('in');
    await Promise.resolve();
    expect(answered_ahead('b')).toEqual({ value: 'in' });
    await take_ahead('b', read);
    expect(answered_ahead('b')).toBeUndefined();
  });

  it('hand a failure to the taker and show no answer for it', async () => {
    const read = vi.fn(async () => {
      throw new Error('database is locked');
    });
    ask_ahead('c', read, 1000);
    await new Promise((r) => setTimeout(r, 0));
    expect(answered_ahead('c')).toBeUndefined();
    await expect(take_ahead('c', read)).rejects.toThrow('database is locked');
  });

  it('are let go when nobody takes them in time', async () => {
    vi.useFakeTimers();
    const read = vi.fn(async () => 'old');
    ask_ahead('d', read, 1000);
    await vi.advanceTimersByTimeAsync(1001);
    expect(answered_ahead('d')).toBeUndefined();
    read.mockResolvedValueOnce('now');
    expect(await take_ahead('d', read)).toBe('now');
  });

  it('asked again, the newer one is what is held', async () => {
    const read = vi.fn(async () => 'one');
    ask_ahead('e', read, 1000);
    read.mockResolvedValueOnce('two');
    ask_ahead('e', read, 1000);
    await new Promise((r) => setTimeout(r, 0));
    expect(answered_ahead('e')).toEqual({ value: 'two' });
    expect(await take_ahead('e', read)).toBe('two');
  });

  it('kept under a key: asked, peeked at, then taken once', async () => {
    const read = ahead_read(
      'f',
      vi.fn(async () => 'kept'),
    );
    expect(await read()).toBe('kept'); // nothing asked ahead: asked now
    read.ask(1000);
    await new Promise((r) => setTimeout(r, 0));
    expect(read.peek()).toEqual({ value: 'kept' });
    await read();
    expect(read.peek()).toBeUndefined();
  });
});
