import { describe, expect, it } from 'vitest';
import { who } from '../../format/people';
import { followup_date } from './rules';

describe('follow-up rows', () => {
  it.each([
    ['2026-05-04 14:30:05', '05-04'],
    ['2026-05-04T14:30:05+09:00', '05-04'],
    [null, '날짜 없음'],
    ['', '날짜 없음'],
  ])('the date of %o is %s', (text, want) => {
    expect(followup_date(text)).toBe(want);
  });

  it.each([
    [{ contact_name: '김민수', phone: '01012345678' }, '김민수'],
    [{ contact_name: '', phone: '01012345678' }, '01012345678'],
    [{ contact_name: null, phone: '' }, '번호 없음'],
  ])('the caller of %o is %s', (r, want) => {
    expect(who(r, '번호 없음')).toBe(want);
  });
});
