// Quick scoring: the user gives their own verdict on each checklist item of
// a batch of calls, by click or by the keys 1, 2, 3, and moves on by itself.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Verdict } from '../../services/analysis';
import {
  calls_for_scoring,
  scoring_progress,
  set_human_verdict,
  type ScoringItem,
  type ScoringProgress,
} from '../../services/calls';
import type { ScoreCode } from '../../services/analysis';
import type { ScreenProps } from '../../frame/tabs';
import {
  BATCH_SIZE,
  call_line,
  human_verdict,
  machine_line,
  move,
  PICKS,
  transcript_pieces,
  with_verdict,
  type Cursor,
} from './rules';
import { useLive } from '../../ui';

const LOAD_FAILED = '불러오지 못했습니다.';
const SAVE_FAILED = '매긴 것을 저장하지 못했습니다. 다시 눌러 주세요.';

interface State {
  loading: boolean;
  batch: ScoringItem[];
  cur: Cursor;
  progress: ScoringProgress | null;
  error: string | null;
  saving: number;
}

const INITIAL: State = { loading: true, batch: [], cur: { call: 0, item: 0 }, progress: null, error: null, saving: 0 };

const ARROWS = new Set(['ArrowDown', 'ArrowUp', 'ArrowRight', 'ArrowLeft']);

