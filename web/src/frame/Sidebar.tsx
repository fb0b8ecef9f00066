import { ChevronsLeft, ChevronsRight } from 'lucide-react';
import { Fragment } from 'react';
import { TABS, type TabId } from './tabs';

export function Sidebar({
  tab,
  collapsed,
  onTab,
  onToggle,
}: {
  tab: TabId;
  collapsed: boolean;
  onTab: (t: TabId) => void;
  onToggle: () => void;
}) {
  return (
    <nav className={`sidebar${collapsed ? ' collapsed' : ''}`} aria-label="메뉴">
      {TABS.map((t, i) => {
        const Icon = t.icon;
        const sep = i > 0 && TABS[i - 1].group !== t.group;
        return (
          <Fragment key={t.id}>
            {sep && <div className="nav-sep" role="separator" />}
            <button
              type="button"
              className={`nav-item${t.id === tab ? ' on' : ''}`}
              data-tab={t.id}
              aria-current={t.id === tab ? 'page' : undefined}
              aria-label={collapsed ? t.label : undefined}
              title={collapsed ? t.label : undefined}
              onClick={() => onTab(t.id)}
            >
              <Icon size={18} aria-hidden="true" />
              <span className="nav-label">{t.label}</span>
            </button>
          </Fragment>
        );
      })}
      <div className="nav-spacer" />
      {collapsed ? (
        <button
          type="button"
          className="nav-item nav-collapse"
          title="메뉴 펼치기"
          aria-label="메뉴 펼치기"
          onClick={onToggle}
        >
          <ChevronsRight size={18} aria-hidden="true" />
        </button>
      ) : (
        <button type="button" className="nav-item nav-collapse" title="메뉴 접기" onClick={onToggle}>
          <ChevronsLeft size={18} aria-hidden="true" />
          <span className="nav-label">메뉴 접기</span>
        </button>
      )}
    </nav>
  );
}
