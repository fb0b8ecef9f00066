import { describe, expect, it } from 'vitest';
import {
  caller_label,
  empty_customer,
  format_clock,
  format_duration_hms,
  format_event_stamp,
  format_full_datetime,
  format_min_amount,
  format_phone,
  format_short_datetime,
  split_highlights,
  time_of_day_label,
  weekday_label,
} from '.';

describe('durations and clock times', () => {
  it.each([
    [0, '0초'],
    [-5, '0초'],
    [12.5, '0초'],
    [Number.NaN, '0초'],
    [59, '59초'],
    [60, '1분'],
    [3600, '1시간'],
    [3725, '1시간 2분 5초'],
    [7205, '2시간 5초'],
  ])('format_duration_hms(%s) = %s', (s, want) => expect(format_duration_hms(s)).toBe(want));

  it.each([
    [0, '00:00'],
    [-1, '00:00'],
    [Number.NaN, '00:00'],
    [Number.POSITIVE_INFINITY, '00:00'],
    [9.9, '00:09'],
    [65, '01:05'],
    [4800, '80:00'],
    [6001, '100:01'],
  ])('format_clock(%s) = %s', (s, want) => expect(format_clock(s)).toBe(want));
});

describe('phone numbers and amounts', () => {
  it.each([
    ['01012345678', '010-1234-5678'],
    ['010 1234 5678', '010-1234-5678'],
    ['0212345678', '021-234-5678'],
    ['031-123-4567', '031-123-4567'],
    ['821012345678', '821012345678'],
    ['+82 10-1234', '+82 10-1234'],
    ['1588-1234', '1588-1234'],
    ['', ''],
  ])('format_phone(%j) = %j', (n, want) => expect(format_phone(n)).toBe(want));

  it.each([
    [30000, '3만원 이상'],
    [0, '0만원 이상'],
    [1230000, '123만원 이상'],
    [25000, '25,000원 이상'],
    [999, '999원 이상'],
    [1234567, '1,234,567원 이상'],
  ])('format_min_amount(%s) = %s', (w, want) => expect(format_min_amount(w)).toBe(want));
});

describe('dates in local time', () => {
  it.each([
    ['2024-05-03 14:05:09', '2024-05-03 (금) 14:05:09', '금', '오후'],
    ['2024-05-03T05:59:00+09:00', '2024-05-03 (금) 05:59:00', '금', '새벽'],
    ['2024-05-05T06:00:00+09:00', '2024-05-05 (일) 06:00:00', '일', '오전'],
    ['2024-05-04T18:00:00+09:00', '2024-05-04 (토) 18:00:00', '토', '저녁'],
    ['2024-05-03T23:30:00Z', '2024-05-04 (토) 08:30:00', '토', '오전'],
    ['날짜 아님', '', null, null],
    ['', '', null, null],
  ])('%j → %j, %s, %s', (text, full, weekday, part) => {
    expect(format_full_datetime(text)).toBe(full);
    expect(weekday_label(text)).toBe(weekday);
    expect(time_of_day_label(text)).toBe(part);
  });

  it.each([
    ['2024-05-03 14:05:09', '05-03 14:05'],
    ['2024-05-03T14:05:09+09:00', '05-03 14:05'],
    ['', '날짜 없음'],
    [null, '날짜 없음'],
  ])('format_short_datetime(%j) = %j', (t, want) => expect(format_short_datetime(t)).toBe(want));

  it.each([
    ['2024-05-03 14:05:09', '05-03 14:05'],
    ['2024-05-03 14:05', '05-03 14:05'],
    ['2024-05-03T14:05:09', '2024-05-03T14:05:09'],
    ['어제', '어제'],
  ])('format_event_stamp(%j) = %j', (t, want) => expect(format_event_stamp(t)).toBe(want));
});

describe('split_highlights', () => {
  const r = (text: string, hit = false) => ({ text, hit });
  it.each([
    ['', ['as'], []],
    ['AS접수 as', [], [r('AS접수 as')]],
    ['AS접수 as', ['', '  '], [r('AS접수 as')]],
    ['AS접수 as', ['as', 'AS접수'], [r('AS접수', true), r(' '), r('as', true)]],
    ['견적 주세요', ['견적', '견적'], [r('견적', true), r(' 주세요')]],
    ['a+b 그리고 (c)', ['a+b', '(c)'], [r('a+b', true), r(' 그리고 '), r('(c)', true)]],
    ['SSDssd', ['ssd'], [r('SSDssd', true)]],
    ['없는 말', ['있다'], [r('없는 말')]],
  ])('%j with %j', (text, words, want) => expect(split_highlights(text, words)).toEqual(want));
});

describe('names and blank records', () => {
  it.each([
    [{ contact_name: '김민수', phone: '01012345678', contact_type: 'contact_name' }, '김민수'],
    [{ contact_name: '', phone: '01012345678', contact_type: 'phone' }, '01012345678'],
    [{ contact_name: null, phone: null, contact_type: 'private' }, '발신표시제한'],
    [{ contact_name: null, phone: '', contact_type: 'phone' }, '알 수 없음'],
  ] as const)('caller_label(%j) = %s', (c, want) => expect(caller_label(c)).toBe(want));

  it('starts customer forms blank, fields in record order, a fresh object each time', () => {
    const c = empty_customer();
    expect(Object.keys(c)).toEqual([
      'id',
      'customer_no',
      'name',
      'phone',
      'mobile',
      'email',
      'birth_date',
      'gender',
      'type',
      'business_no',
      'postal_code',
      'address1',
      'address2',
      'marketing_consent',
      'sms_consent',
      'email_consent',
      'vip_level',
      'notes',
      'extra_phones',
    ]);
    expect(c).toMatchObject({ id: null, name: '', type: 'individual', marketing_consent: false });
    c.name = 'x';
    expect(empty_customer().name).toBe('');
  });
});
