// The quick-scoring rules without the screen: verdicts in a batch, where the
// keys move the highlight, and how the agreement rates read.
import type { Verdict } from '../../services/analysis';
import type { HumanVerdict, ScoringItem } from '../../services/calls';
import { format_short_datetime } from '../../format';
import { who } from '../../format/people';

export const BATCH_SIZE = 20;

export const MACHINE_LABEL: Record<Verdict, string> = { Did: '했음', DidNot: '안 했음', Unknown: '확인 못 함' };
export const PICKS: readonly { verdict: Verdict; label: string; key: string }[] = [
  { verdict: 'Did', label: '했음', key: '1' },
  { verdict: 'DidNot', label: '안 했음', key: '2' },
  { verdict: 'Unknown', label: '모름', key: '3' },
];

// The user's stored verdict on one item; anything but Did and DidNot is none.
export function human_verdict(item: ScoringItem, code: string): 'Did' | 'DidNot' | null {
  const pair = item.human.find(([c]) => c === code);
  return pair && (pair[1] === 'Did' || pair[1] === 'DidNot') ? pair[1] : null;
}

// The batch with one verdict given: Unknown only takes the old one away.
export function with_verdict(
  batch: readonly ScoringItem[],
  callId: number,
  code: string,
  verdict: Verdict,
): ScoringItem[] {
  return batch.map((it) => {
    if (it.id !== callId) return it;
    const human: HumanVerdict[] = it.human.filter(([c]) => c !== code);
    if (verdict !== 'Unknown') human.push([code, verdict]);
    return { ...it, human };
  });
}

export interface Cursor {
  call: number;
  item: number;
}

// Where the highlight goes. `calls` is the batch size (the index equal to
// it is the finished view); `items` the item count of the call shown.
export function move(
  cur: Cursor,
  key: 'next' | 'ArrowDown' | 'ArrowUp' | 'ArrowRight' | 'ArrowLeft',
  calls: number,
  items: number,
): Cursor {
  switch (key) {
    case 'next':
      return cur.item + 1 < items
        ? { call: cur.call, item: cur.item + 1 }
        : { call: Math.min(cur.call + 1, calls), item: 0 };
    case 'ArrowDown':
      return { call: cur.call, item: Math.max(0, Math.min(cur.item + 1, items - 1)) };
    case 'ArrowUp':
      return { call: cur.call, item: Math.max(cur.item - 1, 0) };
    case 'ArrowRight':
      return { call: Math.min(cur.call + 1, calls), item: 0 };
    case 'ArrowLeft':
      return { call: Math.max(cur.call - 1, 0), item: 0 };
  }
}

// The line that says which call is shown.
export function call_line(it: Pick<ScoringItem, 'called_at' | 'contact_name' | 'phone'>): string {
  return `${format_short_datetime(it.called_at)} · ${who(it, '번호 없음')}`;
}

export function machine_line(verdict: Verdict, quote: string | null | undefined): string {
  const label = MACHINE_LABEL[verdict] ?? MACHINE_LABEL.Unknown;
  return typeof quote === 'string' && quote !== '' ? `기계: ${label} “${quote}”` : `기계: ${label}`;
}

export function format_rate(rate: number | null | undefined): string {
  if (typeof rate !== 'number' || !Number.isFinite(rate)) return '—';
  return `${(rate * 100).toFixed(1)}%`;
}

// A line longer than this is laid out in pieces: one paragraph of 200,000
// characters keeps the browser busy for seconds.
export const TRANSCRIPT_PIECE = 1000;

// The transcript as blocks: its lines, a long one cut after the last blank
// of the second half of each piece (else at the limit, never inside a
// surrogate pair), so that no block is longer than `max`.
export function transcript_pieces(text: string, max: number = TRANSCRIPT_PIECE): string[] {
  const out: string[] = [];
  for (const line of text.split('\n')) {
    let rest = line;
    while (rest.length > max) {
      let cut = rest.lastIndexOf(' ', max - 1) + 1;
      if (cut <= max / 2) {
        cut = max;
        const c = rest.charCodeAt(cut - 1);
        if (c >= 0xd800 && c <= 0xdbff) cut--;
      }
      out.push(rest.slice(0, cut));
      rest = rest.slice(cut);
    }
    out.push(rest);
  }
  return out;
}
