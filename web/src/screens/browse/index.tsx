import { ExternalLink, X } from 'lucide-react';
import { startTransition, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { attempt, show_failure, useLive } from '../../ui';
import { CallDetail, prefetch_detail } from '../../call';
import { useDetailHost } from '../../call/host';
import type { ScreenProps } from '../../frame/tabs';
import { open_consultation_window } from '../../services/app';
import { get_call, list_keywords, search_calls_advanced, type Call } from '../../services/calls';
import { list_agents, type Agent } from '../../services/customers';
import { AskBox } from './AskBox';
import { CallTable } from './CallTable';
import { FilterRow } from './Filters';
import {
  apply_filters,
  EMPTY_FIELDS,
  fields_for_query,
  NO_FILTERS,
  search_args,
  steps_of,
  type Filters,
  type SearchFields,
} from './rules';
import { SearchForm } from './SearchForm';

// A picked call's detail is drawn once its reads are in, or after this long.
const DETAIL_WAIT_MS = 60;

// The call finder: a field search in the store, page-side filters, the
// table, the ask box, and the chosen call beside the list.

// A call asked for from another screen that cannot be shown.
const CALL_GONE = '통화를 찾지 못했습니다 — 지워졌을 수 있습니다.';
const CALL_UNREAD = '통화를 불러오지 못했습니다: ';
export function BrowseScreen({ initialQuery, initialSelection, profileKey }: ScreenProps) {
  const [fields, setFields] = useState<SearchFields>(() => fields_for_query(initialQuery));
  const [filters, setFilters] = useState<Filters>(NO_FILTERS);
  const [calls, setCalls] = useState<Call[]>([]);
  const [keywords, setKeywords] = useState<string[]>([]);
  const [agents, setAgents] = useState<Agent[]>([]);
  const [selected, setSelected] = useState<Call | null>(null);
  // The newest search failed: the list kept is not its answer.
  const [failed, setFailed] = useState(false);
  const live = useLive();
  const selectionLive = useLive(initialSelection);
  const searchSeq = useRef(0);
  // A search typed in the top bar lands on its results: the first row, or
  // the table when nothing was found.
  const focusResults = useRef(initialQuery.trim() !== '' && initialSelection == null);
  const [answered, setAnswered] = useState(0);
  const list = useRef<HTMLDivElement>(null);

  // Only the newest search's answer replaces the list.
  const search = useCallback(
    (f: SearchFields) => {
      const seq = ++searchSeq.current;
      search_calls_advanced(search_args(f)).then(
        // A long list renders in slices, so the page keeps answering meanwhile.
        (found) => {
          if (!live() || seq !== searchSeq.current) return;
          setFailed(false);
          startTransition(() => {
            setCalls(found);
            setAnswered((n) => n + 1);
          });
        },
        () => {
          if (live() && seq === searchSeq.current) setFailed(true);
        },
      );
    },
    [live],
  );

  useEffect(() => {
    search(fields_for_query(initialQuery));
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
  }, [initialQuery, search, live]);

  useEffect(() => {
    if (initialSelection == null) return;
    get_call(initialSelection).then(
      (c) => {
        if (!selectionLive()) return;
        if (c) setSelected(c);
        else show_failure(CALL_GONE);
      },
      (e) => {
        if (selectionLive()) show_failure(CALL_UNREAD, e);
      },
    );
  }, [initialSelection, selectionLive]);

  useEffect(() => {
    if (answered === 0 || !focusResults.current) return;
    focusResults.current = false;
    const at =
      list.current?.querySelector<HTMLElement>('.bt tbody tr') ?? list.current?.querySelector<HTMLElement>('.bt');
    at?.focus();
  }, [answered]);

  // A picked call is shown with its reads already asked (call/prefetch);
  // only the newest pick is shown.
  const picked = useRef(0);
  const shownId = useRef<number | null>(null);
  shownId.current = selected?.id ?? null;
  const choose = useCallback(
    (c: Call) => {
      const seq = ++picked.current;
      // The call already shown keeps its panels and their reads.
      if (c.id === shownId.current) {
        setSelected(c);
        return;
      }
      let shown = false;
      const show = () => {
        if (shown || !live() || seq !== picked.current) return;
        shown = true;
        setSelected(c);
      };
      prefetch_detail(c).then(show);
      window.setTimeout(show, DETAIL_WAIT_MS);
    },
    [live],
  );

  const filtered = useMemo(() => apply_filters(calls, filters), [calls, filters]);
  const steps = steps_of(filtered, selected?.id);

  const pick = useCallback(
    (id: number) => {
      const known = calls.find((c) => c.id === id);
      if (known) {
        choose(known);
        return;
      }
      get_call(id).then(
        (c) => {
          if (!live()) return;
          if (c) choose(c);
          else show_failure(CALL_GONE);
        },
        (e) => {
          if (live()) show_failure(CALL_UNREAD, e);
        },
      );
    },
    [calls, live, choose],
  );
  const reset = () => {
    setFields(EMPTY_FIELDS);
    setFilters(NO_FILTERS);
    search(EMPTY_FIELDS);
  };
  const { deleted, corrected } = useDetailHost(setCalls, setSelected);
  const openHistory = () => {
    if (!selected) return;
    // The back end's refusal carries its own 상담창 열기 실패 prefix.
    void attempt('', open_consultation_window(selected.phone ?? null, selected.contact_name ?? null));
  };

  const compact = selected !== null;
  return (
    <section className={compact ? 'browse-layout compact' : 'browse-layout'} aria-label="통화 조회">
      <div className="browse-list" ref={list}>
        {!compact && <AskBox profileKey={profileKey} onPick={pick} />}
        <SearchForm fields={fields} compact={compact} onChange={setFields} onSearch={search} onReset={reset} />
        <div className="browse-filters">
          {!compact && <FilterRow filters={filters} onChange={setFilters} />}
          <span className="browse-count" aria-live="polite">
            {filtered.length}건
          </span>
        </div>
        {failed && (
          <p className="bt-empty err-line" role="alert">
            검색하지 못했습니다. 다시 시도해 주세요.
          </p>
        )}
        <CallTable
          calls={filtered}
          failed={failed}
          selectedId={selected?.id ?? null}
          compact={compact}
          agents={agents}
          onSelect={choose}
        />
      </div>
      {selected && (
        <div className="detail-pane" aria-label="상세">
          <div className="detail-tools">
            <button type="button" className="btn-ghost detail-tool" onClick={openHistory}>
              <ExternalLink size={15} aria-hidden="true" />이 번호 전체 이력
            </button>
            <button
              type="button"
              className="btn-ghost detail-close"
              title="상세 닫기"
              aria-label="상세 닫기"
              onClick={() => setSelected(null)}
            >
              <X size={16} aria-hidden="true" />
            </button>
          </div>
          <CallDetail
            call={selected}
            keywords={keywords}
            agents={agents}
            hasPrev={steps.hasPrev}
            hasNext={steps.hasNext}
            onPrev={() => {
              if (steps.prev) choose(steps.prev);
            }}
            onNext={() => {
              if (steps.next) choose(steps.next);
            }}
            onDeleted={deleted}
            onCorrected={corrected}
          />
        </div>
      )}
    </section>
  );
}
