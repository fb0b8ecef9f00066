// The self-update's timing and the settings screen's last-check hint; no
// calls to the back end here.
export const UPDATE_CHECKED_KEY = 'derir.updateCheckedAt';
export const FOCUS_GAP_MS = 30 * 60 * 1000;
export const FORCED_EVERY_MS = 3 * 60 * 60 * 1000;

const EVERY_THREE_HOURS = ' · 세 시간마다 스스로 확인합니다';

// `read` is null when the storage cannot be read at all.
export function last_check_hint(read: { value: string | null } | null, nowMs: number): string {
  if (!read) return '';
  const at = read.value === null || read.value.trim() === '' ? NaN : Number(read.value);
  if (!Number.isFinite(at) || at === 0) return '아직 한 번도 확인하지 못했습니다 — 네트워크를 확인해 주세요';
  const m = Math.max(0, Math.floor((nowMs - at) / 60000));
  if (m < 60) return `마지막 확인 ${m}분 전${EVERY_THREE_HOURS}`;
  return `마지막 확인 ${Math.floor(m / 60)}시간 전${EVERY_THREE_HOURS}`;
}
