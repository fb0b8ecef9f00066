import { TABS, type ScreenProps } from '../frame/tabs';

// Stands in for a screen that is not built yet.
export function Placeholder({ tab, initialQuery }: ScreenProps) {
  const t = TABS.find((x) => x.id === tab)!;
  const Icon = t.icon;
  return (
    <section className="card placeholder card-screen" aria-label={t.label}>
      <h1 className="screen-title placeholder-title"><Icon size={22} aria-hidden="true" />{t.label}</h1>
      <p className="lead">이 화면은 아직 준비 중입니다. 다음 버전에서 쓸 수 있습니다.</p>
      {tab === 'browse' && initialQuery !== '' && <p className="hint">검색어: {initialQuery}</p>}
    </section>
  );
}
