import { describe, expect, it } from 'vitest';
import { format_remind_at, is_overdue } from './rules';

// Tests run in Asia/Seoul (UTC+9).
describe('callback reminder times', () => {
  it.each([
    ['2026-05-04T05:07:00.000Z', '2026-05-04 14:07'],
    ['2026-12-31T15:30:00.000Z', '2027-01-01 00:30'],
    ['내일 오전', '내일 오전'],
    ['', ''],
  ])('%s is shown as %s', (text, want) => {
    expect(format_remind_at(text)).toBe(want);
  });

  const now = Date.parse('2026-05-04T06:00:00.000Z');
  it.each([
    ['2026-05-04T05:59:59.000Z', true],
    ['2026-05-04T06:00:00.000Z', false],
    ['2026-05-05T00:00:00.000Z', false],
    ['내일 오전', false],
    ['', false],
  ])('%s overdue: %s', (text, want) => {
    expect(is_overdue(text, now)).toBe(want);
  });
});
