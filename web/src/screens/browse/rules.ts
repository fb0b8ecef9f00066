// The browse screen's rules that need no screen: where a query goes, the
// page-side filters, stepping through a list, and the ask box's chips.
import { format_full_datetime, format_min_amount, time_of_day_label, weekday_label } from '../../format';
import type { AdvancedSearch, Call, CallStatus, Direction } from '../../services/calls';
import type { SearchSpec } from '../../services/pipeline';

export interface SearchFields {
  phone: string;
  name: string;
  content: string;
  dateFrom: string;
  dateTo: string;
  category: string;
}

export const EMPTY_FIELDS: SearchFields = { phone: '', name: '', content: '', dateFrom: '', dateTo: '', category: '' };

// A phone number: at least 3 digits and nothing but digits, blanks and "-".
export function is_phone_query(query: string): boolean {
  const rest = query.replace(/[\s-]/g, '');
  const digits = query.replace(/\D/g, '').length;
  return digits >= 3 && digits === rest.length;
}

// The fields a query from the frame fills, as typed.
export function fields_for_query(query: string): SearchFields {
  if (query === '') return EMPTY_FIELDS;
  return is_phone_query(query) ? { ...EMPTY_FIELDS, phone: query } : { ...EMPTY_FIELDS, content: query };
}

// Empty fields go as null; the store trims the rest.
export function search_args(f: SearchFields): AdvancedSearch {
  const v = (s: string) => (s === '' ? null : s);
  return {
    phone: v(f.phone),
    name: v(f.name),
    content: v(f.content),
    dateFrom: v(f.dateFrom),
    dateTo: v(f.dateTo),
    category: v(f.category),
  };
}

export type Weekday = '월' | '화' | '수' | '목' | '금' | '토' | '일';
export type DayPart = '새벽' | '오전' | '오후' | '저녁';

// '' is "all".
export interface Filters {
  status: CallStatus | '';
  direction: Direction | '';
  weekday: Weekday | '';
  dayPart: DayPart | '';
}

export const NO_FILTERS: Filters = { status: '', direction: '', weekday: '', dayPart: '' };

export const WEEKDAYS: readonly Weekday[] = ['월', '화', '수', '목', '금', '토', '일'];
export const DAY_PARTS: readonly DayPart[] = ['새벽', '오전', '오후', '저녁'];

export function apply_filters(calls: readonly Call[], f: Filters): Call[] {
  return calls.filter(
    (c) =>
      (f.status === '' || c.status === f.status) &&
      (f.direction === '' || c.direction === f.direction) &&
      (f.weekday === '' || weekday_label(c.called_at) === f.weekday) &&
      (f.dayPart === '' || time_of_day_label(c.called_at) === f.dayPart),
  );
}

// Previous is the row below (older), next the row above (newer); a call
// outside the list has neither.
export interface Steps {
  hasPrev: boolean;
  hasNext: boolean;
  prev: Call | null;
  next: Call | null;
}

export function steps_of(list: readonly Call[], selectedId: number | null | undefined): Steps {
  const i = selectedId == null ? -1 : list.findIndex((c) => c.id === selectedId);
  if (i < 0) return { hasPrev: false, hasNext: false, prev: null, next: null };
  const prev = list[i + 1] ?? null;
  const next = i > 0 ? list[i - 1] : null;
  return { hasPrev: prev !== null, hasNext: next !== null, prev, next };
}

// The conditions the model understood, one chip each, in the order the answer lists them.
export function ask_chips(cond: SearchSpec): string[] {
  const chips: string[] = [];
  if (cond.period && cond.period !== '전체') chips.push(cond.period);
  chips.push(...(cond.keywords ?? []));
  for (const p of cond.products ?? []) chips.push(`제품 ${p}`);
  if (cond.kind != null) chips.push(cond.kind);
  if (cond.mood != null) chips.push(`기분 ${cond.mood}`);
  if (cond.has_todos) chips.push('할 일 남음');
  if (cond.min_won != null) chips.push(format_min_amount(cond.min_won));
  if (cond.phone != null) chips.push(`번호 ${cond.phone}`);
  return chips;
}

const PILL: Record<string, string> = {
  as: 'pill-violet',
  quote: 'pill-blue',
  reservation: 'pill-amber',
  purchase: 'pill-green',
};

export function category_pill_class(code: string): string {
  return PILL[code] ?? 'pill-gray';
}

// The compact list's date: the full form cut after the minutes.
export function compact_datetime(text: string | null): string {
  const full = format_full_datetime(text);
  return full === '' ? '—' : full.slice(0, -3);
}

// A long list draws only the rows near the view; a short one draws them all.
export const WINDOW_FROM = 100;

export interface RowRange {
  first: number; // the first row drawn
  end: number; // one past the last row drawn
}

// The rows that cover the scrolling box's view and `overscan` rows either
// side of it. `bodyTop` and the view's edges in the same coordinates; the
// rows are `rowPx` high each.
export function rows_in_view(
  count: number,
  g: { viewTop: number; viewBottom: number; bodyTop: number; rowPx: number },
  overscan: number,
): RowRange {
  if (count <= 0) return { first: 0, end: 0 };
  const px = g.rowPx > 0 ? g.rowPx : 1;
  const from = Math.floor((g.viewTop - g.bodyTop) / px) - overscan;
  const to = Math.ceil((g.viewBottom - g.bodyTop) / px) + overscan;
  const first = Math.min(Math.max(0, from), count - 1);
  const end = Math.max(first + 1, Math.min(count, to));
  return { first, end };
}
