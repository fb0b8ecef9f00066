import { Trash2, User } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { CATEGORIES, caller_label, format_duration_hms, format_full_datetime, split_highlights } from '../format';
import type { CallFacts } from '../services/analysis';
import { set_call_agent, type Agent } from '../services/customers';
import { delete_call, set_call_category, type Call, type CategoryCode } from '../services/calls';
import { convert_file_src } from '../shell';
import { ask_confirm, attempt, NOTICE_ACCURACY, Notice, show_failure, StatusBadge, useLive } from '../ui';
import { CallbackBooking } from './CallbackBooking';
import { CustomerCard } from './CustomerCard';
import { FactsActions } from './FactsActions';
import { FactsPanel } from './FactsPanel';
import { MemoBox } from './MemoBox';
import { MetricsPanel } from './MetricsPanel';
import { load_peaks } from '../audio/peaks';
import { play_watched, playing_length } from './playback';
import { delete_question } from './rules';
import { ScorePanel } from './ScorePanel';
import { TonePanel } from './TonePanel';
import { Player, type WaveStatus } from './Player';
import { TranscriptEditor } from './TranscriptEditor';
import { TranscriptView } from './TranscriptView';

export interface CallDetailProps {
  call: Call;
  keywords: readonly string[];
  agents: readonly Agent[];
  hasPrev: boolean;
  hasNext: boolean;
  onPrev: () => void;
  onNext: () => void;
  onDeleted: (id: number) => void;
  // A saved correction, for the host's own copy of the call: the detail made
  // afresh from a stale copy would offer the old text to the next correction.
  onCorrected?: (id: number, transcript: string) => void;
  // A past call named by the serial matches; does nothing unless the host shows calls by id.
  onOpenCall?: (id: number) => void;
}

const PLAY_ERROR = '재생 파일을 불러올 수 없습니다 (파일 이동·삭제 또는 형식 문제)';

// A change of id, phone, category or summary starts the detail afresh.
export function CallDetail(props: CallDetailProps) {
  const c = props.call;
  const key = JSON.stringify([c.id, c.phone, c.category, c.summary]);
  return <CallDetailBody key={key} {...props} />;
}

function Highlighted({ text, keywords }: { text: string; keywords: readonly string[] }) {
  return (
    <>
      {split_highlights(text, keywords).map((r, i) =>
        r.hit ? <b key={i}>{r.text}</b> : <span key={i}>{r.text}</span>,
      )}
    </>
  );
}

const nothing = () => {};

// A select's choice shown at once and stored; when the store refuses, the
// select goes back to the last value stored, unless a later choice is pending.
function useStoredChoice<T>(initial: T, show: (v: T) => void, store: (v: T) => Promise<unknown>) {
  const stored = useRef(initial);
  const latest = useRef(0);
  return (v: T) => {
    const mine = ++latest.current;
    show(v);
    void attempt('저장 실패: ', store(v), () => {
      if (mine === latest.current) show(stored.current);
    }).then((ok) => {
      if (ok) stored.current = v;
    });
  };
}

function AgentCategoryRow({
  call,
  agents,
  agentId,
  onAgent,
}: {
  call: Call;
  agents: readonly Agent[];
  agentId: number | null;
  onAgent: (id: number | null) => void;
}) {
  const [category, setCategory] = useState<string>(call.category ?? '');
  const chooseAgent = useStoredChoice(agentId, onAgent, (id) => set_call_agent(call.id, id));
  const chooseCategory = useStoredChoice(category, setCategory, (v) =>
    set_call_category(call.id, v === '' ? null : (v as CategoryCode)),
  );
  return (
    <div className="ac-row">
      <User size={16} aria-hidden="true" className="ac-icon" />
      <select
        aria-label="담당 상담원"
        value={agentId === null ? '' : String(agentId)}
        onChange={(e) => chooseAgent(e.target.value === '' ? null : Number(e.target.value))}
      >
        <option value="">담당 상담원 미지정</option>
        {agents.map((a) => (
          <option key={a.id} value={String(a.id)}>
            {a.name}
          </option>
        ))}
      </select>
      <select
        aria-label="문의 유형"
        title="문의 유형(자동분류·수동 교정)"
        value={category}
        onChange={(e) => chooseCategory(e.target.value)}
      >
        <option value="">유형 미지정</option>
        {CATEGORIES.map((c) => (
          <option key={c.code} value={c.code}>
            {c.label}
          </option>
        ))}
      </select>
    </div>
  );
}

