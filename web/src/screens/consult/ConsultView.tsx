import { Phone } from 'lucide-react';
import { useEffect, useState } from 'react';
import { CallDetail } from '../../call';
import { useDetailHost } from '../../call/host';
import { format_duration_hms, format_full_datetime } from '../../format';
import { list_by_phone, list_keywords, type Call } from '../../services/calls';
import { list_agents, type Agent } from '../../services/customers';
import { DialogHost, useLive } from '../../ui';
import { steps_of } from '../browse/rules';
import { consult_colour } from './colour';

const DIRECTION: Record<string, string> = { inbound: '수신', outbound: '발신' };

// The calls of one caller, in a window of its own: no frame, no batch poll.
export function ConsultView({ phone, name }: { phone: string; name: string }) {
  const [calls, setCalls] = useState<Call[]>([]);
  const [keywords, setKeywords] = useState<string[]>([]);
  const [agents, setAgents] = useState<Agent[]>([]);
  const [selected, setSelected] = useState<Call | null>(null);
  // The history that could not be read is said, not counted as none.
  const [unread, setUnread] = useState(false);

  const live = useLive(phone);
  useEffect(() => {
    if (phone !== '') {
      list_by_phone(phone).then(
        (list) => {
          if (!live()) return;
          setCalls(list);
          setSelected(list[0] ?? null);
          setUnread(false);
        },
        () => {
          if (live()) setUnread(true);
        },
      );
    }
    list_keywords().then(
      (k) => {
        if (live()) setKeywords(k);
      },
      () => {},
    );
    list_agents().then(
      (a) => {
        if (live()) setAgents(a);
      },
      () => {},
    );
  }, [phone, live]);

  const { deleted, corrected } = useDetailHost(setCalls, setSelected);

  const colour = consult_colour(phone, name);
  const title = name || phone || '발신표시제한';
  const steps = steps_of(calls, selected?.id);
  return (
    <div className="consult" style={{ borderTop: `5px solid ${colour}` }}>
      <DialogHost />
      <header className="consult-head">
        <Phone size={18} aria-hidden="true" style={{ color: colour }} className="consult-icon" />
        <div>
          <h1 className="consult-title">{title}</h1>
          <p className="consult-hint">
            {phone !== '' && name !== '' ? phone : ''}
            {unread ? '' : ` · 총 ${calls.length}건의 통화이력`}
          </p>
        </div>
      </header>
      <div className="consult-body">
        <ul className="consult-list" aria-label="통화 이력">
          {calls.length === 0 &&
            (unread ? (
              <li className="consult-empty err-line">
                <span role="alert">통화 이력을 불러오지 못했습니다.</span>
              </li>
            ) : (
              <li className="consult-empty">이 번호의 통화 기록이 없습니다.</li>
            ))}
          {calls.map((c) => (
            <li key={c.id}>
              <button
                type="button"
                className={c.id === selected?.id ? 'consult-item on' : 'consult-item'}
                aria-current={c.id === selected?.id ? 'true' : undefined}
                onClick={() => setSelected(c)}
              >
                <span className="consult-line1">
                  <b>{format_full_datetime(c.called_at)}</b> {DIRECTION[c.direction ?? ''] ?? ''}
                </span>
                <span className="consult-line2">
                  {format_duration_hms(c.duration_sec)}
                  {c.status === 'pending' && <span className="consult-state"> 처리 대기</span>}
                  {c.status === 'error' && <span className="consult-state fail-text"> 처리 실패</span>}
                </span>
              </button>
            </li>
          ))}
        </ul>
        <div className="consult-detail detail-pane">
          {selected ? (
            <CallDetail
              call={selected}
              keywords={keywords}
              agents={agents}
              hasPrev={steps.hasPrev}
              hasNext={steps.hasNext}
              onPrev={() => {
                if (steps.prev) setSelected(steps.prev);
              }}
              onNext={() => {
                if (steps.next) setSelected(steps.next);
              }}
              onDeleted={deleted}
              onCorrected={corrected}
            />
          ) : (
            <p className="consult-pick">왼쪽에서 통화를 선택하세요</p>
          )}
        </div>
      </div>
    </div>
  );
}
