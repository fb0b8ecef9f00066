import { describe, expect, it } from 'vitest';
import type { CallFacts } from '../services/analysis';
import { build_quote_draft } from './quote';

const empty: Pick<CallFacts, 'products' | 'amounts' | 'todos' | 'promised'> = {
  products: [],
  amounts: [],
  todos: [],
  promised: null,
};
const draft = (
  facts: Partial<typeof empty>,
  contactName: string | null = '김민수',
  calledAt: string | null = '2026-05-04T14:30:05+09:00',
) =>
  build_quote_draft({
    company: '모르바나이트',
    companyPhone: '1600-0000',
    contactName,
    calledAt,
    facts: { ...empty, ...facts },
  });
const TAIL = [
  '이 내용은 통화에서 자동으로 뽑은 것이라 사실과 다를 수 있습니다. 확인 후 보내 주세요.',
  '모르바나이트 1600-0000',
];

describe('build_quote_draft', () => {
  it('from empty facts: title, greeting, date, one empty line, disclaimer, sender', () => {
    expect(draft({})).toBe(
      ['[모르바나이트 견적 안내]', '김민수 님, 문의 주셔서 감사합니다.', '통화일: 2026-05-04', '', ...TAIL].join('\n'),
    );
  });

  it('without a name or a date', () => {
    expect(draft({}, null, null)).toBe(['[모르바나이트 견적 안내]', '문의 주셔서 감사합니다.', '', ...TAIL].join('\n'));
  });

  it('every section in order, blanks trimmed away, bad amounts left out of the list and the total', () => {
    expect(
      draft({
        products: [' SSD 1TB ', '  ', 'RAM 16GB'],
        amounts: [
          { label: '본체', won: 1250000 },
          { label: '무료', won: 0 },
          { label: '이상함', won: 12.5 },
          { label: '설치', won: 30000 },
        ],
        todos: ['견적서 보내기', ' '],
        promised: '내일 오전',
      }),
    ).toBe(
      [
        '[모르바나이트 견적 안내]',
        '김민수 님, 문의 주셔서 감사합니다.',
        '통화일: 2026-05-04',
        '',
        '[문의 제품]',
        '- SSD 1TB',
        '- RAM 16GB',
        '',
        '[말씀드린 금액]',
        '- 본체: 1,250,000원',
        '- 설치: 30,000원',
        '- 합계: 1,280,000원',
        '',
        '[다음에 할 일]',
        '- 견적서 보내기',
        '',
        '약속: 내일 오전',
        '',
        ...TAIL,
      ].join('\n'),
    );
  });

  it.each([
    ['one amount: no total', [{ label: '본체', won: 500000 }], ['[말씀드린 금액]', '- 본체: 500,000원', '']],
    [
      'only one valid amount among bad ones: no total',
      [
        { label: 'a', won: -1 },
        { label: 'b', won: 7000 },
      ],
      ['[말씀드린 금액]', '- b: 7,000원', ''],
    ],
    ['no valid amount: no section', [{ label: 'a', won: 0 }], []],
  ])('%s', (_, amounts, lines) => {
    expect(draft({ amounts })).toBe(
      [
        '[모르바나이트 견적 안내]',
        '김민수 님, 문의 주셔서 감사합니다.',
        '통화일: 2026-05-04',
        '',
        ...lines,
        ...TAIL,
      ].join('\n'),
    );
  });

  it('an empty promise adds nothing', () => {
    expect(draft({ promised: '' })).toBe(draft({}));
  });
});
