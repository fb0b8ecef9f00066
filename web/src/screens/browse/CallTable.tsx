import { memo, type KeyboardEvent } from 'react';
import { caller_label, category_label, format_duration_hms, format_full_datetime } from '../../format';
import type { Call } from '../../services/calls';
import type { Agent } from '../../services/customers';
import { StatusBadge } from '../../ui';
import { category_pill_class, compact_datetime } from './rules';

interface Props {
  calls: readonly Call[];
  selectedId: number | null;
  compact: boolean;
  agents: readonly Agent[];
  onSelect: (c: Call) => void;
}

function CategoryPill({ code }: { code: string | null }) {
  if (!code) return <span className="muted">—</span>;
  return <span className={`pill ${category_pill_class(code)}`}>{category_label(code)}</span>;
}

function Customer({ call }: { call: Call }) {
  if (call.contact_name && call.phone) {
    return (
      <>
        <b>{call.contact_name}</b> <small className="muted">{call.phone}</small>
      </>
    );
  }
  // A name without a number still names the caller.
  return <>{caller_label(call)}</>;
}

const Row = memo(function Row({
  call,
  on,
  compact,
  agent,
  onSelect,
}: {
  call: Call;
  on: boolean;
  compact: boolean;
  agent: string;
  onSelect: (c: Call) => void;
}) {
  const key = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onSelect(call);
    }
  };
  const cells = compact ? (
    <>
      <td>
        <StatusBadge status={call.status} />
      </td>
      <td className="bt-who">{caller_label(call)}</td>
      <td className="bt-when">{compact_datetime(call.called_at)}</td>
    </>
  ) : (
    <>
      <td>
        <StatusBadge status={call.status} />
      </td>
      <td>
        <CategoryPill code={call.category} />
      </td>
      <td className="bt-who">
        <Customer call={call} />
      </td>
      <td className="bt-line" title={call.summary_line ?? undefined}>
        {call.summary_line ?? ''}
      </td>
      <td className="bt-when">{format_full_datetime(call.called_at) || '—'}</td>
      <td>{call.duration_sec > 0 ? format_duration_hms(call.duration_sec) : '—'}</td>
      <td>{agent}</td>
    </>
  );
  return (
    <tr
      className={on ? 'on' : undefined}
      tabIndex={0}
      aria-current={on ? 'true' : undefined}
      onClick={() => onSelect(call)}
      onKeyDown={key}
    >
      {cells}
    </tr>
  );
});

export function CallTable({ calls, selectedId, compact, agents, onSelect }: Props) {
  const agentName = (id: number | null) => agents.find((a) => a.id === id)?.name ?? '—';
  return (
    <div className="bt-wrap">
      <table className={compact ? 'bt compact' : 'bt'} aria-label="통화 목록" tabIndex={-1}>
        {compact ? (
          <colgroup>
            <col style={{ width: 56 }} />
            <col />
            <col style={{ width: 128 }} />
          </colgroup>
        ) : (
          <colgroup>
            <col className="bt-c-status" />
            <col className="bt-c-kind" />
            <col className="bt-c-who" />
            <col />
            <col className="bt-c-when" />
            <col className="bt-c-len" />
            <col className="bt-c-agent" />
          </colgroup>
        )}
        <thead>
          {compact ? (
            <tr>
              <th>상태</th>
              <th>고객</th>
              <th>일시</th>
            </tr>
          ) : (
            <tr>
              <th>상태</th>
              <th>유형</th>
              <th>고객</th>
              <th>한줄 요약</th>
              <th>일시</th>
              <th>통화시간</th>
              <th>담당</th>
            </tr>
          )}
        </thead>
        <tbody>
          {calls.map((c) => (
            <Row
              key={c.id}
              call={c}
              on={c.id === selectedId}
              compact={compact}
              agent={compact ? '' : agentName(c.handled_by_agent_id)}
              onSelect={onSelect}
            />
          ))}
        </tbody>
      </table>
      {calls.length === 0 && <p className="bt-empty">조건에 맞는 통화가 없습니다.</p>}
    </div>
  );
}
