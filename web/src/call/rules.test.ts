import { describe, expect, it } from 'vitest';
import {
  delete_question,
  format_won,
  format_speaking_time,
  local_to_utc_iso,
  mood_tag,
  share_label,
  verdict_mark,
} from './rules';
import { category_label, CATEGORIES } from '../format';

describe('speaking times and shares', () => {
  it.each([
    [0, '0초'],
    [30, '30초'],
    [59.4, '59초'],
    [59.6, '1분 0초'],
    [60, '1분 0초'],
    [90, '1분 30초'],
    [3725, '62분 5초'],
    [Number.NaN, '0초'],
  ])('format_speaking_time(%s) = %s', (s, want) => expect(format_speaking_time(s)).toBe(want));

  it.each([
    [0.75, 90, '75% · 1분 30초'],
    [0.25, 30, '25% · 30초'],
    [0.333, 10, '33% · 10초'],
    [0.005, 1, '1% · 1초'],
    [1, 60, '100% · 1분 0초'],
  ])('share_label(%s, %s) = %s', (r, s, want) => expect(share_label(r, s)).toBe(want));
});

describe('amounts, moods and verdicts', () => {
  it.each([
    [1500000, '1,500,000원'],
    [0, '0원'],
    [-25000, '-25,000원'],
    [999, '999원'],
    [1000, '1,000원'],
  ])('format_won(%s) = %s', (w, want) => expect(format_won(w)).toBe(want));
  it.each([
    ['좋음', '기분 좋음', 'mood-good'],
    ['보통', '기분 보통', 'mood-mid'],
    ['나쁨', '기분 나쁨', 'mood-bad'],
    ['모름', '기분 모름', 'mood-unknown'],
    ['화남', '기분 모름', 'mood-unknown'],
  ])('mood %s', (m, text, cls) => expect(mood_tag(m)).toEqual({ text, cls }));
  it.each([
    ['Did', '했음', 'did'],
    ['DidNot', '안 했음', 'didnot'],
    ['Unknown', '확인 못 함', 'unknown'],
    ['Maybe', '확인 못 함', 'unknown'],
  ])('verdict %s', (v, text, cls) => expect(verdict_mark(v)).toEqual({ text, cls }));
  it('categories in their fixed order; anything else reads —', () => {
    expect(CATEGORIES.map((c) => c.label)).toEqual(['AS문의', '견적문의', '예약문의', '구매문의', '매장문의', '기타']);
    expect([category_label('quote'), category_label(null), category_label('spam')]).toEqual(['견적문의', '—', '—']);
  });
});

// The tests run with TZ=Asia/Seoul (UTC+9, no daylight saving).
describe('callback time', () => {
  it.each([
    ['2026-05-05T09:00', '2026-05-05T00:00:00.000Z'],
    ['2026-05-05T08:30', '2026-05-04T23:30:00.000Z'],
    ['2026-01-01T00:00:15', '2025-12-31T15:00:15.000Z'],
    ['2026-05-05T09:00:00.5', '2026-05-05T00:00:00.500Z'],
    ['', null],
    ['2026-05-05', null],
    ['내일 아침', null],
    // Years as a date field takes them from the keyboard.
    ['0026-06-01T09:30', null],
    ['20266-06-01T09:30', null],
    ['2100-01-01T09:00', '2100-01-01T00:00:00.000Z'],
  ])('%j → %j', (local, want) => expect(local_to_utc_iso(local)).toBe(want));
});

it('the delete question has three lines, the caller quoted', () => {
  expect(delete_question('김민수', '2026-05-04 (월) 14:30:05').split('\n')).toEqual([
    '이 통화 기록을 목록에서 삭제할까요?',
    '"김민수" · 2026-05-04 (월) 14:30:05',
    '(원본 음성파일은 보관함에 그대로 남습니다)',
  ]);
});
