import { describe, expect, test } from 'vitest';
import { last_check_hint } from './update_rules';

const NOW = Date.UTC(2026, 11, 15, 3, 0, 0);
const MIN = 60_000;
const TAIL = ' · 세 시간마다 스스로 확인합니다';
const NEVER = '아직 한 번도 확인하지 못했습니다 — 네트워크를 확인해 주세요';

describe('last_check_hint', () => {
  test.each([
    ['59 minutes ago', String(NOW - 59 * MIN - 30_000), `마지막 확인 59분 전${TAIL}`],
    ['60 minutes ago', String(NOW - 60 * MIN), `마지막 확인 1시간 전${TAIL}`],
    ['90 minutes ago', String(NOW - 90 * MIN), `마지막 확인 1시간 전${TAIL}`],
    ['5 hours ago', String(NOW - 300 * MIN - 1), `마지막 확인 5시간 전${TAIL}`],
    ['just now', String(NOW), `마지막 확인 0분 전${TAIL}`],
    ['in the future', String(NOW + 45 * MIN), `마지막 확인 0분 전${TAIL}`],
    ['missing', null, NEVER],
    ['zero', '0', NEVER],
    ['empty', '', NEVER],
    ['not a number', 'yesterday', NEVER],
  ])('%s', (_name, value, want) => {
    expect(last_check_hint({ value }, NOW)).toBe(want);
  });

  test('unreadable storage gives no hint', () => {
    expect(last_check_hint(null, NOW)).toBe('');
  });
});
