// Dates as the screens show them. Stored texts are read in the computer's
// local time; an unreadable text counts as missing.

const WEEKDAYS = ['일', '월', '화', '수', '목', '금', '토'];

export function parse_datetime(text: string | null | undefined): Date | null {
  if (!text) return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

const two = (n: number) => String(n).padStart(2, '0');

export function weekday_label(text: string | null | undefined): string | null {
  const d = parse_datetime(text);
  return d ? WEEKDAYS[d.getDay()] : null;
}

export function time_of_day_label(text: string | null | undefined): string | null {
  const d = parse_datetime(text);
  if (!d) return null;
  const h = d.getHours();
  if (h < 6) return '새벽';
  if (h < 12) return '오전';
  if (h < 18) return '오후';
  return '저녁';
}

export function format_full_datetime(text: string | null | undefined): string {
  const d = parse_datetime(text);
  if (!d) return '';
  return (
    `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} (${WEEKDAYS[d.getDay()]}) ` +
    `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
  );
}

// Month-day and hours:minutes cut from the stored text, whatever separates
// date and time; not parsed.
export function format_short_datetime(text: string | null | undefined): string {
  if (!text) return '날짜 없음';
  return `${text.slice(5, 10)} ${text.slice(11, 16)}`;
}

export function format_event_stamp(text: string): string {
  return /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}/.test(text) ? format_short_datetime(text) : text;
}
