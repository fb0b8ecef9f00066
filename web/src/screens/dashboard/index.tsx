// The dashboard: the archive at a glance. It only reads; every click goes to
// the screen where the work is done.
import { BarChart3, CalendarClock, ClipboardCheck, Eye, Inbox, PhoneCall } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { ScreenProps, TabId } from '../../frame/tabs';
import {
  type Call,
  type DataStats,
  type IngestState,
  type KeywordHit,
  type MetricsOverview,
  type ScoringProgress,
} from '../../services/calls';
import type { Callback } from '../../services/customers';
import { caller_label, format_duration_hms, format_full_datetime } from '../../format';
import { error_text, StatusBadge, useLive } from '../../ui';
import {
  CALLBACKS_SHOWN,
  freshness_banner,
  hit_date,
  hour_bars,
  is_overdue,
  LATEST_SHOWN,
  metric_figures,
  metrics_failure,
  PERIODS,
  remind_label,
  scoring_nudge,
} from './rules';
import {
  FIRST_DAYS,
  read_alerts,
  read_callbacks,
  read_ingest,
  read_latest,
  read_metrics,
  read_scoring,
  read_stats,
  type PeriodRead,
  type Read,
} from './reads';

// A read whose failure leaves the part as it was (null: not answered);
// `failed` tells a list that could not be read from an empty one.
function useAnswer<T>(read: Read<T>): { value: T | null; failed: boolean } {
  const [answer, setAnswer] = useState<{ value: T | null; failed: boolean }>(() => ({
    value: read.peek()?.value ?? null,
    failed: false,
  }));
  const live = useLive(read);
  useEffect(() => {
    read().then(
      (v) => {
        if (live()) setAnswer({ value: v, failed: false });
      },
      () => {
        if (live()) setAnswer((a) => ({ ...a, failed: true }));
      },
    );
  }, [read, live]);
  return answer;
}

function useRead<T>(read: Read<T>): T | null {
  return useAnswer(read).value;
}

type Panel<T> = { state: 'loading' } | { state: 'ok'; value: T } | { state: 'failed'; error: string };

const panel_of = <T,>(answer: { value: T } | undefined): Panel<T> =>
  answer ? { state: 'ok', value: answer.value } : { state: 'loading' };

// A panel's read, again whenever its period changes; an answer for an
// earlier period is dropped.
function usePeriodRead<T>(days: number, read: PeriodRead<T>): Panel<T> {
  const [panel, setPanel] = useState<Panel<T>>(() => panel_of(read.peek(days)));
  const latest = useRef(0);
  useEffect(() => {
    const ask = ++latest.current;
    if (!read.peek(days)) setPanel({ state: 'loading' });
    read(days).then(
      (value) => {
        // Drawn already with this answer: nothing to draw again.
        if (latest.current === ask)
          setPanel((p) => (p.state === 'ok' && p.value === value ? p : { state: 'ok', value }));
      },
      (e) => {
        if (latest.current === ask) setPanel({ state: 'failed', error: error_text(e) });
      },
    );
  }, [days, read]);
  useEffect(
    () => () => {
      latest.current = -1;
    },
    [],
  );
  return panel;
}

