// Small rules of the analysis panels and the actions: how times, amounts,
// moods and verdicts read, and what a booking sends.
import { group_thousands } from '../format';
import type { Verdict } from '../services/analysis';

// Rounded to whole seconds; minutes are not wrapped into hours.
export function format_speaking_time(sec: number): string {
  const n = Math.round(Number.isFinite(sec) ? sec : 0);
  if (n < 60) return `${n}초`;
  return `${Math.floor(n / 60)}분 ${n % 60}초`;
}

export function format_won(won: number): string {
  return group_thousands(won) + '원';
}

export function percent(ratio: number): number {
  return Math.round((Number.isFinite(ratio) ? ratio : 0) * 100);
}

// One bar row of the metrics: "75% · 1분 30초".
export function share_label(ratio: number, sec: number): string {
  return `${percent(ratio)}% · ${format_speaking_time(sec)}`;
}

const MOODS: Record<string, [string, string]> = {
  좋음: ['기분 좋음', 'mood-good'],
  보통: ['기분 보통', 'mood-mid'],
  나쁨: ['기분 나쁨', 'mood-bad'],
};
export function mood_tag(mood: string): { text: string; cls: string } {
  const [text, cls] = MOODS[mood] ?? ['기분 모름', 'mood-unknown'];
  return { text, cls };
}

export function verdict_mark(verdict: string): { text: string; cls: string } {
  if (verdict === 'Did') return { text: '했음', cls: 'did' };
  if (verdict === 'DidNot') return { text: '안 했음', cls: 'didnot' };
  return { text: '확인 못 함', cls: 'unknown' };
}

export const VERDICT_BUTTONS: readonly { verdict: Verdict; text: string }[] = [
  { verdict: 'Did', text: '했음' },
  { verdict: 'DidNot', text: '안 했음' },
  { verdict: 'Unknown', text: '모름' },
];

// A local date-time input's text ("2026-05-05T09:00") as the UTC instant in
// ISO form with milliseconds and "Z"; null when it cannot be read. A year
// typed short ("0026") is refused: Date would make it 1926.
export function local_to_utc_iso(local: string): string | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?$/.exec(local);
  if (!m) return null;
  const [y, mo, d, h, mi, s = '0', ms = '0'] = m.slice(1);
  if (+y < 1000) return null;
  const at = new Date(+y, +mo - 1, +d, +h, +mi, +s, +ms.padEnd(3, '0'));
  return Number.isNaN(at.getTime()) ? null : at.toISOString();
}

export const UNREADABLE_BOOKING_TIME = '예약 일시를 읽지 못했습니다 (연도는 네 자리로 입력해 주세요)';

// The delete question, three lines.
export function delete_question(label: string, when: string): string {
  return [
    '이 통화 기록을 목록에서 삭제할까요?',
    `"${label}" · ${when}`,
    '(원본 음성파일은 보관함에 그대로 남습니다)',
  ].join('\n');
}
