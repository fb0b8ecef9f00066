// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { test_root } from '../ui/test_root';
import { Player, type PlayerProps } from './Player';

const nothing = () => {};
const props = (over: Partial<PlayerProps>): PlayerProps => ({
  position: 0,
  duration: 0,
  playing: false,
  error: '',
  peaks: [],
  waveStatus: 'idle',
  hasPrev: false,
  hasNext: false,
  onPrev: nothing,
  onNext: nothing,
  onSeek: nothing,
  onStep: nothing,
  onPlay: nothing,
  onPause: nothing,
  onStop: nothing,
  ...over,
});

const TRANSPORT = ['10초 전', '재생', '일시정지', '정지', '10초 후'];
const t = test_root();

describe('player buttons', () => {
  it.each([
    ['a length not known (a streamed Ogg of a call not yet processed)', { duration: 0 }, false, true],
    ['a known length', { duration: 20 }, false, false],
    ['a recording that cannot be played', { duration: 0, error: '재생 파일을 불러올 수 없습니다' }, true, true],
  ])('%s: transport disabled %s, slider disabled %s', async (_, over, transport, slider) => {
    await act(async () => t.root.render(<Player {...props(over)} />));
    for (const label of TRANSPORT) {
      const b = t.host.querySelector(`button[aria-label="${label}"]`) as HTMLButtonElement;
      expect([label, b.disabled]).toEqual([label, transport]);
    }
    expect((t.host.querySelector('input[type="range"]') as HTMLInputElement).disabled).toBe(slider);
  });
});
