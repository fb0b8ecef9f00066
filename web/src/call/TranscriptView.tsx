import { memo, startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { format_clock, split_highlights } from '../format';
import { chunk_lines, current_line, parse_transcript_lines, type ChunkPart, type TranscriptLine } from './transcript';

// A long call has thousands of lines: only the chunks in and near the box are
// in the document, the rest stand as one spacer above and one below.
const CHUNK_LINES = 40;
const FIRST_LINE_PX = 30;
// Drawn beyond the box's edges, in box heights, so a scroll meets drawn lines.
const OVERSCAN = 1;
// Keys that scroll the box when it or a line in it has the focus.
const SCROLL_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ']);
// A text this long is read after the call has been shown.
const LONG_TEXT = 50000;

function Highlighted({ text, keywords }: { text: string; keywords: readonly string[] }) {
  return (
    <>
      {split_highlights(text, keywords).map((r, i) =>
        r.hit ? <b key={i}>{r.text}</b> : <span key={i}>{r.text}</span>,
      )}
    </>
  );
}

const Line = memo(function Line({
  line,
  on,
  keywords,
  onSeek,
}: {
  line: TranscriptLine;
  on: boolean;
  keywords: readonly string[];
  onSeek: (sec: number) => void;
}) {
  return (
    <button
      type="button"
      className={on ? 'tv-line on' : 'tv-line'}
      title="이 줄부터 듣기"
      data-line={line.lineIndex}
      aria-current={on ? 'true' : undefined}
      onClick={() => onSeek(line.startSec)}
    >
      <span className="tv-time">{format_clock(line.startSec)}</span>
      <span className="tv-text">
        <Highlighted text={line.text} keywords={keywords} />
      </span>
    </button>
  );
});

const Chunk = memo(function Chunk({
  index,
  parts,
  lit,
  keywords,
  onSeek,
  onNode,
}: {
  index: number;
  parts: readonly ChunkPart[];
  lit: number;
  keywords: readonly string[];
  onSeek: (sec: number) => void;
  onNode: (index: number, el: HTMLDivElement | null) => void;
}) {
  const ref = useCallback((el: HTMLDivElement | null) => onNode(index, el), [index, onNode]);
  return (
    <div className="tv-chunk" ref={ref}>
      {parts.map((p) => (
        <div className={p.cont ? 'tv-block cont' : 'tv-block'} key={p.lines[0].lineIndex}>
          {p.label && p.speaker !== null && <div className="tv-speaker">{p.speaker}</div>}
          {p.lines.map((l) => (
            <Line key={l.lineIndex} line={l} on={l.lineIndex === lit} keywords={keywords} onSeek={onSeek} />
          ))}
        </div>
      ))}
    </div>
  );
});

interface Range {
  first: number;
  last: number;
}

// Chunk tops from their heights; tops[n] is the whole height.
function tops_of(heights: readonly number[]): number[] {
  const tops = [0];
  for (const h of heights) tops.push(tops[tops.length - 1] + h);
  return tops;
}

// The last index i with tops[i] <= y.
function chunk_at(tops: readonly number[], y: number): number {
  let lo = 0;
  let hi = tops.length - 2;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (tops[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return Math.max(0, lo);
}

// The timed lines in their own scrolling box. While playing, the box (and
// nothing around it) follows the lit line, until the user scrolls the box
// away; the next seek (`seeks` grows) takes the following up again.
export function TranscriptView({
  text,
  keywords,
  position,
  playing,
  seeks,
  onSeek,
}: {
  text: string;
  keywords: readonly string[];
  position: number;
  playing: boolean;
  seeks: number;
  onSeek: (sec: number) => void;
}) {
  const [later, setLater] = useState(() => text.length > LONG_TEXT);
  // After the first frame, so the call's other answers, arriving meanwhile, are
  // handled first; drawn as a transition, which yields to the answers that
  // arrive while the lines are made.
  useEffect(() => {
    if (!later) return;
    let t = 0;
    const f = requestAnimationFrame(() => {
      t = window.setTimeout(() => startTransition(() => setLater(false)), 0);
    });
    return () => {
      cancelAnimationFrame(f);
      window.clearTimeout(t);
    };
  }, [later]);
  const lines = useMemo(() => (later ? [] : parse_transcript_lines(text)), [text, later]);
  const chunks = useMemo(() => chunk_lines(lines, CHUNK_LINES), [lines]);
  // Lines are in text order: a line's place in `lines` from its index in the text.
  const chunkOfLine = useCallback(
    (lineIndex: number) => {
      let lo = 0;
      let hi = lines.length - 1;
      while (lo <= hi) {
        const mid = (lo + hi) >> 1;
        const at = lines[mid].lineIndex;
        if (at === lineIndex) return Math.floor(mid / CHUNK_LINES);
        if (at < lineIndex) lo = mid + 1;
        else hi = mid - 1;
      }
      return -1;
    },
    [lines],
  );
  const cur = current_line(lines, position);
  const curIndex = cur >= 0 ? lines[cur].lineIndex : -1;

  const box = useRef<HTMLDivElement>(null);
  const nodes = useRef(new Map<number, HTMLDivElement>());
  // Measured heights where a chunk was drawn; an estimate from the lines drawn so far elsewhere.
  const measured = useRef<(number | undefined)[]>([]);
  const perLine = useRef(FIRST_LINE_PX);
  const [range, setRange] = useState<Range>({ first: 0, last: 1 });
  const [, setLayout] = useState(0);
  const followed = useRef(-1);
  const detached = useRef(false);
  const focusedChunk = useRef(-1);
  const atEnd = useRef(false);

  // A new text is measured afresh.
  const measuredFor = useRef(chunks);
  if (measuredFor.current !== chunks) {
    measuredFor.current = chunks;
    measured.current = [];
    followed.current = -1;
  }
  const heights = chunks.map(
    (_, i) => measured.current[i] ?? Math.min(CHUNK_LINES, lines.length - i * CHUNK_LINES) * perLine.current,
  );
  const tops = tops_of(heights);
  const topsRef = useRef(tops);
  topsRef.current = tops;

  const onNode = useCallback((index: number, el: HTMLDivElement | null) => {
    if (el) nodes.current.set(index, el);
    else nodes.current.delete(index);
  }, []);

  // The chunks that cover the box's view and its margins.
  const rangeFor = useCallback((): Range => {
    const el = box.current;
    const t = topsRef.current;
    if (!el || t.length < 2) return { first: 0, last: -1 };
    const view = el.clientHeight || 400;
    const first = chunk_at(t, Math.max(0, el.scrollTop - view * OVERSCAN));
    const last = chunk_at(t, el.scrollTop + view * (1 + OVERSCAN));
    return { first, last };
  }, []);
  const updateRange = useCallback(() => {
    const next = rangeFor();
    setRange((r) => (r.first === next.first && r.last === next.last ? r : next));
  }, [rangeFor]);

  // Measures the drawn chunks; one that grew or shrank above the view moves
  // the scroll by as much, so what the user looks at stays in place. It runs
  // after every draw and sets state only when a height changed.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    // Scrolled to the very end (the End key, the bar pulled down): it stays at the end.
    if (atEnd.current) el.scrollTop = el.scrollHeight;
    let changed = false;
    let shift = 0;
    let lines_seen = 0;
    let px_seen = 0;
    const top = el.scrollTop;
    for (const [i, node] of nodes.current) {
      const h = node.offsetHeight;
      const n = Math.max(0, Math.min(CHUNK_LINES, lines.length - i * CHUNK_LINES));
      lines_seen += n;
      px_seen += h;
      const before = heights[i];
      if (measured.current[i] !== h) {
        measured.current[i] = h;
        if (Math.abs(before - h) > 0.5) {
          changed = true;
          if (tops[i] + before <= top) shift += h - before;
        }
      }
    }
    if (lines_seen > 0) perLine.current = px_seen / lines_seen;
    if (shift !== 0 && !atEnd.current) el.scrollTop = top + shift;
    if (changed) setLayout((x) => x + 1);
    else updateRange();
    // Heights that came in around a followed line may have moved it out of the box.
    if (playing && !detached.current && curIndex >= 0 && followed.current === curIndex) {
      const line = el.querySelector<HTMLElement>(`[data-line="${curIndex}"]`);
      if (line) {
        const lr = line.getBoundingClientRect();
        const br = el.getBoundingClientRect();
        if (lr.top < br.top || lr.bottom > br.bottom) el.scrollTop = centre_of(el, line);
      }
    }
  });

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    let frame = 0;
    const onScroll = () => {
      atEnd.current = el.scrollTop > 0 && el.scrollTop >= el.scrollHeight - el.clientHeight - 1;
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        updateRange();
      });
    };
    const away = () => {
      detached.current = true;
    };
    const onKey = (e: KeyboardEvent) => {
      // Space on a line plays from it; elsewhere in the box it scrolls.
      if (SCROLL_KEYS.has(e.key) && !(e.key === ' ' && e.target !== el)) away();
    };
    // The box's own scroll bar: a press on the box itself, not on a line.
    const onPointer = (e: PointerEvent) => {
      if (e.target === el) away();
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    el.addEventListener('wheel', away, { passive: true });
    el.addEventListener('touchmove', away, { passive: true });
    el.addEventListener('keydown', onKey);
    el.addEventListener('pointerdown', onPointer);
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(() => setLayout((x) => x + 1)) : null;
    ro?.observe(el);
    return () => {
      cancelAnimationFrame(frame);
      el.removeEventListener('scroll', onScroll);
      el.removeEventListener('wheel', away);
      el.removeEventListener('touchmove', away);
      el.removeEventListener('keydown', onKey);
      el.removeEventListener('pointerdown', onPointer);
      ro?.disconnect();
    };
  }, [updateRange]);

  // A seek, from wherever, takes the following up again.
  useEffect(() => {
    detached.current = false;
    followed.current = -1;
  }, [seeks]);

  useEffect(() => {
    if (!playing || curIndex < 0 || curIndex === followed.current || detached.current) return;
    followed.current = curIndex;
    const el = box.current;
    if (!el || el.scrollHeight <= el.clientHeight) return;
    // The lit line's chunk is always drawn.
    const line = el.querySelector<HTMLElement>(`[data-line="${curIndex}"]`);
    if (line) follow(el, line);
  }, [playing, curIndex, seeks]);

  if (chunks.length === 0) {
    return (
      <div className="hl-box transcript" ref={box}>
        {!later && <p className="hint tv-empty">자막이 아직 없습니다.</p>}
      </div>
    );
  }
  const litChunk = cur >= 0 ? Math.floor(cur / CHUNK_LINES) : -1;
  const keep = focusedChunk.current;
  const shown: number[] = [];
  const last = Math.min(range.last, chunks.length - 1);
  for (let i = Math.max(0, Math.min(range.first, last)); i <= last; i++) shown.push(i);
  for (const k of [keep, litChunk]) if (k >= 0 && k < chunks.length && !shown.includes(k)) shown.push(k);
  shown.sort((a, b) => a - b);
  const spacer = (key: string, h: number) =>
    h > 0 ? <div key={key} className="tv-space" style={{ height: h }} aria-hidden="true" /> : null;
  const out = [];
  let at = 0;
  for (const i of shown) {
    out.push(spacer(`s${i}`, tops[i] - tops[at]));
    out.push(
      <Chunk
        key={i}
        index={i}
        parts={chunks[i]}
        lit={i === litChunk ? curIndex : -1}
        keywords={keywords}
        onSeek={onSeek}
        onNode={onNode}
      />,
    );
    at = i + 1;
  }
  out.push(spacer('end', tops[chunks.length] - tops[at]));
  return (
    <div className="hl-box transcript" ref={box}>
      <div
        className="tv"
        onFocus={(e) => {
          focusedChunk.current = chunkOfLine(Number((e.target as HTMLElement).dataset.line));
        }}
        onBlur={() => {
          focusedChunk.current = -1;
        }}
      >
        {out}
      </div>
    </div>
  );
}

// The scroll offset that brings the line's centre to the box's centre.
function centre_of(box: HTMLElement, line: HTMLElement): number {
  const br = box.getBoundingClientRect();
  const lr = line.getBoundingClientRect();
  const centre = lr.top - br.top + box.scrollTop + lr.height / 2;
  return Math.min(Math.max(0, centre - box.clientHeight / 2), box.scrollHeight - box.clientHeight);
}

function follow(box: HTMLElement, line: HTMLElement) {
  const target = centre_of(box, line);
  // A far jump (a seek in a long call) goes at once: gliding there would draw every chunk on the way.
  const far = Math.abs(target - box.scrollTop) > 3 * box.clientHeight;
  const reduced = far || window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  box.scrollTo({ top: target, behavior: reduced ? 'auto' : 'smooth' });
  if (!reduced) {
    window.setTimeout(() => {
      if (Math.abs(box.scrollTop - target) > 4) box.scrollTop = target;
    }, 250);
  }
}
