// Promises and to-dos found in calls that nobody has followed up yet.
import { RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { who } from '../../format/people';
import type { ScreenProps } from '../../frame/tabs';
import { pending_followups, set_followed_up, type PendingFollowup } from '../../services/customers';
import { followup_date } from './rules';
import { useLive } from '../../ui';

const LIMIT = 100;

export function FollowupsScreen({ openCall }: ScreenProps) {
  const [loading, setLoading] = useState(true);
  const [rows, setRows] = useState<PendingFollowup[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [marking, setMarking] = useState<number | null>(null);
  const live = useLive();
  const rowsRef = useRef(rows);
  rowsRef.current = rows;

  const load = useCallback(() => {
    setLoading(true);
    setError(null);
    pending_followups(LIMIT)
      .then(
        (list) => {
          if (live()) setRows(list);
        },
        () => {
          if (live()) setError('불러오지 못했습니다.');
        },
      )
      .finally(() => {
        if (live()) setLoading(false);
      });
  }, [live]);
  useEffect(() => {
    load();
  }, [load]);

  const mark = (id: number) => {
    const snapshot = rowsRef.current;
    setMarking(id);
    // Kept at once, so a second click before the redraw starts from this list.
    rowsRef.current = snapshot.filter((r) => r.id !== id);
    setRows(rowsRef.current);
    set_followed_up(id, true)
      .then(
        () => {},
        () => {
          if (!live()) return;
          rowsRef.current = snapshot;
          setRows(snapshot);
          setError('표시를 하지 못했습니다.');
        },
      )
      .finally(() => {
        if (live()) setMarking(null);
      });
  };

  return (
    <section className="card card-screen fu-panel" aria-label="밀린 약속">
      <div className="fu-head">
        <h1 className="screen-title">밀린 약속</h1>
        <span className="fu-count">{rows.length}건</span>
        <button type="button" className="btn-ghost fu-reload" onClick={load}>
          <RefreshCw size={14} aria-hidden="true" />
          새로고침
        </button>
      </div>
      <p className="hint fu-hint">약속한 때가 적힌 통화 중 아직 처리 표시가 없는 것입니다. 오래된 것부터 나옵니다.</p>
      {loading ? (
        <p className="fu-note" role="status">
          불러오는 중…
        </p>
      ) : rows.length === 0 ? (
        <p className="fu-note" role="status">
          밀린 약속이 없습니다.
        </p>
      ) : (
        <ul className="fu-list">
          {rows.map((r) => (
            <li key={r.id} className="fu-row">
              <button type="button" className="fu-open" onClick={() => openCall(r.id)}>
                <span className="fu-date">{followup_date(r.called_at)}</span>
                <span className="fu-who">{who(r, '번호 없음')}</span>
                {r.promised && <span className="fu-promise">{r.promised}</span>}
                {r.todos.length > 0 && <span className="fu-todos">{r.todos.join(' · ')}</span>}
              </button>
              <button
                type="button"
                className="btn-ghost fu-done"
                disabled={marking === r.id}
                onClick={() => mark(r.id)}
              >
                했음
              </button>
            </li>
          ))}
        </ul>
      )}
      {error && (
        <p className="fu-note err-line" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}

export { FollowupsScreen as FollowupScreen };
