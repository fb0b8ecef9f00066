// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { test_root } from './test_root';
import { ask_confirm, show_toast } from './dialogs';
import { DialogHost } from './DialogHost';
import { Notice } from './Notice';
import { StatusBadge } from './StatusBadge';

const t = test_root();
afterEach(() => {
  vi.useRealTimers();
});

const press = (key: string, repeat = false, target: EventTarget = document.body) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, repeat, bubbles: true, cancelable: true }));
  });
const dialogText = () => document.querySelector('[role="alertdialog"]')?.textContent ?? null;

describe('DialogHost questions', () => {
  it('answers with Enter and Escape wherever the focus is, one question at a time', async () => {
    const input = document.createElement('input');
    document.body.append(input);
    act(() => t.root.render(<DialogHost />));
    let a!: Promise<boolean>;
    let b!: Promise<boolean>;
    act(() => {
      a = ask_confirm('지울까요?\n되돌릴 수 없습니다');
      b = ask_confirm('정말요?');
    });
    expect(document.activeElement?.textContent).toBe('확인');
    expect([...document.querySelectorAll('.dlg-msg > div')].map((d) => d.textContent)).toEqual([
      '지울까요?',
      '되돌릴 수 없습니다',
    ]);
    input.focus();
    press('Escape', false, input);
    expect(await a).toBe(false);
    expect(dialogText()).toContain('정말요?');
    press('Enter', false, input);
    expect(await b).toBe(true);
    expect(dialogText()).toBeNull();
    input.remove();
  });

  it('lets a held Enter confirm nothing more than the press that started it', async () => {
    act(() => t.root.render(<DialogHost />));
    let a!: Promise<boolean>;
    let b!: Promise<boolean>;
    act(() => {
      a = ask_confirm('하나');
      b = ask_confirm('둘');
    });
    press('Enter');
    press('Enter', true);
    press('Enter', true);
    expect(await a).toBe(true);
    expect(dialogText()).toContain('둘');
    act(() => (document.querySelector('.dlg-no') as HTMLButtonElement).click());
    expect(await b).toBe(false);
  });
});

describe('DialogHost toasts', () => {
  it('expires info after 3 s and error after 6 s on its 250 ms timer; a fifth drops the oldest', () => {
    vi.useFakeTimers({ now: 0 });
    act(() => t.root.render(<DialogHost />));
    act(() => {
      show_toast('저장했습니다');
      show_toast('저장 실패: 디스크 가득 참', 'error');
    });
    const shown = () => [...document.querySelectorAll('.toast')].map((t) => t.textContent);
    expect(shown()).toEqual(['저장했습니다', '저장 실패: 디스크 가득 참']);
    act(() => {
      vi.advanceTimersByTime(3250);
    });
    expect(shown()).toEqual(['저장 실패: 디스크 가득 참']);
    act(() => {
      vi.advanceTimersByTime(3000);
    });
    expect(shown()).toEqual([]);
    act(() => {
      for (const m of ['1', '2', '3', '4', '5']) show_toast(m, 'warn');
    });
    expect(shown()).toEqual(['2', '3', '4', '5']);
    expect(document.querySelector('.toast.warn svg')).not.toBeNull();
  });
});

describe('Notice', () => {
  it('stays hidden once dismissed, also when made again', () => {
    localStorage.clear();
    const notice = <Notice id="t1" title="제목" lines={['한 줄', '두 줄']} />;
    act(() => t.root.render(notice));
    expect([...t.host.querySelectorAll('p')].map((p) => p.textContent)).toEqual(['한 줄', '두 줄']);
    act(() => (t.host.querySelector('button') as HTMLButtonElement).click());
    expect(t.host.textContent).toBe('');
    expect(localStorage.getItem('notice:t1')).toBe('1');
    act(() => t.root.render(<div />));
    act(() => t.root.render(notice));
    expect(t.host.textContent).toBe('');
  });
});

describe('StatusBadge', () => {
  it.each([
    ['done', '완료', 'pill pill-green'],
    ['pending', '대기', 'pill pill-gray'],
    ['error', '실패', 'pill pill-red'],
    ['queued', 'queued', 'pill pill-gray'],
  ])('%s is %s in %s', (status, text, cls) => {
    act(() => t.root.render(<StatusBadge status={status} />));
    const pill = t.host.querySelector('span')!;
    expect([pill.textContent, pill.className]).toEqual([text, cls]);
  });
});
