// @vitest-environment jsdom
import { act, useEffect, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { test_root } from './test_root';
import { useLive } from './useLive';
import { usePoll } from './usePoll';

const t = test_root();
afterEach(() => {
  vi.useRealTimers();
});

// Asks for `id` on every key and shows the answer only while it still counts.
function Reader({ id, ask }: { id: string; ask: (id: string) => Promise<string> }) {
  const [shown, setShown] = useState('');
  const live = useLive(id);
  useEffect(() => {
    void ask(id).then((v) => {
      if (live()) setShown(v);
    });
  }, [id, ask, live]);
  return <span>{shown}</span>;
}

function deferred() {
  const waiting = new Map<string, (v: string) => void>();
  const ask = (id: string) => new Promise<string>((resolve) => waiting.set(id, resolve));
  const answer = (id: string) => act(async () => waiting.get(id)!(`${id}의 답`));
  return { ask, answer };
}

describe('useLive', () => {
  it('drops an answer for a key that has changed, keeps the current one', async () => {
    const { ask, answer } = deferred();
    act(() => t.root.render(<Reader id="a" ask={ask} />));
    act(() => t.root.render(<Reader id="b" ask={ask} />));
    await answer('b');
    await answer('a');
    expect(t.host.textContent).toBe('b의 답');
  });

  it('drops an answer that comes after the section went', async () => {
    const { ask, answer } = deferred();
    const seen: string[] = [];
    const spy = (id: string) => ask(id).then((v) => (seen.push(v), v));
    act(() => t.root.render(<Reader id="a" ask={spy} />));
    act(() => t.root.unmount());
    await answer('a');
    expect(seen).toEqual(['a의 답']);
    expect(t.host.textContent).toBe('');
  });
});

function Poller({ poll, every }: { poll: (first: boolean) => void; every: number }) {
  usePoll(poll, every);
  return null;
}

describe('usePoll', () => {
  it('reads at once, then every period with the latest reader, and stops when the section goes', () => {
    vi.useFakeTimers();
    const calls: string[] = [];
    act(() => t.root.render(<Poller every={1000} poll={(first) => calls.push(first ? 'first' : 'old')} />));
    act(() => vi.advanceTimersByTime(1000));
    act(() => t.root.render(<Poller every={1000} poll={(first) => calls.push(first ? 'first' : 'new')} />));
    act(() => vi.advanceTimersByTime(2000));
    act(() => t.root.unmount());
    act(() => vi.advanceTimersByTime(5000));
    expect(calls).toEqual(['first', 'old', 'new', 'new']);
  });
});
