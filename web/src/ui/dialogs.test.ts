import { describe, expect, it } from 'vitest';
import {
  ask_confirm,
  attempt,
  dialog_state,
  expire_toasts,
  show_failure,
  show_toast,
  subscribe_dialogs,
} from './dialogs';

describe('confirmation queue', () => {
  it('shows questions one at a time and gives each promise its own answer', async () => {
    const seen: (string | null)[] = [];
    const stop = subscribe_dialogs((s) => seen.push(s.question?.message ?? null));
    const a = ask_confirm('첫째');
    const b = ask_confirm('둘째');
    expect(dialog_state().question?.message).toBe('첫째');
    const first = dialog_state().question!;
    first.answer(false);
    first.answer(true); // a second answer to the same question changes nothing
    expect(dialog_state().question?.message).toBe('둘째');
    dialog_state().question!.answer(true);
    expect(await a).toBe(false);
    expect(await b).toBe(true);
    expect(seen).toEqual(['첫째', '둘째', null]);
    stop();
  });
});

describe('toasts', () => {
  it('keeps four, drops the oldest, and lets errors stay three seconds longer', () => {
    const t0 = 1_000_000;
    for (const m of ['1', '2', '3', '4', '5']) show_toast(m, m === '5' ? 'error' : 'info', t0);
    expect(dialog_state().toasts.map((t) => t.message)).toEqual(['2', '3', '4', '5']);
    expire_toasts(t0 + 2999);
    expect(dialog_state().toasts).toHaveLength(4);
    expire_toasts(t0 + 3000);
    expect(dialog_state().toasts.map((t) => [t.message, t.kind])).toEqual([['5', 'error']]);
    expire_toasts(t0 + 6000);
    expect(dialog_state().toasts).toEqual([]);
  });

  it('tells listeners nothing when nothing shown changes', () => {
    let calls = 0;
    const stop = subscribe_dialogs(() => {
      calls++;
    });
    expire_toasts();
    expect(calls).toBe(0);
    show_failure('저장 실패: ', 'database is locked');
    expect(dialog_state().toasts[dialog_state().toasts.length - 1]).toMatchObject({
      message: '저장 실패: database is locked',
      kind: 'error',
    });
    expect(calls).toBe(1);
    stop();
  });
});

describe('a user action', () => {
  const last = () => dialog_state().toasts[dialog_state().toasts.length - 1]?.message;

  it('that fails shows the prefix and the reason, whatever was thrown, and puts the control back', async () => {
    const cases: [unknown, string][] = [
      ['database is locked', '삭제 실패: database is locked'],
      [new Error('disk I/O error'), '삭제 실패: disk I/O error'],
      [{ code: 5 }, '삭제 실패: [object Object]'],
    ];
    for (const [thrown, shown] of cases) {
      let restored = 0;
      expect(
        await attempt('삭제 실패: ', Promise.reject(thrown), () => {
          restored++;
        }),
      ).toBe(false);
      expect(last()).toBe(shown);
      expect(restored).toBe(1);
    }
  });

  it('that goes through shows nothing and restores nothing', async () => {
    const before = dialog_state().toasts;
    let restored = 0;
    expect(
      await attempt('저장 실패: ', Promise.resolve(null), () => {
        restored++;
      }),
    ).toBe(true);
    expect(dialog_state().toasts).toBe(before);
    expect(restored).toBe(0);
  });
});
