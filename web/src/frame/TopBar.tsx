import { Headset, Search, User } from 'lucide-react';
import type { ReactNode } from 'react';
import type { Agent } from '../services/customers';

export function Brand() {
  return (
    <div className="brand">
      <div className="brand-mark">
        <Headset size={20} aria-hidden="true" />
      </div>
      <div>
        <div className="brand-title">Qedrin 콜센터</div>
        <div className="brand-sub">통화 녹음 로컬 AI</div>
      </div>
    </div>
  );
}

export interface TopBarMain {
  search: string;
  onSearchChange: (text: string) => void;
  onSearch: () => void;
  batchChip: ReactNode;
  agents: Agent[];
  agent: string;
  onAgent: (id: string) => void;
}

// Before the main phase only the brand shows.
export function TopBar({ main }: { main: TopBarMain | null }) {
  return (
    <header className="topbar">
      <Brand />
      {main && (
        <>
          <label className="top-search">
            <Search size={16} aria-hidden="true" />
            <input
              type="search"
              value={main.search}
              aria-label="통화 검색"
              placeholder="전화번호·이름·대화내용 검색 (Enter)"
              onChange={(e) => main.onSearchChange(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  main.onSearch();
                }
              }}
            />
          </label>
          <div className="top-right">
            {main.batchChip}
            <label className="agent-pick" title="상담원">
              <User size={16} aria-hidden="true" />
              <select
                aria-label="상담원"
                value={main.agents.some((a) => String(a.id) === main.agent) ? main.agent : ''}
                onChange={(e) => main.onAgent(e.target.value)}
              >
                <option value="">상담원 미선택</option>
                {main.agents.map((a) => (
                  <option key={a.id} value={String(a.id)}>
                    {a.name}
                  </option>
                ))}
              </select>
            </label>
          </div>
        </>
      )}
    </header>
  );
}
