import { memo, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { caller_label, category_label, format_duration_hms, format_full_datetime } from '../../format';
import type { Call } from '../../services/calls';
import type { Agent } from '../../services/customers';
import { StatusBadge } from '../../ui';
import { category_pill_class, compact_datetime, rows_in_view, WINDOW_FROM, type RowRange } from './rules';

interface Props {
  calls: readonly Call[];
  selectedId: number | null;
  compact: boolean;
  agents: readonly Agent[];
  // The newest search failed: an empty list is then no answer.
  failed?: boolean;
  onSelect: (c: Call) => void;
}

function CategoryPill({ code }: { code: string | null }) {
  if (!code) return <span className="muted">—</span>;
  return <span className={`pill ${category_pill_class(code)}`}>{category_label(code)}</span>;
}

function Customer({ call }: { call: Call }) {
  if (call.contact_name && call.phone) {
    return (
      <>
        <b>{call.contact_name}</b> <small className="muted">{call.phone}</small>
      </>
    );
  }
  // A name without a number still names the caller.
  return <>{caller_label(call)}</>;
}

const Row = memo(function Row({
  call,
  on,
  compact,
  agent,
  rowIndex,
  onSelect,
}: {
  call: Call;
  on: boolean;
  compact: boolean;
  agent: string;
  rowIndex: number | undefined;
  onSelect: (c: Call) => void;
}) {
  const key = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onSelect(call);
    }
  };
  const cells = compact ? (
    <>
      <td>
        <StatusBadge status={call.status} />
      </td>
      <td className="bt-who">{caller_label(call)}</td>
      <td className="bt-when">{compact_datetime(call.called_at)}</td>
    </>
  ) : (
    <>
      <td>
        <StatusBadge status={call.status} />
      </td>
      <td>
        <CategoryPill code={call.category} />
      </td>
      <td className="bt-who">
        <Customer call={call} />
      </td>
      <td className="bt-line" title={call.summary_line ?? undefined}>
        {call.summary_line ?? ''}
      </td>
      <td className="bt-when">{format_full_datetime(call.called_at) || '—'}</td>
      <td>{call.duration_sec > 0 ? format_duration_hms(call.duration_sec) : '—'}</td>
      <td>{agent}</td>
    </>
  );
  return (
    <tr
      className={on ? 'on' : undefined}
      aria-rowindex={rowIndex}
      tabIndex={0}
      aria-current={on ? 'true' : undefined}
      onClick={() => onSelect(call)}
      onKeyDown={key}
    >
      {cells}
    </tr>
  );
});

// Until a drawn row is measured.
const ROW_PX = 37;
// Rows drawn beyond each edge of the view, so keyboard steps and short
// scrolls find their rows drawn.
const OVERSCAN_ROWS = 20;

// Taken from the second drawn row on: the first may follow a gap.
function row_pitch(rows: ArrayLike<HTMLElement>): number {
  if (rows.length < 3) return 0;
  const top = rows[1].getBoundingClientRect().top;
  return (rows[rows.length - 1].getBoundingClientRect().top - top) / (rows.length - 2);
}

function scrolling_box(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === 'auto' || o === 'scroll') return p;
  }
  return null;
}

// The rows of a long list that the view needs, again as the list scrolls or
// its box changes size: 500 rows laid out at once kept the page busy long
// after the search had answered.
type DrawnRows = RowRange & { rowPx: number; windowed?: boolean };

