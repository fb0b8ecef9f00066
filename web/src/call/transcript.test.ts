import { describe, expect, test } from 'vitest';
import { chunk_lines, current_line, format_edit_stamp, group_by_speaker, parse_transcript_lines } from './transcript';

type Row = [string, string, { startSec: number; speaker: string | null; text: string; lineIndex: number }[]];

describe('parse_transcript_lines', () => {
  const cases: Row[] = [
    [
      'speaker line',
      '[01:05] 화자2: 네 말씀하세요',
      [{ startSec: 65, speaker: '화자2', text: '네 말씀하세요', lineIndex: 0 }],
    ],
    [
      'label that is not a speaker stays in the text',
      '[00:03] 김과장: 안녕하세요',
      [{ startSec: 3, speaker: null, text: '김과장: 안녕하세요', lineIndex: 0 }],
    ],
    ['no label', '[00:07]   그냥 말  ', [{ startSec: 7, speaker: null, text: '그냥 말', lineIndex: 0 }]],
    [
      'continuation joined with one blank; empty lines still count in the index',
      '[00:01] 화자1: 첫 줄\n\n   이어서  \n[00:09] 화자2: 둘',
      [
        { startSec: 1, speaker: '화자1', text: '첫 줄 이어서', lineIndex: 0 },
        { startSec: 9, speaker: '화자2', text: '둘', lineIndex: 3 },
      ],
    ],
    [
      'continuation before the first timed line is dropped',
      '머리말\n[00:02] 화자1: 본문',
      [{ startSec: 2, speaker: '화자1', text: '본문', lineIndex: 1 }],
    ],
    [
      'leading blank before the bracket makes a continuation',
      '[00:01] 화자1: 가\n [00:05] 나',
      [{ startSec: 1, speaker: '화자1', text: '가 [00:05] 나', lineIndex: 0 }],
    ],
    [
      'unreadable stamps are skipped',
      '[0105] 콜론없음\n[00:xx] 숫자없음\n[00:01 닫힘없음\n[ab:01] 글자\n[00:04] 남음',
      [{ startSec: 4, speaker: null, text: '남음', lineIndex: 4 }],
    ],
    [
      'lenient numbers: 05 is 5, three parts read as minutes and seconds',
      '[05:07x] 가\n[01:02:03] 나',
      [
        { startSec: 307, speaker: null, text: '가', lineIndex: 0 },
        { startSec: 62, speaker: null, text: '나', lineIndex: 1 },
      ],
    ],
    [
      'minutes beyond an hour',
      '[75:10] 화자1: 길다',
      [{ startSec: 4510, speaker: '화자1', text: '길다', lineIndex: 0 }],
    ],
    [
      'a line with no text is dropped',
      '[00:01]   \n[00:02]\n[00:03] 화자1: 말',
      [{ startSec: 3, speaker: '화자1', text: '말', lineIndex: 2 }],
    ],
    [
      'speaker needs colon and blank',
      '[00:01] 화자1:붙임',
      [{ startSec: 1, speaker: null, text: '화자1:붙임', lineIndex: 0 }],
    ],
    [
      'carriage returns are trimmed away',
      '[00:01] 화자1: 가\r\n[00:02] 화자2: 나\r',
      [
        { startSec: 1, speaker: '화자1', text: '가', lineIndex: 0 },
        { startSec: 2, speaker: '화자2', text: '나', lineIndex: 1 },
      ],
    ],
    ['empty text', '', []],
  ];
  test.each(cases)('%s', (_name, text, want) => {
    expect(parse_transcript_lines(text)).toEqual(want);
  });
});

describe('group_by_speaker and the current line', () => {
  const text =
    '[00:00] 화자1: a\n[00:02] 화자1: b\n[00:05] 화자2: c\n[00:09] 화자1: d\n[00:12] e\n[00:13] f\n[00:04] 화자1: 늦게';
  const lines = parse_transcript_lines(text);

  test('a block per run of one speaker; unlabelled lines form their own block', () => {
    expect(group_by_speaker(lines).map((b) => [b.speaker, b.startSec, b.lines.map((l) => l.text).join('')])).toEqual([
      ['화자1', 0, 'ab'],
      ['화자2', 5, 'c'],
      ['화자1', 9, 'd'],
      [null, 12, 'ef'],
      ['화자1', 4, '늦게'],
    ]);
  });

  test.each([
    [-1, -1],
    [0, 0],
    [1.9, 0],
    [2, 1],
    [4.5, 6],
    [11, 6],
    [12, 6],
    [100, 6],
  ])('at %s s the lit line is %s (the last started line in text order)', (pos, want) => {
    expect(current_line(lines, pos)).toBe(want);
  });

  test('before the first start nothing is lit', () => {
    expect(current_line(parse_transcript_lines('[00:03] 가\n[00:08] 나'), 2.9)).toBe(-1);
  });
});

test.each([
  ['2026-03-05 14:07:33', '03-05 14:07'],
  ['2026-03-05 14:07', '03-05 14:07'],
  ['2026-03-05', '2026-03-05'],
])('format_edit_stamp(%s) = %s', (stamp, want) => {
  expect(format_edit_stamp(stamp)).toBe(want);
});

describe('chunk_lines', () => {
  const line = (i: number, speaker: string | null) => ({ startSec: i, speaker, text: `줄${i}`, lineIndex: i });
  const shape = (speakers: (string | null)[], size: number) => {
    return chunk_lines(
      speakers.map((s, i) => line(i, s)),
      size,
    ).map((c) =>
      c.map(
        (p) =>
          `${p.speaker ?? '-'}${p.label ? '+' : ''}${p.cont ? '>' : ''}:${p.lines.map((l) => l.lineIndex).join(',')}`,
      ),
    );
  };
  test.each([
    ['one chunk holds a short transcript', ['화자1', '화자1', '화자2'], 4, [['화자1+:0,1', '화자2+:2']]],
    [
      'a block cut by the chunk edge keeps one label and says it goes on',
      ['화자1', '화자1', '화자1', '화자2'],
      2,
      [['화자1+>:0,1'], ['화자1:2', '화자2+:3']],
    ],
    ['unlabelled lines form their own block', [null, null, '화자1'], 2, [['-+:0,1'], ['화자1+:2']]],
    ['exact fit starts no empty chunk', ['화자1', '화자2'], 2, [['화자1+:0', '화자2+:1']]],
    ['no lines, no chunks', [], 3, []],
  ] as [string, (string | null)[], number, string[][]][])('%s', (_name, speakers, size, want) => {
    expect(shape(speakers, size)).toEqual(want);
  });
  test('the labelled runs, joined across chunks, are the speaker blocks', () => {
    const speakers = Array.from({ length: 50 }, (_, i) => ((i * 7) % 5 < 2 ? '화자1' : i % 3 ? '화자2' : null));
    const lines = speakers.map((s, i) => line(i, s));
    const runs: number[][] = [];
    for (const p of chunk_lines(lines, 6).flat()) {
      if (p.label) runs.push([]);
      runs[runs.length - 1].push(...p.lines.map((l) => l.lineIndex));
    }
    expect(runs).toEqual(group_by_speaker(lines).map((b) => b.lines.map((l) => l.lineIndex)));
  });
});
