import { describe, expect, it } from 'vitest';
import type { SearchSpec } from '../../services/pipeline';
import { test_call } from './fixtures';
import {
  apply_filters,
  rows_in_view,
  ask_chips,
  category_pill_class,
  compact_datetime,
  fields_for_query,
  NO_FILTERS,
  search_args,
  steps_of,
} from './rules';

const call = test_call;

describe('a query from the frame goes to the phone or the content field', () => {
  it.each([
    ['010 1234-5678', 'phone'],
    ['01012345678', 'phone'],
    ['123', 'phone'],
    [' 02-123 ', 'phone'],
    ['12', 'content'],
    ['1 2', 'content'],
    ['010-1234-567a', 'content'],
    ['+82 10 1234', 'content'],
    ['환불', 'content'],
    ['---', 'content'],
  ])('%j -> %s, as typed', (q, field) => {
    const f = fields_for_query(q);
    expect(f[field as 'phone' | 'content']).toBe(q);
    expect(f[field === 'phone' ? 'content' : 'phone']).toBe('');
  });

  it('an empty query fills nothing and every argument goes as null; text goes untrimmed', () => {
    expect(search_args(fields_for_query(''))).toEqual({
      phone: null,
      name: null,
      content: null,
      dateFrom: null,
      dateTo: null,
      category: null,
    });
    expect(search_args({ ...fields_for_query(''), name: ' 김 ', dateTo: '2026-05-04', category: 'as' })).toEqual({
      phone: null,
      name: ' 김 ',
      content: null,
      dateFrom: null,
      dateTo: '2026-05-04',
      category: 'as',
    });
  });
});

describe('page-side filters', () => {
  // 2026-05-03 is a Sunday, 05-04 a Monday (local time, Asia/Seoul).
  const list = [
    call(1, { called_at: '2026-05-03 05:10:00', status: 'pending' }),
    call(2, { called_at: '2026-05-03T11:59:59+09:00', direction: 'outbound' }),
    call(3, { called_at: '2026-05-04 12:00:00', status: 'error' }),
    call(4, { called_at: '2026-05-04 18:00:00', direction: null }),
    call(5, { called_at: null }),
    call(6, { called_at: '언젠가' }),
  ];
  const ids = (f: Partial<typeof NO_FILTERS>) => apply_filters(list, { ...NO_FILTERS, ...f }).map((c) => c.id);

  it.each([
    [{}, [1, 2, 3, 4, 5, 6]],
    [{ weekday: '일' }, [1, 2]],
    [{ weekday: '월' }, [3, 4]],
    [{ weekday: '화' }, []],
    [{ dayPart: '새벽' }, [1]],
    [{ dayPart: '오전' }, [2]],
    [{ dayPart: '오후' }, [3]],
    [{ dayPart: '저녁' }, [4]],
    [{ status: 'pending' }, [1]],
    [{ status: 'done' }, [2, 4, 5, 6]],
    [{ direction: 'outbound' }, [2]],
    [{ direction: 'inbound' }, [1, 3, 5, 6]],
    [{ weekday: '일', status: 'done' }, [2]],
  ] as const)('%j keeps %j', (f, want) => expect(ids(f)).toEqual(want));
});

describe('stepping through a list, newest first', () => {
  const list = [call(30), call(20), call(10)];
  it.each([
    [30, true, false, 20, null],
    [20, true, true, 10, 30],
    [10, false, true, null, 20],
    [99, false, false, null, null],
    [null, false, false, null, null],
  ])('selected %s: prev %s next %s', (id, hasPrev, hasNext, prev, next) => {
    const s = steps_of(list, id);
    expect([s.hasPrev, s.hasNext, s.prev?.id ?? null, s.next?.id ?? null]).toEqual([hasPrev, hasNext, prev, next]);
  });
  it('a one-row list has no steps', () =>
    expect(steps_of([call(1)], 1)).toMatchObject({ hasPrev: false, hasNext: false }));
});

describe('ask chips', () => {
  const spec = (over: Partial<SearchSpec>): SearchSpec => ({
    keywords: [],
    products: [],
    kind: null,
    mood: null,
    period: '전체',
    has_todos: false,
    min_won: null,
    phone: null,
    ...over,
  });
  it.each([
    [spec({}), []],
    [spec({ period: '지난달', keywords: ['그래픽카드', 'AS'] }), ['지난달', '그래픽카드', 'AS']],
    [spec({ period: '전체', products: ['RTX 4070'], kind: '견적' }), ['제품 RTX 4070', '견적']],
    [
      spec({ mood: '나쁨', has_todos: true, min_won: 30000, phone: '01012345678' }),
      ['기분 나쁨', '할 일 남음', '3만원 이상', '번호 01012345678'],
    ],
    [spec({ min_won: 25000 }), ['25,000원 이상']],
    [spec({ min_won: 0 }), ['0만원 이상']],
  ])('%j', (s, want) => expect(ask_chips(s)).toEqual(want));
});

describe('table cells', () => {
  it.each([
    ['as', 'pill-violet'],
    ['quote', 'pill-blue'],
    ['reservation', 'pill-amber'],
    ['purchase', 'pill-green'],
    ['store', 'pill-gray'],
    ['etc', 'pill-gray'],
    ['other', 'pill-gray'],
  ])('category %s is %s', (code, cls) => expect(category_pill_class(code)).toBe(cls));

  it.each([
    ['2026-05-03 14:05:09', '2026-05-03 (일) 14:05'],
    ['2026-05-04T09:01:59+09:00', '2026-05-04 (월) 09:01'],
    [null, '—'],
    ['', '—'],
    ['모름', '—'],
  ])('compact date of %j is %j', (t, want) => expect(compact_datetime(t)).toBe(want));
});

describe('rows_in_view', () => {
  const g = (viewTop: number, viewBottom: number, bodyTop = 100) => ({ viewTop, viewBottom, bodyTop, rowPx: 40 });
  it.each([
    // the list's top in view: the rows down to the view's bottom and the margin
    ['list at the top of the view', 500, g(0, 800), 5, { first: 0, end: 23 }],
    ['scrolled into the middle', 500, g(4100, 4900), 5, { first: 95, end: 125 }],
    // the bottom edge never passes the last row, the top never the first
    ['scrolled past the end', 500, g(30000, 30800), 5, { first: 499, end: 500 }],
    ['the whole list in view', 10, g(0, 2000), 5, { first: 0, end: 10 }],
    ['list below the view', 500, g(-900, -100), 5, { first: 0, end: 1 }],
    ['nothing to draw', 0, g(0, 800), 5, { first: 0, end: 0 }],
  ])('%s', (_, count, geometry, overscan, want) => {
    expect(rows_in_view(count, geometry, overscan)).toEqual(want);
  });

  it('a row height not measured yet does not divide by zero', () => {
    expect(rows_in_view(500, { viewTop: 0, viewBottom: 800, bodyTop: 0, rowPx: 0 }, 0).end).toBe(500);
  });
});
