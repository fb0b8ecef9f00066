import { useCallback, useEffect, useRef, type KeyboardEvent, type MouseEvent } from 'react';

const HEIGHT = 56;

function css_var(name: string, fallback: string): string {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback;
}

interface Colours {
  played: string;
  rest: string;
}

// Width is the canvas's laid-out width as last observed (never read back
// from layout while drawing), or, when that is 0, the box's content width.
function draw(
  canvas: HTMLCanvasElement,
  box: HTMLElement,
  width: number,
  colours: Colours,
  peaks: readonly number[],
  position: number,
  duration: number,
) {
  let w = width;
  if (w === 0) {
    const cs = getComputedStyle(box);
    w = box.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
  }
  const ratio = window.devicePixelRatio || 1;
  const bw = Math.max(1, Math.round(w * ratio));
  const bh = Math.max(1, Math.round(HEIGHT * ratio));
  // Setting the bitmap's size clears it and costs an allocation: only on a change.
  if (canvas.width !== bw) canvas.width = bw;
  if (canvas.height !== bh) canvas.height = bh;
  const g = canvas.getContext('2d');
  if (!g) return;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, w, HEIGHT);
  const n = peaks.length;
  if (n === 0) {
    g.fillStyle = colours.rest;
    g.fillRect(0, HEIGHT / 2 - 0.5, w, 1);
    return;
  }
  const s = w / n;
  const bar = Math.max(1, s - 1);
  const p = duration > 0 ? Math.min(1, Math.max(0, position / duration)) : 0;
  const lit = Math.floor(p * n);
  for (let i = 0; i < n; i++) {
    const h = Math.max(2, peaks[i] * (HEIGHT - 4));
    g.fillStyle = i < lit ? colours.played : colours.rest;
    g.fillRect(i * s, (HEIGHT - h) / 2, bar, h);
  }
}

export function Waveform({
  peaks,
  position,
  duration,
  onSeek,
}: {
  peaks: readonly number[];
  position: number;
  duration: number;
  onSeek: (sec: number) => void;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef({ peaks, position, duration });
  latest.current = { peaks, position, duration };
  const width = useRef<number | null>(null);
  const colours = useRef<Colours | null>(null);
  const frame = useRef(0);

  // Draws once per animation frame however many updates came in between, and
  // not before the size observer has reported the canvas's width.
  const schedule = useCallback(() => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const c = canvas.current;
      const b = box.current;
      if (!c || !b) return;
      if (width.current === null) {
        if (typeof ResizeObserver === 'function') return;
        width.current = c.getBoundingClientRect().width;
      }
      colours.current ??= { played: css_var('--teal', '#0e8a7e'), rest: css_var('--border', '#e7e4de') };
      const l = latest.current;
      draw(c, b, width.current, colours.current, l.peaks, l.position, l.duration);
    });
  }, []);

  useEffect(schedule, [peaks, position, duration, schedule]);

  useEffect(() => {
    const onResize = () => {
      if (typeof ResizeObserver !== 'function') width.current = null;
      schedule();
    };
    window.addEventListener('resize', onResize);
    const ro =
      typeof ResizeObserver === 'function'
        ? new ResizeObserver((entries) => {
            for (const e of entries) width.current = e.contentRect.width;
            schedule();
          })
        : null;
    if (ro && canvas.current) ro.observe(canvas.current);
    return () => {
      window.removeEventListener('resize', onResize);
      ro?.disconnect();
      cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [schedule]);

  const click = (e: MouseEvent<HTMLDivElement>) => {
    if (duration <= 0 || !canvas.current) return;
    const r = canvas.current.getBoundingClientRect();
    if (r.width <= 0) return;
    const x = Math.min(Math.max(e.clientX - r.left, 0), r.width);
    onSeek((x / r.width) * duration);
  };
  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'ArrowLeft') {
      e.preventDefault();
      onSeek(Math.max(0, position - 5));
    } else if (e.key === 'ArrowRight') {
      e.preventDefault();
      onSeek(Math.min(duration, position + 5));
    }
  };
  return (
    <div
      ref={box}
      className="wave"
      role="button"
      tabIndex={0}
      aria-label="파형 - 눌러서 그 지점부터 듣기"
      title="파형 - 눌러서 그 지점부터 듣기"
      onClick={click}
      onKeyDown={key}
    >
      <canvas ref={canvas} style={{ width: '100%', height: HEIGHT, display: 'block' }} />
    </div>
  );
}
