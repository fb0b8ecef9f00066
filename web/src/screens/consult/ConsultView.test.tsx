// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { test_root } from '../../ui/test_root';
import { list_by_phone, type Call } from '../../services/calls';
import { test_call } from '../browse/fixtures';
import { ConsultView } from './ConsultView';

// The detail's own parts are tested with it; here a stand-in reports what
// the view gave it.
vi.mock('../../call', () => import('../browse/fixtures'));
vi.mock('../../services/calls', () => ({ list_by_phone: vi.fn(), list_keywords: vi.fn(async () => []) }));
vi.mock('../../services/customers', () => ({ list_agents: vi.fn(async () => []) }));

const call = (id: number, over: Partial<Call> = {}) =>
  test_call(id, {
    contact_name: '홍길동',
    contact_type: 'contact_name',
    called_at: `2026-05-0${id} 14:30:05`,
    duration_sec: 0,
    ...over,
  });

const t = test_root();
afterEach(() => {
  vi.mocked(list_by_phone).mockReset();
});

async function show(phone: string, name: string) {
  await act(async () => t.root.render(<ConsultView phone={phone} name={name} />));
}
const text = (sel: string) => t.host.querySelector(sel)?.textContent ?? null;
const button = (label: string) => [...t.host.querySelectorAll('button')].find((b) => b.textContent === label)!;
const click = (el: Element) =>
  act(() => {
    (el as HTMLElement).click();
  });

describe('consultation view', () => {
  it('lists the number newest first with the newest shown, steps through it, and a deletion leaves the pick line', async () => {
    vi.mocked(list_by_phone).mockResolvedValue([
      call(3),
      call(2, { direction: 'outbound', status: 'pending', duration_sec: 65 }),
      call(1, { status: 'error' }),
    ]);
    await show('01012345678', '홍길동');
    expect(list_by_phone).toHaveBeenCalledWith('01012345678');
    expect(text('.consult-title')).toBe('홍길동');
    expect(text('.consult-hint')).toBe('01012345678 · 총 3건의 통화이력');
    expect([...t.host.querySelectorAll('.consult-item')].map((b) => b.textContent)).toEqual([
      '2026-05-03 (일) 14:30:05 수신0초',
      '2026-05-02 (토) 14:30:05 발신1분 5초 처리 대기',
      '2026-05-01 (금) 14:30:05 수신0초 처리 실패',
    ]);
    expect(text('[data-testid="detail"] span')).toBe('통화 3');
    expect([button('이전 통화').disabled, button('다음 통화').disabled]).toEqual([false, true]);
    click(button('이전 통화'));
    click(button('이전 통화'));
    expect(text('[data-testid="detail"] span')).toBe('통화 1');
    expect([button('이전 통화').disabled, button('다음 통화').disabled]).toEqual([true, false]);
    expect(text('.consult-item.on')).toContain('2026-05-01');

    click(button('삭제'));
    expect(t.host.querySelector('[data-testid="detail"]')).toBeNull();
    expect(text('.consult-pick')).toBe('왼쪽에서 통화를 선택하세요');
    expect(text('.consult-hint')).toBe('01012345678 · 총 2건의 통화이력');
    expect(t.host.querySelectorAll('.consult-item')).toHaveLength(2);
  });

  it('a saved correction stays with the call when the user picks another and comes back', async () => {
    vi.mocked(list_by_phone).mockResolvedValue([call(2, { transcript: '원래 문장' }), call(1)]);
    await show('01012345678', '홍길동');
    click(button('고침'));
    click(t.host.querySelectorAll('.consult-item')[1]);
    expect(text('[data-testid="detail"] span')).toBe('통화 1');
    click(t.host.querySelectorAll('.consult-item')[0]);
    expect(text('[data-testid="transcript"]')).toBe('원래 문장 고침');
  });

  it.each([
    ['', '홍길동', '홍길동', ' · 총 0건의 통화이력', 'rgb(109, 90, 203)'],
    ['', '', '발신표시제한', ' · 총 0건의 통화이력', 'rgb(14, 138, 126)'],
    ['12', '', '12', ' · 총 0건의 통화이력', 'rgb(192, 57, 43)'],
  ])('phone %j name %j: title %j, hint %j, border %s', async (phone, name, title, hint, colour) => {
    vi.mocked(list_by_phone).mockResolvedValue([]);
    await show(phone, name);
    expect(list_by_phone).toHaveBeenCalledTimes(phone === '' ? 0 : 1);
    expect(text('.consult-title')).toBe(title);
    expect(text('.consult-hint')).toBe(hint);
    expect((t.host.querySelector('.consult') as HTMLElement).style.borderTop).toBe(`5px solid ${colour}`);
    expect(text('.consult-empty')).toBe('이 번호의 통화 기록이 없습니다.');
    expect(text('.consult-pick')).toBe('왼쪽에서 통화를 선택하세요');
  });

  it('a failed list says so: the window of one number is not that number without calls', async () => {
    vi.mocked(list_by_phone).mockRejectedValue('database is locked');
    await show('01012345678', '홍길동');
    expect(text('.consult-hint')).toBe('01012345678');
    expect(text('[role="alert"]')).toBe('통화 이력을 불러오지 못했습니다.');
    expect(t.host.textContent).not.toContain('이 번호의 통화 기록이 없습니다.');
  });
});
