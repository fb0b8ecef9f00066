import { useEffect, useRef, type KeyboardEvent, type MouseEvent } from 'react';

const HEIGHT = 56;

function css_var(name: string, fallback: string): string {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback;
}

function draw(canvas: HTMLCanvasElement, box: HTMLElement, peaks: readonly number[], position: number, duration: number) {
  let w = canvas.getBoundingClientRect().width;
  if (w === 0) {
    const cs = getComputedStyle(box);
    w = box.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
  }
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.round(w * ratio));
  canvas.height = Math.max(1, Math.round(HEIGHT * ratio));
  const g = canvas.getContext('2d');
  if (!g) return;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, w, HEIGHT);
  const played = css_var('--teal', '#0e8a7e');
  const rest = css_var('--border', '#e7e4de');
  const n = peaks.length;
  if (n === 0) {
    g.fillStyle = rest;
    g.fillRect(0, HEIGHT / 2 - 0.5, w, 1);
    return;
  }
  const s = w / n;
  const bar = Math.max(1, s - 1);
  const p = duration > 0 ? Math.min(1, Math.max(0, position / duration)) : 0;
  const lit = Math.floor(p * n);
  for (let i = 0; i < n; i++) {
    const h = Math.max(2, peaks[i] * (HEIGHT - 4));
    g.fillStyle = i < lit ? played : rest;
    g.fillRect(i * s, (HEIGHT - h) / 2, bar, h);
  }
}

export function Waveform({ peaks, position, duration, onSeek }: {
  peaks: readonly number[];
  position: number;
  duration: number;
  onSeek: (sec: number) => void;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef({ peaks, position, duration });
  latest.current = { peaks, position, duration };

  useEffect(() => {
    if (canvas.current && box.current) draw(canvas.current, box.current, peaks, position, duration);
  }, [peaks, position, duration]);

  useEffect(() => {
    const redraw = () => {
      const l = latest.current;
      if (canvas.current && box.current) draw(canvas.current, box.current, l.peaks, l.position, l.duration);
    };
    window.addEventListener('resize', redraw);
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(redraw) : null;
    if (ro && box.current) ro.observe(box.current);
    return () => {
      window.removeEventListener('resize', redraw);
      ro?.disconnect();
    };
  }, []);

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
    <div ref={box} className="wave" role="button" tabIndex={0} aria-label="파형 - 눌러서 그 지점부터 듣기"
      title="파형 - 눌러서 그 지점부터 듣기" onClick={click} onKeyDown={key}>
      <canvas ref={canvas} style={{ width: '100%', height: HEIGHT, display: 'block' }} />
    </div>
  );
}
