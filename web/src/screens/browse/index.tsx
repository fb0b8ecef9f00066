import { useEffect, useState } from 'react';
import { CallDetail } from '../../call';
import type { ScreenProps } from '../../frame/tabs';
import { list_agents, type Agent } from '../../services/customers';
import { list_keywords, search_calls, type Call } from '../../services/calls';
import { show_failure } from '../../ui';
import { Placeholder } from '../Placeholder';

// Until the call list is built, a search from the top bar opens its calls one
// by one in the call detail (previous is the older row, next the newer).
export function BrowseScreen(props: ScreenProps) {
  const query = props.initialQuery;
  const [calls, setCalls] = useState<Call[] | null>(null);
  const [keywords, setKeywords] = useState<string[]>([]);
  const [agents, setAgents] = useState<Agent[]>([]);
  const [index, setIndex] = useState(0);

  useEffect(() => {
    if (query === '') return;
    let cancelled = false;
    search_calls(query).then((c) => { if (!cancelled) { setCalls(c); setIndex(0); } },
      (e) => show_failure('통화를 찾지 못했습니다: ', e));
    list_keywords().then((k) => { if (!cancelled) setKeywords(k); }, () => {});
    list_agents().then((a) => { if (!cancelled) setAgents(a); }, () => {});
    return () => { cancelled = true; };
  }, [query]);

  const current = calls?.[index];
  if (query === '' || !current) return <Placeholder {...props} />;
  return (
    <section className="browse-layout" aria-label="통화 조회">
      <div className="detail-pane">
        <CallDetail call={current} keywords={keywords} agents={agents}
          hasPrev={index < calls!.length - 1} hasNext={index > 0}
          onPrev={() => setIndex((i) => Math.min(i + 1, calls!.length - 1))}
          onNext={() => setIndex((i) => Math.max(i - 1, 0))}
          onDeleted={(id) => setCalls((cs) => cs?.filter((x) => x.id !== id) ?? null)} />
      </div>
    </section>
  );
}
