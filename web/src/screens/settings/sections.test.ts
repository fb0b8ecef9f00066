// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { agent_stats_line } from './agents';
import { backlog_message, path_question } from './data';
import { looks_like_token, without_secret } from './diarize';
import { keyword_to_add } from './keywords';
import { bitrate_of, opus_enabled_of, opus_question, opus_summary } from './opus';
import { backfill_message, import_message } from './phonebook';

// The helpers under test need no back end; the real shell module would open
// a socket whose retries outlive the test's environment.
vi.mock('../../shell', () => ({
  invoke: vi.fn(() => new Promise(() => {})),
  listen: vi.fn(async () => () => {}),
  shell: {},
  open_consultation_window: vi.fn(),
  convert_file_src: (p: string) => p,
}));

describe('watch words', () => {
  it.each([
    ['  계약  ', ['계약'], null],
    ['계약, 고장', ['계약'], '계약, 고장'],
    ['AS', ['as'], 'AS'],
    ['   ', [], null],
    [' 입금\t', [], '입금'],
  ] as const)('%j with %j sends %j', (input, listed, want) => {
    expect(keyword_to_add(input, listed)).toBe(want);
  });
});

describe('phone book messages', () => {
  it('names the held-back namesakes only when there are some', () => {
    expect(import_message({ cards: 12, numbers: 15, added: 9, backfilled: 4, ambiguous: 0 })).toBe(
      '연락처 12명(번호 15개) 중 9개 새로 등록 · 통화 4건에 번호 채움',
    );
    expect(import_message({ cards: 12, numbers: 15, added: 9, backfilled: 4, ambiguous: 2 })).toBe(
      '연락처 12명(번호 15개) 중 9개 새로 등록 · 통화 4건에 번호 채움 · 동명이인 2명 보류',
    );
    expect(backfill_message({ updated: 3, ambiguous: 1, no_match: 5 })).toBe(
      '통화 3건에 번호 채움 · 전화번호부에 없는 이름 5명 · 동명이인 1명 보류',
    );
    expect(backfill_message({ updated: 0, ambiguous: 0, no_match: 0 })).toBe(
      '통화 0건에 번호 채움 · 전화번호부에 없는 이름 0명',
    );
  });
  it('an agent without calls still has its line', () => {
    expect(agent_stats_line({ total: 0, done: 0, error: 0, pending: 0 })).toBe('총 0건 · 완료 0 · 실패 0 · 대기 0');
  });
});

describe('speaker separation token', () => {
  it.each([
    ['hf_abc', true],
    ['  hf_abc  ', true],
    ['HF_abc', false],
    ['abc', false],
    ['', false],
    ['xhf_', false],
  ])('%j looks like a token: %s', (t, want) => {
    expect(looks_like_token(t)).toBe(want);
  });
  it('masks the token in a failure text', () => {
    expect(without_secret('vault: cannot seal hf_SECRET1234 (hf_SECRET1234)', ' hf_SECRET1234 ')).toBe(
      'vault: cannot seal •••• (••••)',
    );
    expect(without_secret('database is locked', 'hf_SECRET1234')).toBe('database is locked');
    expect(without_secret('a b', '')).toBe('a b');
  });
});

describe('Opus', () => {
  it.each([
    [null, true],
    ['1', true],
    ['0', false],
    ['', false],
    ['true', false],
  ] as const)('opus_enabled %j reads as %s', (v, want) => {
    expect(opus_enabled_of(v)).toBe(want);
  });
  it.each([
    [null, '24'],
    ['', '24'],
    ['16', '16'],
    ['32', '32'],
    ['48', '24'],
  ] as const)('opus_bitrate %j selects %s', (v, want) => {
    expect(bitrate_of(v)).toBe(want);
  });
  it('warns in the question only while sources are deleted', () => {
    expect(opus_question(10, '24', false)).toBe('처리 완료된 통화 10건을 Opus(24kbps)로 변환할까요?');
    expect(opus_question(10, '16', true)).toBe(
      '처리 완료된 통화 10건을 Opus(16kbps)로 변환할까요?\n\n' +
        '⚠ "원본 삭제" 가 켜져 있어 압축 검증(길이 일치) 통과 시 원본 음성파일이 영구 삭제됩니다. 복구할 수 없습니다.',
    );
  });
  it('shows the saved size in MB with one decimal', () => {
    expect(opus_summary({ converted: 7, deleted_originals: 2, failed: 1, saved_bytes: 1_572_864 })).toBe(
      '압축본 생성 7건 · 원본 삭제 2건 (1.5 MB 절약) · 실패 1건',
    );
    expect(opus_summary({ converted: 0, deleted_originals: 0, failed: 0, saved_bytes: 0 })).toBe(
      '압축본 생성 0건 · 원본 삭제 0건 (0.0 MB 절약) · 실패 0건',
    );
  });
});

describe('data management texts', () => {
  it.each([
    [{ total: 0, filled: 0, skipped: 0 }, '뽑을 것이 남아 있지 않습니다.'],
    [{ total: 50, filled: 50, skipped: 0 }, '50건 중 50건을 채웠습니다.'],
    [{ total: 50, filled: 47, skipped: 3 }, '50건 중 47건을 채웠습니다. 3건은 뽑지 못해 다음에 다시 시도합니다.'],
  ])('backlog %j', (r, want) => {
    expect(backlog_message(r)).toBe(want);
  });
  it('asks with the pattern as typed', () => {
    expect(path_question('test_30%', 4)).toBe(
      '경로/파일명에 "test_30%" 가 포함된 항목 4건을 삭제할까요?\n(원본 음성파일은 보관함에 그대로 남습니다)',
    );
  });
});
