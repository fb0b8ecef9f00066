// Calls the staff phones reported as missed: mark as contacted (shown at
// once, put back if the store refuses) and delete with two presses.
import { PhoneMissed, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ScreenProps } from '../../frame/tabs';
import { format_event_stamp, format_phone } from '../../format';
import { delete_missed, missed_calls, set_missed_handled, type MissedCall } from '../../services/phonelink';
import { useLive } from '../../ui';

const LIMIT = 200;
const ARM_MS = 4000;

const NOTE_LOAD = '놓친 전화를 불러오지 못했습니다. 새로고침을 눌러 주세요.';
const NOTE_MARK = '표시를 저장하지 못했습니다. 다시 눌러 주세요.';
const NOTE_DELETE = '지우지 못했습니다. 다시 눌러 주세요.';

// The list right after a mark, before the store has answered.
export function marked_list(
  list: readonly MissedCall[],
  id: number,
  done: boolean,
  showHandled: boolean,
): MissedCall[] {
  if (done && !showHandled) return list.filter((m) => m.id !== id);
  return list.map((m) => (m.id === id ? { ...m, handled_at: done ? '방금' : null } : m));
}

export function MissedScreen({ openNumber }: ScreenProps) {
  const [list, setListState] = useState<MissedCall[]>([]);
  const [loading, setLoading] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [showHandled, setShowHandled] = useState(false);
  const [armed, setArmed] = useState<number | null>(null);
  const [deleting, setDeleting] = useState<number | null>(null);
  // Mirrors of state that the handlers read synchronously.
  const listRef = useRef<MissedCall[]>([]);
  const armedRef = useRef<number | null>(null);
  const live = useLive();
  const loadSeq = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const setList = useCallback((next: MissedCall[]) => {
    listRef.current = next;
    setListState(next);
  }, []);
  const arm = (id: number | null) => {
    armedRef.current = id;
    setArmed(id);
  };

  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);

  const load = useCallback(
    async (handled: boolean) => {
      const seq = ++loadSeq.current;
      setLoading(true);
      setNote(null);
      try {
        const rows = await missed_calls(!handled, LIMIT);
        if (live() && seq === loadSeq.current) setList(rows);
      } catch {
        if (live() && seq === loadSeq.current) setNote(NOTE_LOAD);
      } finally {
        if (live() && seq === loadSeq.current) setLoading(false);
      }
    },
    [setList, live],
  );

  useEffect(() => {
    void load(showHandled);
  }, [load, showHandled]);

  const mark = async (m: MissedCall) => {
    const done = m.handled_at === null;
    const before = listRef.current;
    setList(marked_list(before, m.id, done, showHandled));
    try {
      await set_missed_handled(m.id, done);
    } catch {
      if (!live()) return;
      setList(before);
      setNote(NOTE_MARK);
    }
  };

  const pressDelete = async (id: number) => {
    if (armedRef.current !== id) {
      arm(id);
      const t = setTimeout(() => {
        timers.current.delete(t);
        if (armedRef.current === id) arm(null);
      }, ARM_MS);
      timers.current.add(t);
      return;
    }
    arm(null);
    const before = listRef.current;
    setDeleting(id);
    setList(before.filter((x) => x.id !== id));
    try {
      await delete_missed(id);
    } catch {
      if (!live()) return;
      setList(before);
      setNote(NOTE_DELETE);
    } finally {
      if (live()) setDeleting(null);
    }
  };

  let body: JSX.Element;
  if (loading) body = <p className="mv-empty">불러오는 중…</p>;
  // Not loaded is not none: the receiver may well be on.
  else if (list.length === 0 && note === NOTE_LOAD) body = <></>;
  else if (list.length === 0)
    body = <p className="mv-empty">놓친 전화가 없습니다. 설정에서 「놓친 전화 받기」를 켜야 들어옵니다.</p>;
  else {
    body = (
      <ul className="mv-list">
        {list.map((m) => {
          const done = m.handled_at !== null;
          const number = format_phone(m.phone);
          return (
            <li key={m.id} className={done ? 'mv-item done' : 'mv-item'}>
              <button type="button" className="mv-caller" onClick={() => openNumber(m.phone)}>
                <span className="mv-time">{format_event_stamp(m.at)}</span>
                <span className="mv-name">{m.contact_name || number}</span>
                <span className="mv-num">{number}</span>
              </button>
              <button type="button" className="mv-mark" onClick={() => void mark(m)}>
                {done ? '되돌리기' : '연락함'}
              </button>
              <button
                type="button"
                className={armed === m.id ? 'mv-del armed' : 'mv-del'}
                disabled={deleting === m.id}
                onClick={() => void pressDelete(m.id)}
              >
                {armed === m.id ? '정말 지울까요?' : '지우기'}
              </button>
            </li>
          );
        })}
      </ul>
    );
  }

  return (
    <section className="card card-screen mv-screen" aria-label="놓친 전화">
      <div className="mv-head">
        <h1 className="screen-title">
          <PhoneMissed size={20} aria-hidden="true" />
          놓친 전화
        </h1>
        <span className="mv-count">{list.length}건</span>
        <label className="mv-switch">
          <input type="checkbox" checked={showHandled} onChange={(e) => setShowHandled(e.target.checked)} />
          처리한 것도 보기
        </label>
        <button type="button" className="btn-ghost mv-refresh" onClick={() => void load(showHandled)}>
          <RefreshCw size={14} aria-hidden="true" />
          새로고침
        </button>
      </div>
      {body}
      {note && (
        <p className="err-line mv-note" role="alert">
          {note}
        </p>
      )}
    </section>
  );
}
