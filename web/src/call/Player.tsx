import { ChevronsLeft, ChevronsRight, Pause, Play, RotateCcw, RotateCw, Square } from 'lucide-react';
import type { ReactNode } from 'react';
import { format_clock } from '../format';
import { Waveform } from './Waveform';

export type WaveStatus = 'idle' | 'loading' | 'ok' | 'fail';

export interface PlayerProps {
  position: number;
  duration: number;
  playing: boolean;
  error: string;
  peaks: readonly number[];
  waveStatus: WaveStatus;
  hasPrev: boolean;
  hasNext: boolean;
  onPrev: () => void;
  onNext: () => void;
  onSeek: (sec: number) => void;
  onStep: (deltaSec: number) => void;
  onPlay: () => void;
  onPause: () => void;
  onStop: () => void;
}

function IconButton({
  label,
  onClick,
  disabled = false,
  children,
  primary = false,
}: {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  children: ReactNode;
  primary?: boolean;
}) {
  return (
    <button
      type="button"
      className={primary ? 'pl-btn pl-main' : 'pl-btn'}
      title={label}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

// The waveform, the seek row and the buttons; the audio element itself lives in CallDetail.
export function Player(p: PlayerProps) {
  // Only a recording that cannot be played holds the buttons back: an engine
  // may not know a streamed file's length, and a call not yet processed has
  // none filed to stand in, yet it plays.
  const noAudio = p.error !== '';
  return (
    <div className="pl">
      {p.waveStatus === 'fail' && <p className="hint wave-note">소리 모양을 못 읽었습니다 — 재생은 그대로 됩니다</p>}
      {p.waveStatus === 'loading' && <p className="hint wave-note">소리 모양을 읽는 중…</p>}
      <Waveform peaks={p.peaks} position={p.position} duration={p.duration} onSeek={p.onSeek} />
      <div className="seek-row">
        <span className="clock" aria-label="재생 위치">
          {format_clock(p.position)}
        </span>
        <input
          type="range"
          min={0}
          max={p.duration > 0 ? p.duration : 0}
          step={0.1}
          value={Math.min(p.position, p.duration > 0 ? p.duration : 0)}
          disabled={p.duration <= 0}
          aria-label="재생 위치 옮기기"
          onChange={(e) => p.onSeek(Number(e.target.value))}
        />
        <span className="clock" aria-label="전체 길이">
          {p.duration > 0 ? format_clock(p.duration) : '--:--'}
        </span>
      </div>
      {p.error !== '' && (
        <p className="err-line" role="alert">
          {p.error}
        </p>
      )}
      <div className="player" role="group" aria-label="재생">
        <IconButton label="이전 통화" onClick={p.onPrev} disabled={!p.hasPrev}>
          <ChevronsLeft size={18} aria-hidden="true" />
        </IconButton>
        <IconButton label="10초 전" onClick={() => p.onStep(-10)} disabled={noAudio}>
          <RotateCcw size={18} aria-hidden="true" />
          <span className="pl-n" aria-hidden="true">
            10
          </span>
        </IconButton>
        <IconButton label="재생" onClick={p.onPlay} disabled={noAudio} primary={!p.playing}>
          <Play size={18} aria-hidden="true" />
        </IconButton>
        <IconButton label="일시정지" onClick={p.onPause} disabled={noAudio} primary={p.playing}>
          <Pause size={18} aria-hidden="true" />
        </IconButton>
        <IconButton label="정지" onClick={p.onStop} disabled={noAudio}>
          <Square size={16} aria-hidden="true" />
        </IconButton>
        <IconButton label="10초 후" onClick={() => p.onStep(10)} disabled={noAudio}>
          <RotateCw size={18} aria-hidden="true" />
          <span className="pl-n" aria-hidden="true">
            10
          </span>
        </IconButton>
        <IconButton label="다음 통화" onClick={p.onNext} disabled={!p.hasNext}>
          <ChevronsRight size={18} aria-hidden="true" />
        </IconButton>
      </div>
    </div>
  );
}
