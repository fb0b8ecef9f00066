import { memo, useEffect, useMemo, useRef } from 'react';
import { format_clock, split_highlights } from '../format';
import { current_line, group_by_speaker, parse_transcript_lines, type TranscriptLine } from './transcript';

function Highlighted({ text, keywords }: { text: string; keywords: readonly string[] }) {
  return <>{split_highlights(text, keywords).map((r, i) => (r.hit ? <b key={i}>{r.text}</b> : <span key={i}>{r.text}</span>))}</>;
}

const Line = memo(function Line({ line, on, keywords, onSeek }: {
  line: TranscriptLine; on: boolean; keywords: readonly string[]; onSeek: (sec: number) => void;
}) {
  return (
    <button type="button" className={on ? 'tv-line on' : 'tv-line'} title="이 줄부터 듣기" data-line={line.lineIndex}
      aria-current={on ? 'true' : undefined} onClick={() => onSeek(line.startSec)}>
      <span className="tv-time">{format_clock(line.startSec)}</span>
      <span className="tv-text"><Highlighted text={line.text} keywords={keywords} /></span>
    </button>
  );
});

function scroll_parent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const oy = getComputedStyle(p).overflowY;
    if ((oy === 'auto' || oy === 'scroll') && p.scrollHeight > p.clientHeight) return p;
  }
  return null;
}

function follow(line: HTMLElement) {
  const box = scroll_parent(line);
  if (!box) return;
  const br = box.getBoundingClientRect();
  const lr = line.getBoundingClientRect();
  const centre = lr.top - br.top + box.scrollTop + lr.height / 2;
  const target = Math.min(Math.max(0, centre - box.clientHeight / 2), box.scrollHeight - box.clientHeight);
  const reduced = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  box.scrollTo({ top: target, behavior: reduced ? 'auto' : 'smooth' });
  if (!reduced) {
    window.setTimeout(() => {
      if (Math.abs(box.scrollTop - target) > 4) box.scrollTop = target;
    }, 250);
  }
}

export function TranscriptView({ text, keywords, position, playing, onSeek }: {
  text: string; keywords: readonly string[]; position: number; playing: boolean; onSeek: (sec: number) => void;
}) {
  const lines = useMemo(() => parse_transcript_lines(text), [text]);
  const blocks = useMemo(() => group_by_speaker(lines), [lines]);
  const cur = current_line(lines, position);
  const curIndex = cur >= 0 ? lines[cur].lineIndex : -1;
  const root = useRef<HTMLDivElement>(null);
  const followed = useRef(-1);

  useEffect(() => {
    if (!playing || curIndex < 0 || curIndex === followed.current) return;
    followed.current = curIndex;
    const el = root.current?.querySelector<HTMLElement>(`[data-line="${curIndex}"]`);
    if (el) follow(el);
  }, [playing, curIndex]);

  if (blocks.length === 0) return <p className="hint tv-empty">자막이 아직 없습니다.</p>;
  return (
    <div className="tv" ref={root}>
      {blocks.map((b) => (
        <div className="tv-block" key={b.lines[0].lineIndex}>
          {b.speaker !== null && <div className="tv-speaker">{b.speaker}</div>}
          {b.lines.map((l) => (
            <Line key={l.lineIndex} line={l} on={l.lineIndex === curIndex} keywords={keywords} onSeek={onSeek} />
          ))}
        </div>
      ))}
    </div>
  );
}
