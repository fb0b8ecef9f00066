// @vitest-environment jsdom
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { empty_customer } from '../../format';
import type { ScreenProps } from '../../frame/tabs';
import {
  customer_notes,
  list_customers,
  save_customer,
  save_customer_notes_merged,
  type Customer,
} from '../../services/customers';
import { show_toast } from '../../ui';
import { test_root } from '../../ui/test_root';
import { CustomersScreen } from './index';

vi.mock('../../services/customers', () => ({
  list_customers: vi.fn(),
  customer_notes: vi.fn(),
  save_customer_notes_merged: vi.fn(async (_id: number, notes: string) => notes),
  save_customer: vi.fn(),
  delete_customer: vi.fn(async () => null),
}));
vi.mock('../../ui', async (original) => ({ ...(await original<typeof import('../../ui')>()), show_toast: vi.fn() }));

const customer = (id: number, name: string, notes: string): Customer => ({
  ...empty_customer(),
  id,
  customer_no: `C00000${id}`,
  name,
  notes,
});
const KIM = customer(1, '김민수', '첫 메모');
const LEE = customer(2, '이영희', '이영희 메모');

const t = test_root();
const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
const notes = () => t.host.querySelector('.cust-form textarea') as HTMLTextAreaElement | null;
const type = (el: HTMLTextAreaElement, v: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(el, v);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
const click = async (el: Element) => {
  await act(async () => (el as HTMLElement).click());
  await settle();
};
const row = (name: string) => [...t.host.querySelectorAll('tbody tr')].find((r) => r.textContent?.includes(name))!;
const saveButton = () => t.host.querySelector('.cust-save') as HTMLButtonElement;

// A save that answers when the test says so.
function held_save() {
  let answer: (r: { ok: number } | { error: Error }) => void = () => {};
  vi.mocked(save_customer).mockImplementationOnce(
    () =>
      new Promise((resolve, reject) => {
        answer = (r) => ('ok' in r ? resolve(r.ok) : reject(r.error));
      }),
  );
  return (r: { ok: number } | { error: Error }) => act(async () => answer(r));
}

// 김민수's form opened, a line added to its notes and 저장 pressed, its save held.
async function save_kim_held() {
  await act(async () => t.root.render(<CustomersScreen {...({} as ScreenProps)} />));
  await settle();
  await click(row('김민수'));
  type(notes()!, '첫 메모\n내일 방문');
  const answer = held_save();
  await click(saveButton());
  return answer;
}

beforeEach(() => {
  vi.mocked(list_customers).mockResolvedValue([KIM, LEE]);
  vi.mocked(customer_notes).mockImplementation(async (id: number) => (id === 1 ? KIM.notes! : LEE.notes!));
  vi.mocked(save_customer).mockReset();
  vi.mocked(save_customer_notes_merged).mockClear();
  vi.mocked(show_toast).mockClear();
});

describe('customer form while a save runs', () => {
  it('cannot be typed into, and a failed save gives back the text and says so', async () => {
    const answer = await save_kim_held();
    expect(saveButton().textContent).toBe('저장 중…');
    expect(notes()!.disabled).toBe(true);
    expect([...t.host.querySelectorAll('.cust-form input')].every((i) => (i as HTMLInputElement).disabled)).toBe(true);

    await answer({ error: new Error('database is locked') });
    await settle();
    expect(show_toast).toHaveBeenCalledWith('저장 실패: database is locked', 'error');
    expect(notes()!.disabled).toBe(false);
    expect(notes()!.value).toBe('첫 메모\n내일 방문');
  });

  it('leaves a customer opened meanwhile open, with its own notes as the base of its next save', async () => {
    const answer = await save_kim_held();
    await click(row('이영희'));
    await answer({ ok: 1 });
    await settle();
    expect(t.host.querySelector('.cust-form b')?.textContent).toBe('고객 정보 C000002');
    expect(notes()!.value).toBe('이영희 메모');

    vi.mocked(save_customer).mockResolvedValue(2);
    type(notes()!, '이영희 메모\n견적 보냄');
    await click(saveButton());
    expect(save_customer_notes_merged).toHaveBeenLastCalledWith(2, '이영희 메모\n견적 보냄', '이영희 메모');
    expect(vi.mocked(save_customer).mock.calls.map((c) => [c[0].id, c[0].notes])).toEqual([
      [1, '첫 메모\n내일 방문'],
      [2, '이영희 메모\n견적 보냄'],
    ]);
  });
});
