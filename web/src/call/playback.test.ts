import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { play_watched, playing_length } from './playback';

const element = (readyState: number) => ({ readyState, error: null as unknown, play: vi.fn(async () => {}) });

describe('a press that loads nothing', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['nothing loads and no error comes', 0, null, true],
    ['the metadata came meanwhile', 1, null, false],
    ['the engine gave its own error', 0, { code: 4 }, false],
  ])('%s: taken for an error %s', (_, later, error, want) => {
    const el = element(0);
    const stuck = vi.fn();
    play_watched(el, stuck, 8000);
    expect(el.play).toHaveBeenCalledOnce();
    el.readyState = later;
    el.error = error;
    vi.advanceTimersByTime(7999);
    expect(stuck).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(stuck).toHaveBeenCalledTimes(want ? 1 : 0);
  });

  it('is not watched once loaded, nor after it is let go', () => {
    const stuck = vi.fn();
    play_watched(element(4), stuck, 10);
    const stop = play_watched(element(0), stuck, 10);
    stop();
    vi.advanceTimersByTime(100);
    expect(stuck).not.toHaveBeenCalled();
  });
});

describe('the length while playing', () => {
  it.each([
    [0, 3600, 3600],
    [20, 3600, 20],
    [0, Infinity, 0],
    [0, NaN, 0],
    [0, 0, 0],
  ])('shown %s, element %s → %s', (shown, el, want) => {
    expect(playing_length(shown, el)).toBe(want);
  });
});
