// What the staff-phones screen works out from the records it reads.
import type { PhoneDevice, PendingRecovery, RecoveryStats } from '../../services/phonelink';

export type SilenceLevel = 'ok' | 'warn' | 'bad';

export interface SilenceStatus {
  level: SilenceLevel;
  text: string | null;
}

const HOUR_MS = 3_600_000;
const STAMP = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})(?::(\d{2}))?$/;

// The local time of a stored stamp, or null when the text is not one (a
// stamp that names no real moment, such as month 13, is not one either).
export function read_local_stamp(text: string): Date | null {
  const m = STAMP.exec(text);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map((p) => Number(p ?? '0'));
  const t = new Date(y, mo - 1, d, h, mi, s);
  const same =
    t.getFullYear() === y &&
    t.getMonth() === mo - 1 &&
    t.getDate() === d &&
    t.getHours() === h &&
    t.getMinutes() === mi &&
    t.getSeconds() === s;
  return same ? t : null;
}

// How long a phone has been quiet, from its last contact.
export function phone_silence_status(last_seen: string, now: number): SilenceStatus {
  const then = read_local_stamp(last_seen);
  if (!then) return { level: 'bad', text: '마지막 시각을 읽을 수 없습니다' };
  const hours = Math.max(0, Math.floor((now - then.getTime()) / HOUR_MS));
  if (hours < 24) return { level: 'ok', text: null };
  const days = Math.floor(hours / 24);
  if (hours < 72) return { level: 'warn', text: `${days}일째 조용합니다` };
  return { level: 'bad', text: `${days}일째 조용합니다 — 폰에서 앱이 꺼졌거나 연결이 끊겼을 수 있습니다` };
}

export function device_name(d: Pick<PhoneDevice, 'label' | 'device_id'>): string {
  const label = d.label.trim();
  if (label) return label;
  const head = Array.from(d.device_id).slice(0, 8).join('');
  return head || '이름 없는 폰';
}

const KIND_LABELS: Record<string, string> = {
  missed: '못 받음',
  answered: '받음',
  outgoing: '건 전화',
  failed: '연결 실패',
  blocked: '차단',
  dialed: '건 시도',
};

export function kind_label(kind: string): string {
  return Object.prototype.hasOwnProperty.call(KIND_LABELS, kind) ? KIND_LABELS[kind] : kind;
}

// A waiting caller's age; over a day old reads as an error.
export function pending_age(p: Pick<PendingRecovery, 'hours'>): { text: string; late: boolean } {
  if (p.hours >= 24) return { text: `${Math.floor(p.hours / 24)}일 전`, late: true };
  if (p.hours === 0) return { text: '방금', late: false };
  return { text: `${p.hours}시간 전`, late: false };
}

// Rounded down, so 3 of 7 reads 42 %, never more than was reached.
export function recovery_figure(s: Pick<RecoveryStats, 'missed_people' | 'recovered_people'>): string {
  const pct = Math.floor((s.recovered_people * 100) / s.missed_people);
  return `${s.recovered_people} / ${s.missed_people}명 (${pct}%)`;
}

export function recovery_hint(s: Pick<RecoveryStats, 'recovered_people' | 'median_minutes'>): string {
  const base = '놓친 손님을 24시간 안에 다시 이었습니다';
  return s.median_minutes !== null && s.recovered_people > 0 ? `${base} · 가운데값 ${s.median_minutes}분` : base;
}
