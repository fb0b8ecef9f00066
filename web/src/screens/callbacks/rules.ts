// How a callback's reminder time reads and when it is overdue.
import { parse_datetime } from '../../format';

const two = (n: number) => String(n).padStart(2, '0');

// Local time to the minute; a text that is no date-time is shown as it is.
export function format_remind_at(remindAt: string): string {
  const d = parse_datetime(remindAt);
  if (!d) return remindAt;
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function is_overdue(remindAt: string, now: number): boolean {
  const d = parse_datetime(remindAt);
  return d !== null && d.getTime() < now;
}