function DeleteButton({ call, onDeleted }: { call: Call; onDeleted: (id: number) => void }) {
  const [busy, setBusy] = useState(false);
  const run = async () => {
    if (!(await ask_confirm(delete_question(caller_label(call), format_full_datetime(call.called_at))))) return;
    setBusy(true);
    try {
      await delete_call(call.id);
      onDeleted(call.id);
    } catch (e) {
      // The call stays in the host's list: it was not deleted.
      show_failure('삭제 실패: ', e);
      setBusy(false);
    }
  };
  return (
    <button
      type="button"
      className="btn-ghost danger del-btn"
      title="이 통화 기록 삭제"
      disabled={busy}
      onClick={() => void run()}
    >
      <Trash2 size={15} aria-hidden="true" /> 삭제
    </button>
  );
}

// The desktop engine may not know an Ogg file's length when its metadata
// arrives: it says 0 and, preloading metadata only, does not look again, so
// the call could not be played. The length filed with the call stands in.
function loaded_length(element: number, filed: number): number {
  if (Number.isFinite(element) && element > 0) return element;
  return filed > 0 ? filed : 0;
}

function CallDetailBody({
  call,
  keywords,
  agents,
  hasPrev,
  hasNext,
  onPrev,
  onNext,
  onDeleted,
  onCorrected = nothing,
  onOpenCall = nothing,
}: CallDetailProps) {
  const [agentId, setAgentId] = useState<number | null>(call.handled_by_agent_id);
  const [facts, setFacts] = useState<CallFacts | null>(null);
  const audio = useRef<HTMLAudioElement>(null);
  const [audioPath, setAudioPath] = useState(call.file_path);
  const [position, setPosition] = useState(0);
  // Counts seeks from anywhere: each one lets the transcript follow again.
  const [seeks, setSeeks] = useState(0);
  const [duration, setDuration] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [error, setError] = useState('');
  const [peaks, setPeaks] = useState<number[]>([]);
  const [waveStatus, setWaveStatus] = useState<WaveStatus>('idle');
  const [transcript, setTranscript] = useState(call.transcript ?? '');
  // A saved correction clears the call's facts and score: their panels load again.
  const [corrections, setCorrections] = useState(0);
  // The host's copy as last taken in. A correction saved by this call's editor
  // after the user left and came back reaches only the host's copy: the text
  // follows it, or the next correction would start from the old text.
  const [hostText, setHostText] = useState(call.transcript);
  const [landed, setLanded] = useState(0);
  if (call.transcript !== hostText) {
    setHostText(call.transcript);
    if ((call.transcript ?? '') !== transcript) {
      setTranscript(call.transcript ?? '');
      setCorrections((n) => n + 1);
      setLanded((n) => n + 1);
    }
  }
  const corrected = useCallback(
    (text: string) => {
      setTranscript(text);
      setCorrections((n) => n + 1);
      onCorrected(call.id, text);
    },
    [call.id, onCorrected],
  );

  const peaksLive = useLive(audioPath);
  useEffect(() => {
    setPeaks([]);
    if (!audioPath) {
      setWaveStatus('idle');
      return;
    }
    setWaveStatus('loading');
    load_peaks(convert_file_src(audioPath)).then(
      (p) => {
        if (peaksLive()) {
          setPeaks(p);
          setWaveStatus('ok');
        }
      },
      () => {
        if (peaksLive()) {
          setPeaks([]);
          setWaveStatus('fail');
        }
      },
    );
  }, [audioPath, peaksLive]);

  const seek = useCallback((sec: number) => {
    const el = audio.current;
    if (!el) return;
    el.currentTime = sec;
    setPosition(sec);
    setSeeks((n) => n + 1);
  }, []);
  const step = useCallback(
    (delta: number) => {
      const el = audio.current;
      if (!el) return;
      const d = Number.isFinite(el.duration) ? el.duration : Infinity;
      seek(Math.min(Math.max(0, el.currentTime + delta), d));
    },
    [seek],
  );

  // A press's watch for a recording that never loads; let go with its path.
  const stallWatch = useRef<() => void>(() => {});
  useEffect(() => () => stallWatch.current(), [audioPath]);

  const onError = () => {
    stallWatch.current();
    if (call.stream_path && audioPath !== call.stream_path) {
      setDuration(0);
      setAudioPath(call.stream_path);
    } else {
      setError(PLAY_ERROR);
    }
  };

  const done = call.status === 'done';
  return (
    <article className="call-detail-root" aria-label="통화 상세">
      <div className="detail-head-row">
        <div>
          <h2 className="detail-title">{caller_label(call)}</h2>
          <div className="detail-sub">
            {format_full_datetime(call.called_at)}
            {call.duration_sec > 0 && ' · ' + format_duration_hms(call.duration_sec)}{' '}
            <StatusBadge status={call.status} />
          </div>
        </div>
        <DeleteButton call={call} onDeleted={onDeleted} />
      </div>
      <div className="detail-cols">
        <div className="dcol dcol-a">
          {call.phone && <CustomerCard call={call} />}
          <AgentCategoryRow call={call} agents={agents} agentId={agentId} onAgent={setAgentId} />
          <audio
            ref={audio}
            src={audioPath ? convert_file_src(audioPath) : undefined}
            preload="metadata"
            onTimeUpdate={(e) => {
              const el = e.currentTarget;
              setPosition(el.currentTime);
              setDuration((d) => playing_length(d, el.duration));
            }}
            onPlay={() => setPlaying(true)}
            onPause={() => setPlaying(false)}
            onEnded={() => setPlaying(false)}
            onLoadedMetadata={(e) => setDuration(loaded_length(e.currentTarget.duration, call.duration_sec))}
            onDurationChange={(e) => {
              const d = e.currentTarget.duration;
              if (Number.isFinite(d) && d > 0) setDuration(d);
            }}
            onError={onError}
          />
          <Player
            position={position}
            duration={duration}
            playing={playing}
            error={error}
            peaks={peaks}
            waveStatus={waveStatus}
            hasPrev={hasPrev}
            hasNext={hasNext}
            onPrev={onPrev}
            onNext={onNext}
            onSeek={seek}
            onStep={step}
            onPlay={() => {
              const el = audio.current;
              if (!el) return;
              stallWatch.current();
              stallWatch.current = play_watched(el, onError);
            }}
            onPause={() => audio.current?.pause()}
            onStop={() => {
              audio.current?.pause();
              seek(0);
            }}
          />
          {call.status === 'pending' && (
            <p className="hint status-hint">아직 처리되지 않았습니다. [통화 작업]에서 일괄 처리하세요.</p>
          )}
          {call.status !== 'pending' && !done && <p className="hint status-hint err">처리 실패: {call.error ?? ''}</p>}
          {done && (
            <div className="field">
              <div className="field-label">요약</div>
              <div className="hl-box summary">
                <Highlighted text={call.summary ?? ''} keywords={keywords} />
              </div>
            </div>
          )}
          <MemoBox callId={call.id} memo={call.memo} />
          <CallbackBooking call={call} agentId={agentId} />
        </div>
        <div className="dcol dcol-b">
          {done && (
            <>
              <MetricsPanel callId={call.id} />
              <TonePanel callId={call.id} />
              <section className="detail-block" aria-label="이 통화에서 나온 것">
                <h3 className="block-title">이 통화에서 나온 것</h3>
                <FactsPanel key={corrections} callId={call.id} onFacts={setFacts} />
                <FactsActions
                  callId={call.id}
                  facts={facts}
                  calledAt={call.called_at}
                  customerName={call.contact_name}
                  onOpenCall={onOpenCall}
                />
              </section>
              <section className="detail-block" aria-label="응대 살펴보기">
                <h3 className="block-title">응대 살펴보기</h3>
                <ScorePanel key={corrections} callId={call.id} />
              </section>
            </>
          )}
          {done && (
            <section className="detail-block" aria-label="자막">
              <h3 className="block-title">자막</h3>
              <Notice id={NOTICE_ACCURACY.id} title={NOTICE_ACCURACY.title} lines={NOTICE_ACCURACY.lines} />
              <TranscriptEditor callId={call.id} text={transcript} revision={landed} onSaved={corrected}>
                <TranscriptView
                  text={transcript}
                  keywords={keywords}
                  position={position}
                  playing={playing}
                  seeks={seeks}
                  onSeek={seek}
                />
              </TranscriptEditor>
            </section>
          )}
        </div>
      </div>
    </article>
  );
}
