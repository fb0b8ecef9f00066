import { describe, expect, it } from 'vitest';
import type { ScoringItem } from '../../services/calls';
import { call_line, format_rate, human_verdict, machine_line, move, transcript_pieces, with_verdict } from './rules';

const item = (id: number, human: ScoringItem['human'] = []): ScoringItem => ({
  id,
  called_at: '2026-05-04 14:30:05',
  contact_name: null,
  phone: null,
  transcript: null,
  machine: { items: [], did: 0, did_not: 0, unknown: 0 },
  human,
});

describe('verdicts in a batch', () => {
  it('replaces the old verdict of the item, and Unknown only removes it', () => {
    const batch = [
      item(1, [
        ['greeting', 'DidNot'],
        ['closing', 'Did'],
      ]),
      item(2, [['greeting', 'Did']]),
    ];
    const did = with_verdict(batch, 1, 'greeting', 'Did');
    expect(did[0].human).toEqual([
      ['closing', 'Did'],
      ['greeting', 'Did'],
    ]);
    expect(human_verdict(did[0], 'greeting')).toBe('Did');
    const gone = with_verdict(did, 1, 'greeting', 'Unknown');
    expect(gone[0].human).toEqual([['closing', 'Did']]);
    expect(human_verdict(gone[0], 'greeting')).toBeNull();
    // Other calls and the batch it came from are left as they were: it is the snapshot.
    expect(gone[1]).toBe(batch[1]);
    expect(batch[0].human).toEqual([
      ['greeting', 'DidNot'],
      ['closing', 'Did'],
    ]);
  });

  it('reads only Did and DidNot as a stored verdict', () => {
    const odd = item(1, [
      ['greeting', 'Unknown' as 'Did'],
      ['identify', 'DidNot'],
    ]);
    expect(human_verdict(odd, 'greeting')).toBeNull();
    expect(human_verdict(odd, 'identify')).toBe('DidNot');
    expect(human_verdict(odd, 'closing')).toBeNull();
  });
});

describe('moving the highlight', () => {
  // A batch of 3 calls, the shown call having 6 items.
  it.each([
    ['next', { call: 0, item: 2 }, { call: 0, item: 3 }],
    ['next', { call: 0, item: 5 }, { call: 1, item: 0 }],
    ['next', { call: 2, item: 5 }, { call: 3, item: 0 }],
    ['ArrowDown', { call: 1, item: 4 }, { call: 1, item: 5 }],
    ['ArrowDown', { call: 1, item: 5 }, { call: 1, item: 5 }],
    ['ArrowUp', { call: 1, item: 0 }, { call: 1, item: 0 }],
    ['ArrowUp', { call: 1, item: 3 }, { call: 1, item: 2 }],
    ['ArrowRight', { call: 1, item: 3 }, { call: 2, item: 0 }],
    ['ArrowRight', { call: 2, item: 3 }, { call: 3, item: 0 }],
    ['ArrowLeft', { call: 0, item: 3 }, { call: 0, item: 0 }],
    ['ArrowLeft', { call: 2, item: 4 }, { call: 1, item: 0 }],
  ] as const)('%s from %o goes to %o', (key, from, to) => {
    expect(move(from, key, 3, 6)).toEqual(to);
  });

  it('keeps the item index at 0 for a call without items', () => {
    expect(move({ call: 0, item: 0 }, 'ArrowDown', 3, 0)).toEqual({ call: 0, item: 0 });
    expect(move({ call: 0, item: 0 }, 'next', 3, 0)).toEqual({ call: 1, item: 0 });
  });
});

describe('texts of the screen', () => {
  it.each([
    [0.1234, '12.3%'],
    [1, '100.0%'],
    [0, '0.0%'],
    [0.0005, '0.1%'],
    [null, '—'],
    [Number.NaN, '—'],
    [Infinity, '—'],
  ])('format_rate(%s) is %s', (rate, want) => {
    expect(format_rate(rate)).toBe(want);
  });

  it.each([
    ['Did', '인사함', '기계: 했음 “인사함”'],
    ['DidNot', '', '기계: 안 했음'],
    ['Unknown', null, '기계: 확인 못 함'],
  ] as const)('the machine line of %s with quote %o', (verdict, quote, want) => {
    expect(machine_line(verdict, quote)).toBe(want);
  });

  it.each([
    [{ called_at: '2026-05-04 14:30:05', contact_name: '김민수', phone: '0101' }, '05-04 14:30 · 김민수'],
    [{ called_at: null, contact_name: '', phone: '01012345678' }, '날짜 없음 · 01012345678'],
    [{ called_at: '', contact_name: null, phone: '' }, '날짜 없음 · 번호 없음'],
  ])('the call line of %o', (it_, want) => {
    expect(call_line(it_)).toBe(want);
  });
});

describe('transcript pieces', () => {
  it.each([
    ['short lines stay whole, empty ones too', 'ab\n\ncd', 10, ['ab', '', 'cd']],
    ['a long line is cut after its last blank in the second half', 'aaaa bbb cccc', 10, ['aaaa bbb ', 'cccc']],
    ['a blank only in the first half does not count', 'a bbbbbbbbbbbb', 10, ['a bbbbbbbb', 'bbbb']],
    ['no cut inside a surrogate pair', 'aaaaaaaaa😀b', 10, ['aaaaaaaaa', '😀b']],
  ])('%s', (_what, text, max, pieces) => {
    expect(transcript_pieces(text, max)).toEqual(pieces);
  });

  it('keeps every character and no piece over the limit on a 200,000-character line', () => {
    const line = '네 그렇습니다 고객님 '.repeat(18200);
    const pieces = transcript_pieces('[00:00] 화자1: ' + line);
    expect(pieces.join('')).toBe('[00:00] 화자1: ' + line);
    expect(Math.max(...pieces.map((p) => p.length))).toBeLessThanOrEqual(1000);
  });
});
