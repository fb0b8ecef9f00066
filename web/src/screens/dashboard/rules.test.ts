import { describe, expect, test } from 'vitest';
import type { IngestState, MetricsOverview } from '../../services/calls';
import {
  freshness_banner,
  hit_date,
  hour_bars,
  is_overdue,
  metric_figures,
  metrics_failure,
  remind_label,
  scoring_nudge,
} from './rules';

const ingest = (
  days_since: number | null,
  schedule_on: boolean,
  last_called_at: string | null = '2026-05-01T10:00:00+09:00',
): IngestState => ({ days_since, schedule_on, last_called_at, last_added_at: '2026-05-01 01:00:00' });

describe('freshness banner', () => {
  test.each([
    ['no calls', ingest(null, false, null), null],
    ['2 days, scheduling on', ingest(2, true), null],
    [
      '2 days, scheduling off',
      ingest(2, false),
      { title: '자동 처리가 꺼져 있습니다', line: '마지막 통화 2026-05-01 · 자동 처리 꺼짐' },
    ],
    [
      '3 days, scheduling on',
      ingest(3, true),
      { title: '3일째 새 통화가 들어오지 않았습니다', line: '마지막 통화 2026-05-01' },
    ],
    [
      '12 days, off, no call time',
      ingest(12, false, null),
      { title: '12일째 새 통화가 들어오지 않았습니다', line: '녹음이 한 건도 없습니다 · 자동 처리 꺼짐' },
    ],
    [
      'a short call time',
      ingest(4, true, '2026-05'),
      { title: '4일째 새 통화가 들어오지 않았습니다', line: '마지막 통화 2026-05' },
    ],
  ])('%s', (_what, state, want) => {
    expect(freshness_banner(state)).toEqual(want);
  });
  test('hidden while unanswered', () => expect(freshness_banner(null)).toBeNull());
});

describe('scoring nudge', () => {
  test.each([
    [{ scored_calls: 9, fully_scored: 7, scorable: 40 }, 35, '통화 20건을 직접 매기면 값이 나옵니다 · 지금 7건'],
    [{ scored_calls: 1, fully_scored: 0, scorable: 1 }, 0, '통화 20건을 직접 매기면 값이 나옵니다 · 지금 0건'],
    [{ scored_calls: 19, fully_scored: 19, scorable: 30 }, 95, '통화 20건을 직접 매기면 값이 나옵니다 · 지금 19건'],
    [{ scored_calls: 3, fully_scored: 3, scorable: 3 }, 15, '통화 20건을 직접 매기면 값이 나옵니다 · 지금 3건'],
  ])('%o → %d %%', (p, percent, line) => {
    expect(scoring_nudge(p)).toEqual({ percent, line });
  });
  test.each([
    [{ scored_calls: 20, fully_scored: 20, scorable: 50 }],
    [{ scored_calls: 0, fully_scored: 0, scorable: 0 }],
    [{ scored_calls: 2, fully_scored: 2, scorable: -1 }],
  ])('none for %o', (p) => expect(scoring_nudge(p)).toBeNull());
});

const overview = (o: Partial<MetricsOverview>): MetricsOverview => ({
  calls_total: 10,
  calls_counted: 8,
  avg_top_talk_ratio: 0.624,
  avg_silence_ratio: 0.105,
  avg_longest_monologue_sec: 41.5,
  max_longest_monologue_sec: 180.4,
  avg_interruptions: 2.25,
  avg_turns: 14,
  by_hour: [],
  by_duration: [],
  repeat_caller_ratio: 0.333,
  filler_ratio: 0.046,
  filler_top: [],
  ...o,
});

describe('metric figures', () => {
  test('percent, seconds and counts in their order', () => {
    expect(metric_figures(overview({})).map((f) => `${f.label} ${f.value}`)).toEqual([
      '많이 말한 쪽 62%',
      '침묵 11%',
      '평균 최장 독백 42초',
      '가장 긴 독백 180초',
      '평균 끼어듦 2.3회',
      '되걸려 온 전화 33%',
      '군더더기 말 5%',
    ]);
  });
  test('a null filler ratio is a dash; a value that is not a finite number counts as 0', () => {
    const f = metric_figures(
      overview({
        filler_ratio: null,
        avg_top_talk_ratio: NaN,
        avg_interruptions: Infinity,
        max_longest_monologue_sec: null as unknown as number,
      }),
    );
    expect(f.map((x) => x.value)).toEqual(['0%', '11%', '42초', '0초', '0.0회', '33%', '—']);
  });
});

describe('hour bars', () => {
  test('24 bars; the busiest is full, a quiet hour is raised to 6 %, an empty one stays 0', () => {
    const bars = hour_bars([
      { hour: 3, count: 1 },
      { hour: 14, count: 100 },
      { hour: 15, count: 50 },
    ]);
    expect(bars).toHaveLength(24);
    expect(bars.map((b) => b.hour)).toEqual(Array.from({ length: 24 }, (_, h) => h));
    expect([bars[3].height, bars[14].height, bars[15].height, bars[0].height]).toEqual([6, 100, 50, 0]);
    expect(bars[3].count).toBe(1);
  });
  test('no calls at all: every bar 0', () => {
    expect(hour_bars([]).every((b) => b.height === 0 && b.count === 0)).toBe(true);
  });
});

describe('texts', () => {
  test.each([
    ['Error: database is locked', '지표를 불러오지 못했습니다. database is locked'],
    ['  ERROR :  disk I/O error ', '지표를 불러오지 못했습니다. disk I/O error'],
    ['error:', '지표를 불러오지 못했습니다.'],
    ['', '지표를 불러오지 못했습니다.'],
    ['값이 없습니다 Error: x', '지표를 불러오지 못했습니다. 값이 없습니다 Error: x'],
  ])('metrics failure %j', (e, want) => expect(metrics_failure(e)).toBe(want));

  test.each([
    ['2026-05-04T01:30:00.000Z', '05/04 10:30'],
    ['2026-12-31 23:05:00', '12/31 23:05'],
    ['내일 오후', '내일 오후'],
  ])('reminder %s → %s', (at, want) => expect(remind_label(at)).toBe(want));

  test('overdue compares with the moment given', () => {
    const now = new Date('2026-05-04T10:00:00+09:00').getTime();
    const cb = (remind_at: string) => ({
      id: 1,
      phone: null,
      contact_name: null,
      call_id: null,
      remind_at,
      note: null,
      done: false,
      created_by_agent_id: null,
    });
    expect(is_overdue(cb('2026-05-04T00:00:00.000Z'), now)).toBe(true);
    expect(is_overdue(cb('2026-05-04T02:00:00.000Z'), now)).toBe(false);
    expect(is_overdue(cb('언젠가'), now)).toBe(false);
  });

  test.each([
    ['2026-05-03T14:05:09+09:00', '05-03'],
    [null, '날짜 없음'],
    ['', '날짜 없음'],
  ])('hit date %j', (at, want) => {
    expect(hit_date(at)).toBe(want);
  });
});