function useRowWindow(count: number, compact: boolean, body: RefObject<HTMLTableSectionElement>): DrawnRows {
  const windowed = count > WINDOW_FROM;
  const [range, setRange] = useState<DrawnRows>({ first: 0, end: Math.min(count, 2 * OVERSCAN_ROWS), rowPx: ROW_PX });
  const rowPx = useRef(ROW_PX);
  useLayoutEffect(() => {
    if (!windowed) return;
    const box = scrolling_box(body.current);
    const update = () => {
      const b = body.current;
      if (!b) return;
      // The pitch from one drawn row to the next, to the fraction of a pixel:
      // a row's own box loses half a border where it meets a gap, and an
      // error, summed over hundreds of rows in the gaps, put the drawn rows
      // off their places.
      const row = row_pitch(b.querySelectorAll<HTMLElement>('tr:not(.bt-gap)'));
      if (row > 0) rowPx.current = row;
      const view = box ? box.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
      const next = rows_in_view(
        count,
        { viewTop: view.top, viewBottom: view.bottom, bodyTop: b.getBoundingClientRect().top, rowPx: rowPx.current },
        OVERSCAN_ROWS,
      );
      const px = rowPx.current;
      setRange((r) => (r.first === next.first && r.end === next.end && r.rowPx === px ? r : { ...next, rowPx: px }));
    };
    let frame = 0;
    const later = () => {
      if (frame === 0)
        frame = requestAnimationFrame(() => {
          frame = 0;
          update();
        });
    };
    // A row reached with the keyboard has its neighbours drawn at once, before
    // the next key: keys held down outran the frames the scroll waits for.
    const focused = (e: FocusEvent) => {
      const at = Number((e.target as HTMLElement).getAttribute('aria-rowindex')) - 2;
      if (!(at >= 0)) return;
      setRange((r) => {
        const first = Math.min(r.first, Math.max(0, at - OVERSCAN_ROWS));
        const end = Math.max(r.end, Math.min(count, at + OVERSCAN_ROWS + 1));
        return first === r.first && end === r.end ? r : { ...r, first, end };
      });
    };
    const rows = body.current;
    rows?.addEventListener('focusin', focused);
    update();
    // The view is the scrolling box, or the window when there is none.
    const scroller: HTMLElement | Window = box ?? window;
    scroller.addEventListener('scroll', later, { passive: true });
    window.addEventListener('resize', later);
    // The box also changes size with the screen around it (a notice closed).
    const sized = box && typeof ResizeObserver !== 'undefined' ? new ResizeObserver(later) : null;
    if (box) sized?.observe(box);
    return () => {
      cancelAnimationFrame(frame);
      rows?.removeEventListener('focusin', focused);
      scroller.removeEventListener('scroll', later);
      window.removeEventListener('resize', later);
      sized?.disconnect();
    };
  }, [windowed, count, compact, body]);
  if (!windowed) return { windowed, first: 0, end: count, rowPx: range.rowPx };
  return { windowed, first: Math.min(range.first, count), end: Math.min(range.end, count), rowPx: range.rowPx };
}

// The space of rows not drawn, so the list keeps its height and its scroll.
function Gap({ rows, rowPx, columns }: { rows: number; rowPx: number; columns: number }) {
  if (rows <= 0) return null;
  return (
    <tr className="bt-gap" aria-hidden="true">
      <td colSpan={columns} style={{ height: rows * rowPx }} />
    </tr>
  );
}

export function CallTable({ calls, selectedId, compact, agents, failed = false, onSelect }: Props) {
  const agentName = (id: number | null) => agents.find((a) => a.id === id)?.name ?? '—';
  const body = useRef<HTMLTableSectionElement>(null);
  const { windowed, first, end, rowPx } = useRowWindow(calls.length, compact, body);
  const columns = compact ? 3 : 7;
  return (
    <div className="bt-wrap">
      <table
        className={compact ? 'bt compact' : 'bt'}
        aria-label="통화 목록"
        aria-rowcount={windowed ? calls.length + 1 : undefined}
        tabIndex={-1}
      >
        {compact ? (
          <colgroup>
            <col style={{ width: 56 }} />
            <col />
            <col style={{ width: 128 }} />
          </colgroup>
        ) : (
          <colgroup>
            <col className="bt-c-status" />
            <col className="bt-c-kind" />
            <col className="bt-c-who" />
            <col />
            <col className="bt-c-when" />
            <col className="bt-c-len" />
            <col className="bt-c-agent" />
          </colgroup>
        )}
        <thead>
          {compact ? (
            <tr>
              <th>상태</th>
              <th>고객</th>
              <th>일시</th>
            </tr>
          ) : (
            <tr>
              <th>상태</th>
              <th>유형</th>
              <th>고객</th>
              <th>한줄 요약</th>
              <th>일시</th>
              <th>통화시간</th>
              <th>담당</th>
            </tr>
          )}
        </thead>
        <tbody ref={body}>
          <Gap rows={first} rowPx={rowPx} columns={columns} />
          {calls.slice(first, end).map((c, i) => (
            <Row
              key={c.id}
              call={c}
              on={c.id === selectedId}
              compact={compact}
              agent={compact ? '' : agentName(c.handled_by_agent_id)}
              rowIndex={windowed ? first + i + 2 : undefined}
              onSelect={onSelect}
            />
          ))}
          <Gap rows={calls.length - end} rowPx={rowPx} columns={columns} />
        </tbody>
      </table>
      {calls.length === 0 && !failed && <p className="bt-empty">조건에 맞는 통화가 없습니다.</p>}
    </div>
  );
}
