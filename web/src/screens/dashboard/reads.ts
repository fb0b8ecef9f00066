// The dashboard's reads, in one place for the screen and for the page's
// start: the main window asks them with its first reads, while the frame is
// still deciding what to show (the dashboard is what it shows first), and the
// screen takes each answer once as it mounts.
import { ahead_read, type AheadRead } from '../../services/ahead';
import {
  data_stats,
  ingest_state,
  keyword_alerts,
  metrics_overview,
  scoring_progress,
  search_calls,
} from '../../services/calls';
import { list_callbacks } from '../../services/customers';
import { ALERT_ROWS, LATEST_SHOWN } from './rules';

// The period the panels open with.
export const FIRST_DAYS = 30;

// What the screen asks as it first opens, filled in as each read is named.
const first: AheadRead<unknown>[] = [];

// A read the screen takes, and `peek`: its answer when it is already in, so
// the part is drawn with it at once rather than first as loading.
export type Read<T> = AheadRead<T>;
export type PeriodRead<T> = ((days: number) => Promise<T>) & { peek: (days: number) => { value: T } | undefined };

function taken<T>(name: string, read: () => Promise<T>): Read<T> {
  const r = ahead_read(`dashboard:${name}`, read);
  first.push(r);
  return r;
}

function taken_for<T>(name: string, read: (days: number) => Promise<T>): PeriodRead<T> {
  const of = (days: number) => ahead_read(`dashboard:${name}:${days}`, () => read(days));
  first.push(of(FIRST_DAYS));
  return Object.assign((days: number) => of(days)(), { peek: (days: number) => of(days).peek() });
}

// Stable functions: the screen's hooks read again when one changes. Asked in
// this order, the longest first: the program reads the requests one after
// another while the first ones already run, and the longest decides when the
// last answer is in (on 100,000 calls the watch words take as long as the
// other six together).
export const read_alerts = taken_for('alerts', (days) => keyword_alerts(days, ALERT_ROWS));
export const read_metrics = taken_for('metrics', metrics_overview);
export const read_scoring = taken('scoring', scoring_progress);
// Only the calls the panel shows: the newest 300 carry their transcripts, a
// reply the page would take in and throw away.
export const read_latest = taken('latest', () => search_calls('', LATEST_SHOWN));
export const read_ingest = taken('ingest', ingest_state);
export const read_stats = taken('stats', data_stats);
export const read_callbacks = taken('callbacks', () => list_callbacks(true));

// Asks every read the dashboard makes as it first opens.
export function ask_dashboard_ahead(keepMs: number): void {
  for (const read of first) read.ask(keepMs);
}
