import { useEffect, useState, type ReactNode } from 'react';
import type { CallFacts } from '../services/analysis';
import { call_todos_done, set_todo_done } from '../services/customers';
import { format_won, mood_tag } from './rules';
import { detail_read } from './prefetch';
import { show_failure, useLive } from '../ui';

const MARK_FAILED = '표시를 저장하지 못했습니다. 다시 눌러 주세요.';

// Done marks of the call's to-dos; a tick shows at once and is put back when its save fails.
export function TodoMarks({ callId, todos }: { callId: number; todos: readonly string[] }) {
  const [done, setDone] = useState<ReadonlySet<string>>(new Set());
  const [loading, setLoading] = useState(true);
  const [running, setRunning] = useState<ReadonlySet<string>>(new Set());
  const [note, setNote] = useState<string | null>(null);
  const shown = useLive(callId);

  useEffect(() => {
    let live = true;
    call_todos_done(callId).then(
      (list) => {
        if (live) {
          setDone(new Set(list));
          setLoading(false);
        }
      },
      () => {
        if (live) {
          setNote(MARK_FAILED);
          setLoading(false);
        }
      },
    );
    return () => {
      live = false;
    };
  }, [callId]);

  const flip = (set: ReadonlySet<string>, todo: string, on: boolean) => {
    const next = new Set(set);
    if (on) next.add(todo);
    else next.delete(todo);
    return next;
  };
  const toggle = (todo: string) => {
    if (running.has(todo)) return;
    const mark = !done.has(todo);
    setDone((d) => flip(d, todo, mark));
    setRunning((r) => flip(r, todo, true));
    set_todo_done(callId, todo, mark)
      .then(
        () => setNote(null),
        (e) => {
          setDone((d) => flip(d, todo, !mark));
          setNote(MARK_FAILED);
          // The panel went with the call the user left: the toast says which mark was not kept.
          if (!shown()) show_failure(`할 일 표시 저장 실패 ("${todo}"): `, e);
        },
      )
      .finally(() => setRunning((r) => flip(r, todo, false)));
  };

  return (
    <div className="td-list">
      {todos.map((t, i) => (
        <label key={i} className={done.has(t) ? 'td-item done' : 'td-item'}>
          <input
            type="checkbox"
            checked={done.has(t)}
            disabled={loading || running.has(t)}
            onChange={() => toggle(t)}
          />
          <span className="td-text">{t}</span>
        </label>
      ))}
      {todos.every((t) => done.has(t)) && <p className="td-all">할 일을 다 끝냈습니다.</p>}
      {note !== null && (
        <p className="td-note err-line" role="alert">
          {note}
        </p>
      )}
    </div>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="facts-row">
      <div className="facts-label">{label}</div>
      <div className="facts-val">{children}</div>
    </div>
  );
}

type State = { phase: 'loading' } | { phase: 'fail' } | { phase: 'ok'; facts: CallFacts | null };

// What the call yielded; hands the facts to its host (null while loading).
export function FactsPanel({ callId, onFacts }: { callId: number; onFacts: (f: CallFacts | null) => void }) {
  const [s, setS] = useState<State>({ phase: 'loading' });
  useEffect(() => {
    let live = true;
    setS({ phase: 'loading' });
    onFacts(null);
    detail_read('facts', callId).then(
      (facts) => {
        if (live) {
          setS({ phase: 'ok', facts });
          onFacts(facts);
        }
      },
      () => {
        if (live) setS({ phase: 'fail' });
      },
    );
    return () => {
      live = false;
    };
    // The host's callback is not part of what is loaded.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [callId]);

  if (s.phase === 'loading')
    return (
      <div className="facts">
        <p className="hint">불러오는 중…</p>
      </div>
    );
  if (s.phase === 'fail')
    return (
      <div className="facts">
        <p className="hint">내용을 불러오지 못했습니다.</p>
      </div>
    );
  const f = s.facts;
  if (f === null)
    return (
      <div className="facts">
        <p className="hint">이 통화에서는 아직 내용을 뽑지 않았습니다.</p>
      </div>
    );
  const mood = mood_tag(f.mood);
  const content =
    f.todos.length > 0 || f.promised !== null || f.amounts.length > 0 || f.products.length > 0 || f.serials.length > 0;
  return (
    <div className="facts">
      <div className="facts-tags">
        <span className="facts-tag">{f.kind}</span>
        <span className={`facts-tag ${mood.cls}`}>{mood.text}</span>
      </div>
      {!content && <p className="hint">뽑을 내용이 없었습니다.</p>}
      {f.todos.length > 0 && (
        <Row label="할 일">
          <TodoMarks callId={callId} todos={f.todos} />
        </Row>
      )}
      {f.promised !== null && <Row label="약속한 때">{f.promised}</Row>}
      {f.amounts.length > 0 && (
        <Row label="말한 금액">
          <ul className="facts-amounts">
            {f.amounts.map((a, i) => (
              <li key={i}>
                {a.label} {format_won(a.won)}
              </li>
            ))}
          </ul>
        </Row>
      )}
      {f.products.length > 0 && (
        <Row label="제품">
          {f.products.map((p, i) => (
            <span key={i} className="facts-chip">
              {p}
            </span>
          ))}
        </Row>
      )}
      {f.serials.length > 0 && (
        <Row label="시리얼">
          {f.serials.map((p, i) => (
            <span key={i} className="facts-chip">
              {p}
            </span>
          ))}
        </Row>
      )}
    </div>
  );
}