function typing(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

export function QuickScoringScreen(_props: ScreenProps) {
  // The key handler reads and writes the latest state at once, so presses
  // that come faster than redraws still see each other's moves.
  const ref = useRef<State>(INITIAL);
  const live = useLive();
  const [state, setState] = useState<State>(INITIAL);
  const update = useCallback(
    (fn: (s: State) => State) => {
      if (!live()) return;
      ref.current = fn(ref.current);
      setState(ref.current);
    },
    [live],
  );

  useEffect(() => {
    update((s) => ({ ...s, loading: true, error: null }));
    Promise.all([calls_for_scoring(BATCH_SIZE, false), scoring_progress()]).then(
      ([batch, progress]) => update((s) => ({ ...s, batch, progress, cur: { call: 0, item: 0 }, loading: false })),
      () => update((s) => ({ ...s, error: LOAD_FAILED, loading: false })),
    );
  }, [update]);

  const give = useCallback(
    (call: ScoringItem, code: string, verdict: Verdict) => {
      const snapshot = { batch: ref.current.batch, progress: ref.current.progress };
      update((s) => ({
        ...s,
        saving: s.saving + 1,
        error: null,
        batch: with_verdict(s.batch, call.id, code, verdict),
      }));
      set_human_verdict(call.id, code as ScoreCode, verdict)
        .then(() => scoring_progress())
        .then(
          (progress) => update((s) => ({ ...s, progress, saving: s.saving - 1 })),
          () => update((s) => ({ ...s, ...snapshot, error: SAVE_FAILED, saving: s.saving - 1 })),
        );
    },
    [update],
  );

  const more = useCallback(() => {
    update((s) => ({ ...s, loading: true, error: null }));
    calls_for_scoring(BATCH_SIZE, false).then(
      (batch) => {
        update((s) => ({ ...s, batch, cur: { call: 0, item: 0 } }));
        return scoring_progress().then(
          (progress) => update((s) => ({ ...s, progress, loading: false })),
          () => update((s) => ({ ...s, error: LOAD_FAILED, loading: false })),
        );
      },
      () => update((s) => ({ ...s, error: LOAD_FAILED, loading: false })),
    );
  }, [update]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (typing(e.target) || e.ctrlKey || e.altKey || e.metaKey) return;
      const s = ref.current;
      const call = s.loading ? undefined : s.batch[s.cur.call];
      if (!call) return;
      const items = call.machine.items.length;
      const pick = PICKS.find((p) => p.key === e.key);
      if (pick) {
        e.preventDefault();
        const item = call.machine.items[s.cur.item];
        if (!item) return;
        give(call, item.code, pick.verdict);
        update((x) => ({ ...x, cur: move(x.cur, 'next', x.batch.length, items) }));
      } else if (ARROWS.has(e.key)) {
        e.preventDefault();
        update((x) => ({ ...x, cur: move(x.cur, e.key as 'ArrowDown', x.batch.length, items) }));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [give, update]);

  const skip = () => update((s) => ({ ...s, cur: move(s.cur, 'ArrowRight', s.batch.length, 0) }));

  return (
    <section className="card card-screen qs-panel" aria-label="빠른 채점">
      <h1 className="screen-title">빠른 채점</h1>
      <Body state={state} give={give} more={more} skip={skip} />
    </section>
  );
}

export { QuickScoringScreen as ScoringScreen };

function Body({
  state,
  give,
  more,
  skip,
}: {
  state: State;
  give: (call: ScoringItem, code: string, verdict: Verdict) => void;
  more: () => void;
  skip: () => void;
}) {
  const { loading, batch, cur, progress, error, saving } = state;
  if (loading)
    return (
      <p className="qs-note" role="status">
        불러오는 중…
      </p>
    );
  if (batch.length === 0) {
    return (
      <p className="qs-note" role="status">
        {error ?? '매길 통화가 없습니다. 통화를 처리하면 여기에 나옵니다.'}
      </p>
    );
  }
  const call = batch[cur.call];
  if (!call) {
    return (
      <div className="qs-done">
        <p>이 묶음을 다 매겼습니다. 설정에서 견줌 결과를 보세요.</p>
        <button type="button" className="btn" onClick={more}>
          더 가져오기
        </button>
        {error && (
          <p className="qs-note err-line" role="alert">
            {error}
          </p>
        )}
      </div>
    );
  }
  return (
    <div className="qs-work">
      <div className="qs-head">
        <span className="qs-pos">
          {cur.call + 1} / {batch.length}
        </span>
        <span className="qs-progress">
          지금까지 {progress?.scored_calls ?? 0}건 매김 · 매길 수 있는 통화 {progress?.scorable ?? 0}건
        </span>
        <button type="button" className="btn-ghost qs-skip" onClick={skip}>
          건너뛰기
        </button>
      </div>
      <p className="hint qs-hint">숫자 1·2·3 으로 매기고 화살표로 옮깁니다. 매기면 다음 항목으로 내려갑니다.</p>
      {error && (
        <p className="qs-note err-line" role="alert">
          {error}
        </p>
      )}
      <p className="qs-call">{call_line(call)}</p>
      <ul className="qs-items" aria-label="점검 항목">
        {call.machine.items.map((item, i) => {
          const mine = human_verdict(call, item.code);
          return (
            <li
              key={item.code}
              className={'qs-item' + (i === cur.item ? ' on' : '')}
              aria-current={i === cur.item ? 'true' : undefined}
            >
              <div className="qs-text">
                <div className="qs-label">{item.label}</div>
                <div className="qs-machine">{machine_line(item.verdict, item.quote)}</div>
              </div>
              <div className="qs-picks" role="group" aria-label={item.label}>
                {PICKS.map((p) => {
                  const on = p.verdict !== 'Unknown' && mine === p.verdict;
                  return (
                    <button
                      key={p.verdict}
                      type="button"
                      className={'qs-pick' + (on ? ' on' : '')}
                      aria-pressed={on}
                      disabled={saving > 0}
                      onClick={() => give(call, item.code, p.verdict)}
                    >
                      {p.label}
                    </button>
                  );
                })}
              </div>
            </li>
          );
        })}
      </ul>
      <details className="qs-transcript">
        <summary>자막 보기</summary>
        <div className="qs-pre">
          {transcript_pieces(call.transcript ?? '').map((piece, i) => (
            <div key={i}>{piece || '\n'}</div>
          ))}
        </div>
      </details>
    </div>
  );
}
