// The dashboard's rules: when each banner shows and what it says, the metric
// figures and hour bars, and the callback times.
import type { Callback } from '../../services/customers';
import type { HourCount, IngestState, MetricsOverview, ScoringProgress } from '../../services/calls';
import { parse_datetime } from '../../format';

export const QUIET_DAYS = 3;
export const SCORING_GOAL = 20;
export const LATEST_SHOWN = 8;
export const CALLBACKS_SHOWN = 6;
export const ALERT_ROWS = 30;
export const PERIODS = [
  { days: 7, label: '7일' },
  { days: 30, label: '30일' },
  { days: 0, label: '전체' },
] as const;

export interface Banner {
  title: string;
  line: string;
}

export function freshness_banner(s: IngestState | null): Banner | null {
  if (!s || s.days_since === null) return null;
  if (s.days_since < QUIET_DAYS && s.schedule_on) return null;
  const title =
    s.days_since >= QUIET_DAYS ? `${s.days_since}일째 새 통화가 들어오지 않았습니다` : '자동 처리가 꺼져 있습니다';
  const parts = [
    s.last_called_at === null ? '녹음이 한 건도 없습니다' : `마지막 통화 ${s.last_called_at.slice(0, 10)}`,
  ];
  if (!s.schedule_on) parts.push('자동 처리 꺼짐');
  return { title, line: parts.join(' · ') };
}

export interface Nudge {
  percent: number;
  line: string;
}

export function scoring_nudge(p: ScoringProgress | null): Nudge | null {
  if (!p || p.scorable <= 0 || p.fully_scored >= SCORING_GOAL) return null;
  return {
    percent: Math.min(100, Math.round((p.fully_scored / SCORING_GOAL) * 100)),
    line: `통화 ${SCORING_GOAL}건을 직접 매기면 값이 나옵니다 · 지금 ${p.fully_scored}건`,
  };
}

const finite = (x: number | null | undefined) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
const percent = (x: number | null | undefined) => `${Math.round(finite(x) * 100)}%`;
const seconds = (x: number) => `${Math.round(finite(x))}초`;
const times = (x: number) => `${finite(x).toFixed(1)}회`;

export function metric_figures(m: MetricsOverview): { label: string; value: string }[] {
  return [
    { label: '많이 말한 쪽', value: percent(m.avg_top_talk_ratio) },
    { label: '침묵', value: percent(m.avg_silence_ratio) },
    { label: '평균 최장 독백', value: seconds(m.avg_longest_monologue_sec) },
    { label: '가장 긴 독백', value: seconds(m.max_longest_monologue_sec) },
    { label: '평균 끼어듦', value: times(m.avg_interruptions) },
    { label: '되걸려 온 전화', value: percent(m.repeat_caller_ratio) },
    { label: '군더더기 말', value: m.filler_ratio === null ? '—' : percent(m.filler_ratio) },
  ];
}

export interface HourBar {
  hour: number;
  count: number;
  // Percent of the strip's height.
  height: number;
}

// A bar with calls is never lower than 6 %, so a quiet hour stays visible.
export function hour_bars(byHour: readonly HourCount[]): HourBar[] {
  const counts = Array.from({ length: 24 }, (_, h) => byHour.find((x) => x.hour === h)?.count ?? 0);
  const max = Math.max(0, ...counts);
  return counts.map((count, hour) => ({ hour, count, height: count > 0 ? Math.max(6, (count / max) * 100) : 0 }));
}

// A failure text without its leading "Error:".
export function metrics_failure(e: string): string {
  const text = e.replace(/^\s*error\s*:\s*/i, '').trim();
  return text === '' ? '지표를 불러오지 못했습니다.' : `지표를 불러오지 못했습니다. ${text}`;
}

export function is_overdue(c: Callback, now: number): boolean {
  const at = parse_datetime(c.remind_at);
  return at !== null && at.getTime() < now;
}

const two = (n: number) => String(n).padStart(2, '0');

// "MM/DD HH:MM" in local time, or the stored text when it is no date.
export function remind_label(text: string): string {
  const d = parse_datetime(text);
  if (!d) return text;
  return `${two(d.getMonth() + 1)}/${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

// Month and day of a stored date-time text, as stored.
export const hit_date = (calledAt: string | null) => (calledAt ? calledAt.slice(5, 10) : '날짜 없음');
