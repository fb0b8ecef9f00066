import { describe, expect, it } from 'vitest';
import { device_name, kind_label, pending_age, phone_silence_status, recovery_figure, recovery_hint } from './rules';

describe('phone_silence_status', () => {
  const now = new Date(2026, 4, 4, 10, 0, 0).getTime();
  const long = ' — 폰에서 앱이 꺼졌거나 연결이 끊겼을 수 있습니다';
  it.each([
    ['2026-05-03 10:01:00', 'ok', null], // 23 h 59 min
    ['2026-05-03 10:00:00', 'warn', '1일째 조용합니다'], // 24 h
    ['2026-05-01 11:00:00', 'warn', '2일째 조용합니다'], // 71 h
    ['2026-05-01 10:00:00', 'bad', '3일째 조용합니다' + long], // 72 h
    ['2026-05-01 10:00', 'bad', '3일째 조용합니다' + long], // seconds are optional
    ['2026-04-20 09:00:00', 'bad', '14일째 조용합니다' + long],
    ['2026-05-05 10:00:00', 'ok', null], // in the future: age 0
  ])('%s gives %s', (seen, level, text) => {
    expect(phone_silence_status(seen, now)).toEqual({ level, text });
  });

  it.each([
    '2026-05-03T10:00:00',
    '2026-05-03 10:00:00Z',
    '2026-05-03 10:00:00+09:00',
    ' 2026-05-03 10:00:00',
    '2026-05-03',
    '26-05-03 10:00',
    '2026-13-01 10:00:00',
    '2026-02-30 10:00:00',
    '2026-05-03 24:00',
    '',
  ])('%j is unreadable', (seen) => {
    expect(phone_silence_status(seen, now)).toEqual({ level: 'bad', text: '마지막 시각을 읽을 수 없습니다' });
  });
});

describe('staff-phone labels', () => {
  it.each([
    [{ label: ' 상담폰 ', device_id: 'abcdef0123456789' }, '상담폰'],
    [{ label: '  ', device_id: 'abcdef0123456789' }, 'abcdef01'],
    [{ label: '', device_id: '폰하나둘셋넷다섯여섯' }, '폰하나둘셋넷다섯'],
    [{ label: '', device_id: 'a1' }, 'a1'],
    [{ label: ' ', device_id: '' }, '이름 없는 폰'],
  ])('device_name(%j) = %s', (d, want) => expect(device_name(d)).toBe(want));

  it.each([
    ['missed', '못 받음'],
    ['answered', '받음'],
    ['outgoing', '건 전화'],
    ['failed', '연결 실패'],
    ['blocked', '차단'],
    ['dialed', '건 시도'],
    ['voicemail', 'voicemail'],
    ['constructor', 'constructor'],
  ])('kind_label(%s) = %s', (k, want) => expect(kind_label(k)).toBe(want));

  it.each([
    [0, '방금', false],
    [1, '1시간 전', false],
    [5, '5시간 전', false],
    [23, '23시간 전', false],
    [24, '1일 전', true],
    [49, '2일 전', true],
  ])('pending_age(%i) = %s', (hours, text, late) => expect(pending_age({ hours })).toEqual({ text, late }));
});

describe('recovery figures', () => {
  it.each([
    [3, 7, '3 / 7명 (42%)'],
    [2, 3, '2 / 3명 (66%)'],
    [7, 7, '7 / 7명 (100%)'],
    [0, 5, '0 / 5명 (0%)'],
  ])('%i of %i reads %s', (recovered_people, missed_people, want) => {
    expect(recovery_figure({ recovered_people, missed_people })).toBe(want);
  });

  it.each([
    [{ recovered_people: 3, median_minutes: 95 }, '놓친 손님을 24시간 안에 다시 이었습니다 · 가운데값 95분'],
    [{ recovered_people: 3, median_minutes: 0 }, '놓친 손님을 24시간 안에 다시 이었습니다 · 가운데값 0분'],
    [{ recovered_people: 3, median_minutes: null }, '놓친 손님을 24시간 안에 다시 이었습니다'],
    [{ recovered_people: 0, median_minutes: 12 }, '놓친 손님을 24시간 안에 다시 이었습니다'],
  ])('hint of %j', (s, want) => expect(recovery_hint(s)).toBe(want));
});
