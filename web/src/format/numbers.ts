// Durations, clock times, phone numbers and amounts.

export function format_duration_hms(seconds: number): string {
  if (!Number.isInteger(seconds) || seconds < 0) return '0초';
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  const parts: string[] = [];
  if (h > 0) parts.push(`${h}시간`);
  if (m > 0) parts.push(`${m}분`);
  if (s > 0) parts.push(`${s}초`);
  return parts.length ? parts.join(' ') : '0초';
}

// Player times: minutes are not wrapped into hours (an 80-minute call ends at 80:00).
export function format_clock(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '00:00';
  const s = Math.floor(seconds);
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

export function format_phone(number: string): string {
  const d = number.replace(/\D/g, '');
  if (d.length === 11) return `${d.slice(0, 3)}-${d.slice(3, 7)}-${d.slice(7)}`;
  if (d.length === 10) return `${d.slice(0, 3)}-${d.slice(3, 6)}-${d.slice(6)}`;
  return number;
}

export function format_min_amount(won: number): string {
  if (won % 10000 === 0) return `${won / 10000}만원 이상`;
  return `${group_thousands(won)}원 이상`;
}
// A whole number with a comma before every group of three digits from the right.
export function group_thousands(n: number): string {
  const digits = String(Math.abs(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return n < 0 ? '-' + digits : digits;
}
