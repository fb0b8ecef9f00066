// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ScreenProps } from '../../frame/tabs';
import { get_call, search_calls_advanced, type Call } from '../../services/calls';
import { BrowseScreen } from '.';
import { prefetch_detail, test_call } from './fixtures';

vi.mock('../../call', () => import('./fixtures'));
vi.mock('../../services/calls', () => ({
  search_calls_advanced: vi.fn(),
  get_call: vi.fn(),
  list_keywords: vi.fn(async () => []),
}));
vi.mock('../../services/customers', () => ({
  list_agents: vi.fn(async () => [{ id: 7, name: '박상담', is_active: true }]),
}));
vi.mock('../../services/app', () => ({ open_consultation_window: vi.fn(async () => null) }));
vi.mock('../../services/pipeline', () => ({ ask_calls: vi.fn() }));
vi.mock('../../services/settings', () => ({ get_setting: vi.fn(async () => null) }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const call = (id: number, over: Partial<Call> = {}) =>
  test_call(id, { phone: `0101234000${id}`, called_at: `2026-05-0${id} 14:30:05`, duration_sec: 0, ...over });
// 05-03 is a Sunday.
const LIST = [call(4), call(3, { status: 'pending' }), call(2), call(1)];

let root: Root;
let host: HTMLDivElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  vi.mocked(search_calls_advanced).mockResolvedValue(LIST);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.clearAllMocks();
});

async function show(over: Partial<ScreenProps> = {}) {
  const props = {
    tab: 'browse',
    profileKey: 'standard',
    freeDiskMb: 0,
    initialQuery: '',
    initialSelection: null,
    navigate: () => {},
    openNumber: () => {},
    openCall: () => {},
    back: () => {},
    ...over,
  } as ScreenProps;
  await act(async () => root.render(<BrowseScreen {...props} />));
}
const text = (sel: string) => host.querySelector(sel)?.textContent ?? null;
const button = (label: string) => [...host.querySelectorAll('button')].find((b) => b.textContent === label)!;
const rows = () => [...host.querySelectorAll('tbody tr')];
const click = async (el: Element) =>
  act(async () => {
    (el as HTMLElement).click();
  });
const shown = () => text('[data-testid="detail"] span');
const stepState = () => [button('이전 통화').disabled, button('다음 통화').disabled];
async function choose(label: string, value: string) {
  const select = host.querySelector(`select[aria-label="${label}"]`) as HTMLSelectElement;
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

describe('browse screen', () => {
  it.each([
    ['010 1234-5678', { phone: '010 1234-5678', content: null }],
    ['12', { phone: null, content: '12' }],
    ['', { phone: null, content: null }],
  ])('the query %j searches %j', async (q, want) => {
    await show({ initialQuery: q });
    expect(search_calls_advanced).toHaveBeenLastCalledWith({
      name: null,
      dateFrom: null,
      dateTo: null,
      category: null,
      ...want,
    });
  });

  it('steps within the list and stops at its ends; a deletion returns to the list with one row less', async () => {
    await show();
    expect(text('.browse-count')).toBe('4건');
    await click(rows()[0]);
    expect(shown()).toBe('통화 4');
    expect(stepState()).toEqual([false, true]);
    // Picking the call shown again asks nothing anew.
    await click(rows()[0]);
    expect(vi.mocked(prefetch_detail).mock.calls.map(([c]) => c.id)).toEqual([4]);
    expect(rows()).toHaveLength(4);
    expect(rows()[0].className).toBe('on');
    expect(rows()[0].children).toHaveLength(3); // compact columns
    for (let i = 0; i < 3; i++) await click(button('이전 통화'));
    expect(shown()).toBe('통화 1');
    expect(stepState()).toEqual([true, false]);
    await click(button('다음 통화'));
    expect(shown()).toBe('통화 2');

    await click(button('삭제'));
    expect(host.querySelector('[data-testid="detail"]')).toBeNull();
    expect(text('.browse-count')).toBe('3건');
    expect(rows().map((r) => r.textContent)).not.toContain(expect.stringContaining('01012340002'));
    expect(host.querySelector('.ask')).not.toBeNull();
  });

  it('a saved correction stays with the call when the user steps away and comes back', async () => {
    vi.mocked(search_calls_advanced).mockResolvedValue([call(2, { transcript: '원래 문장' }), call(1)]);
    await show();
    await click(rows()[0]);
    await click(button('고침'));
    await click(button('이전 통화'));
    expect(shown()).toBe('통화 1');
    await click(button('다음 통화'));
    expect(shown()).toBe('통화 2');
    expect(text('[data-testid="transcript"]')).toBe('원래 문장 고침');
  });

  it('a call opened by id outside the list has no steps and marks no row', async () => {
    vi.mocked(get_call).mockResolvedValue(call(9));
    await show({ initialSelection: 9 });
    expect(get_call).toHaveBeenCalledWith(9);
    expect(shown()).toBe('통화 9');
    expect(stepState()).toEqual([true, true]);
    expect(host.querySelector('tr.on')).toBeNull();
  });

  it('filters narrow the table, the count and the steps; a hidden selection has no steps; 초기화 keeps the detail', async () => {
    await show();
    await choose('요일', '일');
    expect(text('.browse-count')).toBe('1건');
    await choose('요일', '');
    await choose('상태', 'done');
    expect(text('.browse-count')).toBe('3건');
    await click(rows()[0]);
    expect(stepState()).toEqual([false, true]); // 4 → 2: the pending 3 is skipped
    await click(button('이전 통화'));
    expect(shown()).toBe('통화 2');

    // The detail of a call the filters hide: both steps off.
    vi.mocked(search_calls_advanced).mockResolvedValue([call(5, { status: 'error' })]);
    await click(button('검색'));
    expect(rows()).toHaveLength(0);
    expect(text('.bt-empty')).toBe('조건에 맞는 통화가 없습니다.');
    expect(stepState()).toEqual([true, true]);

    vi.mocked(search_calls_advanced).mockResolvedValue(LIST);
    await click(button('초기화'));
    expect(search_calls_advanced).toHaveBeenLastCalledWith({
      phone: null,
      name: null,
      content: null,
      dateFrom: null,
      dateTo: null,
      category: null,
    });
    expect(shown()).toBe('통화 2');
    expect(text('.browse-count')).toBe('4건');
  });

  it.each([
    ['on opening', [], 0],
    ['after a search that answered', LIST, 4],
  ])('a failed search %s is said, not shown as no calls', async (_when, first, kept) => {
    vi.mocked(search_calls_advanced)
      .mockResolvedValueOnce(first as Call[])
      .mockRejectedValueOnce('database disk image is malformed');
    await show();
    await click(button('검색'));
    expect(text('[role="alert"]')).toBe('검색하지 못했습니다. 다시 시도해 주세요.');
    expect(host.textContent).not.toContain('조건에 맞는 통화가 없습니다.');
    expect(rows().length).toBe(kept);
    vi.mocked(search_calls_advanced).mockResolvedValueOnce([]);
    await click(button('검색'));
    expect(host.querySelector('[role="alert"]')).toBeNull();
    expect(host.textContent).toContain('조건에 맞는 통화가 없습니다.');
  });

  it('an older search answering last does not replace the newer list', async () => {
    let answerFirst!: (v: Call[]) => void;
    vi.mocked(search_calls_advanced)
      .mockReturnValueOnce(
        new Promise((r) => {
          answerFirst = r;
        }),
      )
      .mockResolvedValueOnce([call(1)]);
    await show();
    await click(button('검색'));
    await act(async () => answerFirst(LIST));
    expect(text('.browse-count')).toBe('1건');
  });
});
