// The agents: staff names without a login, with their calls by status.
import { UserPlus, Users } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { agents_changed } from '../../frame/agents';
import {
  add_agent,
  agent_stats,
  list_agents,
  set_agent_active,
  type Agent,
  type AgentStats,
} from '../../services/customers';
import { attempt } from '../../ui';

export function agent_stats_line(s: AgentStats): string {
  return `총 ${s.total}건 · 완료 ${s.done} · 실패 ${s.error} · 대기 ${s.pending}`;
}

export function AgentsSection() {
  const [agents, setAgents] = useState<Agent[]>([]);
  const [stats, setStats] = useState<Record<number, AgentStats>>({});
  const [input, setInput] = useState('');
  const [unread, setUnread] = useState(false);
  const generation = useRef(0);

  // Only the latest load is shown: an earlier one that answers late is dropped.
  const load = useCallback(async () => {
    const mine = ++generation.current;
    // A failed read keeps the list shown.
    const list = await list_agents().catch(() => null);
    if (mine !== generation.current) return;
    setUnread(list === null);
    if (list === null) return;
    setAgents(list);
    const read = await Promise.all(
      list.map((a) =>
        agent_stats(a.id).then(
          (s): [number, AgentStats] => [a.id, s],
          () => null,
        ),
      ),
    );
    if (mine !== generation.current) return;
    setStats(Object.fromEntries(read.filter((x): x is [number, AgentStats] => x !== null)));
  }, []);
  useEffect(() => {
    void load();
    // The generation is moved on, not read: a load still running is dropped.
    return () => {
      // eslint-disable-next-line react-hooks/exhaustive-deps
      generation.current++;
    };
  }, [load]);

  const add = async () => {
    const n = input.trim();
    if (n === '') return;
    // A name that was not added stays in the field.
    if (await attempt('추가 실패: ', add_agent(n))) {
      setInput('');
      agents_changed();
    }
    await load();
  };
  const toggle = async (a: Agent) => {
    if (await attempt('저장 실패: ', set_agent_active(a.id, !a.is_active))) agents_changed();
    await load();
  };
  return (
    <section className="set-sec" aria-label="상담원 관리">
      <h2 className="set-h">
        <Users size={16} aria-hidden="true" />
        상담원 관리
      </h2>
      <div className="set-add-row">
        <input
          type="text"
          aria-label="새 상담원 이름"
          placeholder="상담원 이름"
          value={input}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void add();
            }
          }}
        />
        <button type="button" className="btn-ghost" onClick={() => void add()}>
          <UserPlus size={14} aria-hidden="true" /> 추가
        </button>
      </div>
      <ul className="agent-list" aria-label="상담원 목록">
        {agents.length === 0 &&
          (unread ? (
            <li className="cl-empty err-line">
              <span role="alert">불러오지 못했습니다.</span>
            </li>
          ) : (
            <li className="cl-empty">등록된 상담원이 없습니다.</li>
          ))}
        {agents.map((a) => (
          <li key={a.id} className={a.is_active ? 'agent-row-item' : 'agent-row-item inactive'}>
            <div className="agent-main">
              <b>{a.name}</b>
              {stats[a.id] && <div className="agent-stats">{agent_stats_line(stats[a.id])}</div>}
            </div>
            <button
              type="button"
              className="btn-ghost"
              aria-label={`${a.name} ${a.is_active ? '비활성화' : '활성화'}`}
              onClick={() => void toggle(a)}
            >
              {a.is_active ? '비활성화' : '활성화'}
            </button>
          </li>
        ))}
      </ul>
      <p className="hint">
        로그인 없이 이름만으로 상담 담당자를 구분합니다. 통화·메모마다 담당 상담원을 지정할 수 있어요.
      </p>
    </section>
  );
}