export function DashboardScreen({ navigate }: ScreenProps) {
  const [drawnAt] = useState(() => Date.now());
  const stats = useRead<DataStats>(read_stats);
  const callbacksRead = useAnswer<Callback[]>(read_callbacks);
  const callbacks = callbacksRead.value;
  const callsRead = useAnswer<Call[]>(read_latest);
  const calls = callsRead.value;
  const ingest = useRead<IngestState>(read_ingest);
  const scoring = useRead<ScoringProgress>(read_scoring);

  const banner = freshness_banner(ingest);
  const nudge = scoring_nudge(scoring);
  const open = callbacks ?? [];
  const overdue = open.filter((c) => is_overdue(c, drawnAt)).length;
  const num = (n: number | undefined) => (n === undefined ? '—' : String(n));
  const tiles: { n: string; label: string; tone: string; to: TabId }[] = [
    { n: num(stats?.total), label: '전체 통화', tone: '', to: 'browse' },
    { n: num(stats?.done), label: '처리 완료', tone: 'ok', to: 'browse' },
    { n: num(stats?.pending), label: '처리 대기', tone: '', to: 'work' },
    { n: num(stats?.error), label: '처리 실패', tone: 'warn', to: 'work' },
    {
      n: String(open.length),
      label: overdue > 0 ? `콜백 예정 (초과 ${overdue})` : '콜백 예정',
      tone: overdue > 0 ? 'warn' : '',
      to: 'callbacks',
    },
  ];

  return (
    <div className="dash" role="region" aria-label="대시보드">
      <h1 className="screen-title">대시보드</h1>
      {banner && (
        <div className="ing-wrap" role="status">
          <span className="ing-icon">
            <Inbox size={16} aria-hidden="true" />
          </span>
          <div className="ing-text">
            <div className="ing-title">{banner.title}</div>
            <div className="ing-line">{banner.line}</div>
          </div>
          <button type="button" className="ing-btn" onClick={() => navigate('work')}>
            통화 작업 열기
          </button>
        </div>
      )}
      {nudge && (
        <div className="nudge-wrap" role="status">
          <span className="nudge-icon">
            <ClipboardCheck size={16} aria-hidden="true" />
          </span>
          <div className="nudge-text">
            <div className="nudge-title">기계 채점이 사람과 얼마나 맞는지 아직 못 쟀습니다</div>
            <div className="nudge-line">{nudge.line}</div>
            <div
              className="nudge-bar"
              role="progressbar"
              aria-label="직접 매긴 통화"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={nudge.percent}
            >
              <span style={{ width: `${nudge.percent}%` }} />
            </div>
          </div>
          <button type="button" className="nudge-btn" onClick={() => navigate('scoring')}>
            매기러 가기
          </button>
        </div>
      )}
      <div className="kpi-row">
        {tiles.map((t) => (
          <button key={t.to + t.label} type="button" className={`kpi ${t.tone}`.trim()} onClick={() => navigate(t.to)}>
            <span className="kpi-num">{t.n}</span>
            <span className="kpi-label">{t.label}</span>
          </button>
        ))}
      </div>
      <PeriodPanel
        title="통화 지표"
        icon={<BarChart3 size={15} aria-hidden="true" />}
        read={read_metrics}
        failure={metrics_failure}
      >
        {(m) => <Metrics m={m} />}
      </PeriodPanel>
      <PeriodPanel
        title="지켜보는 말이 나온 통화"
        icon={<Eye size={15} aria-hidden="true" />}
        read={read_alerts}
        failure={() => '불러오지 못했습니다.'}
      >
        {(hits) =>
          hits.length === 0 ? (
            <p className="dash-empty">
              지켜보는 낱말이 나온 통화가 없습니다. 설정에서 낱말을 등록하면 여기에 모입니다.
            </p>
          ) : (
            <ul className="dash-list">
              {hits.map((h) => (
                <WatchRow key={h.id} hit={h} onOpen={(id) => navigate('browse', id)} />
              ))}
            </ul>
          )
        }
      </PeriodPanel>
      <div className="dash-panels">
        <section className="dash-card" aria-label="최근 통화">
          <h2 className="section-title">
            <PhoneCall size={15} aria-hidden="true" />
            최근 통화
          </h2>
          {calls && calls.length > 0 ? (
            <ul className="dash-list">
              {calls.slice(0, LATEST_SHOWN).map((c) => (
                <li key={c.id}>
                  <button type="button" className="dash-row" onClick={() => navigate('browse')}>
                    <span className="dash-row-main">
                      <b>{caller_label(c)}</b>
                      <span className="dash-row-sub">
                        {format_full_datetime(c.called_at)} · {format_duration_hms(c.duration_sec)}
                      </span>
                    </span>
                    <StatusBadge status={c.status} />
                  </button>
                </li>
              ))}
            </ul>
          ) : callsRead.failed ? (
            <p className="dash-empty">불러오지 못했습니다.</p>
          ) : (
            <p className="dash-empty">통화 기록이 없습니다. [통화 작업]에서 녹음을 가져오세요.</p>
          )}
        </section>
        <section className="dash-card" aria-label="다가오는 콜백">
          <h2 className="section-title">
            <CalendarClock size={15} aria-hidden="true" />
            다가오는 콜백
          </h2>
          {open.length > 0 ? (
            <ul className="dash-list">
              {open.slice(0, CALLBACKS_SHOWN).map((c) => (
                <li key={c.id}>
                  <button type="button" className="dash-row" onClick={() => navigate('callbacks')}>
                    <span className="dash-row-main">
                      <b>{c.contact_name || c.phone || '발신표시제한'}</b>
                      {c.note && <span className="dash-row-sub">{c.note}</span>}
                    </span>
                    <span className={`pill ${is_overdue(c, drawnAt) ? 'pill-red' : 'pill-gray'}`}>
                      {remind_label(c.remind_at)}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          ) : callbacksRead.failed && !callbacks ? (
            <p className="dash-empty">불러오지 못했습니다.</p>
          ) : (
            <p className="dash-empty">예약된 콜백이 없습니다.</p>
          )}
        </section>
      </div>
    </div>
  );
}

function PeriodChips({ days, onChange, label }: { days: number; onChange: (d: number) => void; label: string }) {
  return (
    <span className="dash-chips" role="group" aria-label={label}>
      {PERIODS.map((p) => (
        <button
          key={p.days}
          type="button"
          className={p.days === days ? 'chip on' : 'chip'}
          aria-pressed={p.days === days}
          onClick={() => onChange(p.days)}
        >
          {p.label}
        </button>
      ))}
    </span>
  );
}

// A panel with its own period chips, read again whenever its period changes.
function PeriodPanel<T>({
  title,
  icon,
  read,
  failure,
  children,
}: {
  title: string;
  icon: ReactNode;
  read: PeriodRead<T>;
  failure: (error: string) => string;
  children: (value: T) => ReactNode;
}) {
  const [days, setDays] = useState(FIRST_DAYS);
  const panel = usePeriodRead(days, read);
  return (
    <section className="dash-card" aria-label={title}>
      <div className="dash-head">
        <h2 className="section-title">
          {icon}
          {title}
        </h2>
        <PeriodChips days={days} onChange={setDays} label={`${title} 기간`} />
      </div>
      {panel.state === 'loading' && <p className="dash-empty">불러오는 중…</p>}
      {panel.state === 'failed' && <p className="dash-empty err-line">{failure(panel.error)}</p>}
      {panel.state === 'ok' && children(panel.value)}
    </section>
  );
}

function Metrics({ m }: { m: MetricsOverview }) {
  const bars = hour_bars(m.by_hour);
  return (
    <>
      <p className="dash-count">
        통화 {m.calls_total}건 중 {m.calls_counted}건을 쟀습니다
      </p>
      {m.calls_counted === 0 ? (
        <p className="dash-empty">
          아직 지표를 낼 수 있는 통화가 없습니다. 화자 구분을 켜고 통화를 처리하면 여기에 나옵니다.
        </p>
      ) : (
        <>
          <div className="metric-grid">
            {metric_figures(m).map((f) => (
              <div key={f.label} className="metric-tile">
                <div className="metric-num">{f.value}</div>
                <div className="metric-label">{f.label}</div>
              </div>
            ))}
          </div>
          <div className="hour-bars" role="img" aria-label="시간대별 통화 수">
            {bars.map((b) => (
              <span key={b.hour} title={`${b.hour}시 · ${b.count}건`} style={{ height: `${b.height}%` }} />
            ))}
          </div>
          <div className="hour-ticks" aria-hidden="true">
            {['0시', '6시', '12시', '18시', '24시'].map((t) => (
              <span key={t}>{t}</span>
            ))}
          </div>
          {m.filler_top.length > 0 && (
            <p className="dash-fillers">
              자주 나온 군더더기: {m.filler_top.map(([w, n]) => `${w} ${n}번`).join(' · ')}
            </p>
          )}
          <ul className="dash-durations">
            {m.by_duration.map((d) => (
              <li key={d.label}>
                <span>{d.label}</span>
                <span>{d.count}건</span>
              </li>
            ))}
          </ul>
        </>
      )}
    </>
  );
}

function WatchRow({ hit, onOpen }: { hit: KeywordHit; onOpen: (id: number) => void }) {
  return (
    <li>
      <button type="button" className="kw-row" onClick={() => onOpen(hit.id)}>
        <span className="kw-date">{hit_date(hit.called_at)}</span>
        <span className="kw-words">
          {hit.words.map((w) => (
            <span key={w} className="kw-word">
              {w}
            </span>
          ))}
        </span>
        <span className="kw-who">{hit.contact_name || hit.phone || '번호 없음'}</span>
        <span className="kw-what">{hit.summary_line || '요약 없음'}</span>
      </button>
    </li>
  );
}
