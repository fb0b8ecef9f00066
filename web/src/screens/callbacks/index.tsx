// The open callbacks, soonest first: complete, delete or open a
// consultation window for the caller.
import { CalendarDays, Check, MonitorUp, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { first_text, who } from '../../format/people';
import type { ScreenProps } from '../../frame/tabs';
import { open_consultation_window } from '../../services/app';
import { complete_callback, delete_callback, list_callbacks, type Callback } from '../../services/customers';
import { attempt, useLive } from '../../ui';
import { format_remind_at, is_overdue } from './rules';

export function CallbacksScreen({ back }: ScreenProps) {
  const [list, setList] = useState<Callback[]>([]);
  // A failed read keeps the list; with none yet it must not read as no callbacks.
  const [unread, setUnread] = useState(false);
  const live = useLive();
  const load = useCallback(() => {
    list_callbacks(true).then(
      (l) => {
        if (!live()) return;
        setList(l);
        setUnread(false);
      },
      () => {
        if (live()) setUnread(true);
      },
    );
  }, [live]);
  useEffect(() => {
    load();
  }, [load]);

  // The reload shows the store's state either way.
  const complete = (id: number) => {
    void attempt('완료 처리 실패: ', complete_callback(id)).then(load);
  };
  const remove = (id: number) => {
    void attempt('삭제 실패: ', delete_callback(id)).then(load);
  };
  const consult = (c: Callback) => {
    // The back end's refusal carries its own 상담창 열기 실패 prefix.
    void attempt('', open_consultation_window(first_text(c.phone), first_text(c.contact_name)));
  };

  const now = Date.now();
  return (
    <section className="card card-screen cb-panel" aria-label="콜백 예약">
      <button type="button" className="back-btn btn-ghost" onClick={back}>
        ← 홈
      </button>
      <h1 className="screen-title">콜백 / 후속상담 예약</h1>
      <p className="lead">예약된 콜백을 확인하고, 처리 완료하거나 상담창을 바로 열 수 있습니다.</p>
      {list.length === 0 && unread ? (
        <p className="cb-empty err-line" role="alert">
          불러오지 못했습니다.
        </p>
      ) : list.length === 0 ? (
        <p className="cb-empty">예약된 콜백이 없습니다.</p>
      ) : (
        <ul className="cb-list">
          {list.map((c) => {
            const overdue = is_overdue(c.remind_at, now);
            return (
              <li key={c.id} className={'callback-row' + (overdue ? ' overdue' : '')}>
                <div className="cb-text">
                  <div className="cb-name">
                    <b>{who(c, '발신표시제한')}</b>
                    {overdue && <span className="pill pill-red">기한 초과</span>}
                  </div>
                  <div className="cb-when">
                    <CalendarDays size={13} aria-hidden="true" />
                    {format_remind_at(c.remind_at)}
                  </div>
                  {c.note && <div className="cb-note">{c.note}</div>}
                </div>
                <div className="cb-actions">
                  <button type="button" className="btn-ghost cb-consult" onClick={() => consult(c)}>
                    <MonitorUp size={14} aria-hidden="true" />
                    상담창 열기
                  </button>
                  <button
                    type="button"
                    className="btn-ghost cb-icon"
                    title="완료 처리"
                    aria-label="완료 처리"
                    onClick={() => complete(c.id)}
                  >
                    <Check size={15} aria-hidden="true" />
                  </button>
                  <button
                    type="button"
                    className="btn-ghost cb-icon"
                    title="삭제"
                    aria-label="삭제"
                    onClick={() => remove(c.id)}
                  >
                    <Trash2 size={15} aria-hidden="true" />
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
