// The first-run screen: the system check, the choice of profile and speech
// model, and one download of every missing component with a row each. What
// decides that it is shown lives in the frame (frame/first_run.ts).
import { CheckCircle2, Download, LoaderCircle, RefreshCw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { SetupState } from '../../frame/first_run';
import { cancel_download } from '../../services/app';
import { download_runtime, on_dl_progress, type DlProgress, type SystemReport } from '../../services/runtime';
import { set_settings_in_order } from '../../services/settings';
import {
  choice_items,
  disk_shortfall,
  download_item,
  downloadable,
  manual_hint,
  PROFILE_ROWS,
  SPEECH_ROWS,
  stage_label,
  type Component,
} from '../../model/catalogue';
import { speech_settings } from '../../model/engine_choice';
import { ChoiceGroup, show_failure, useEvent } from '../../ui';

// The frame's state and the screen's own: the download's rows and the last failure.
interface SetupView extends SetupState {
  progress: Record<string, DlProgress>;
  setProgress: (p: Record<string, DlProgress>) => void;
  error: string;
  setError: (e: string) => void;
}

export function FirstRunSetup({ setup: frame }: { setup: SetupState }) {
  const [progress, setProgress] = useState<Record<string, DlProgress>>({});
  const [error, setError] = useState('');
  useEvent(on_dl_progress, (p) => setProgress((m) => ({ ...m, [p.key]: p })));
  const setup: SetupView = { ...frame, progress, setProgress, error, setError };
  if (setup.phase === 'detect') {
    return (
      <div className="setup-detect" role="status">
        <LoaderCircle size={28} className="spin" aria-hidden="true" />
        <span>시스템 확인 중…</span>
      </div>
    );
  }
  if (setup.phase === 'download') return <DownloadView setup={setup} />;
  if (setup.phase === 'recommend') return <RecommendView setup={setup} />;
  return null;
}

function AdapterCards({ report }: { report: SystemReport | null }) {
  const gpus = report?.gpus ?? [];
  if (gpus.length === 0) {
    return (
      <div className="info-grid">
        <div className="info-card">
          <div className="info-main">그래픽카드(GPU)를 찾지 못했습니다</div>
          <div className="info-sub">정상 속도로 쓰려면 NVIDIA 그래픽카드가 필요합니다</div>
        </div>
      </div>
    );
  }
  return (
    <div className="info-grid">
      {gpus.map((g, i) => (
        <div className="info-card" key={i}>
          <div className="info-main">{g.vendor} 그래픽</div>
          <div className="info-name">{g.name}</div>
          <div className="info-sub">
            {g.kind}
            {g.vram_mb > 0 ? ` · ${Math.round(g.vram_mb / 1024)}GB VRAM` : ''}
          </div>
        </div>
      ))}
    </div>
  );
}

function component_status(c: Component, present: boolean): { text: string; manual: boolean } {
  if (present) return { text: '설치됨', manual: false };
  if (downloadable(c)) return { text: '받을 예정', manual: false };
  return { text: c.system ? '시스템 프로그램 필요' : '직접 넣어야 함', manual: true };
}

// Each component left, with what the user does to put it in place.
function left_text(left: readonly Component[], runtimeDir: string): string {
  return `자동으로 받을 수 없는 구성요소가 남아 있습니다: ${left.map((c) => `${c.label} — ${manual_hint(c, runtimeDir)}`).join(' ')}`;
}

function RecommendView({ setup }: { setup: SetupView }) {
  const { report, profileKey, asrChoice, error, present, entries, runtimeDir } = setup;
  const busy = useRef(false);
  const [starting, setStarting] = useState(false);
  const [checking, setChecking] = useState(false);
  const items = choice_items(profileKey, asrChoice, entries);
  const missing = items.filter((c) => !present[c.key]);
  const fetchable = missing.filter(downloadable);
  const manual = missing.filter((c) => !downloadable(c));

  // The setup goes on when a write fails, but the user must know: the engines
  // would run on the stored (or default) choice, and the next start asks again.
  const choose = async () => {
    const failure = await set_settings_in_order([['profile_key', profileKey], ...speech_settings(asrChoice)]);
    if (failure !== null) show_failure('설정 저장 실패: ', failure);
  };

  const start = async () => {
    // A second press while the first one's writes are still answering is dropped.
    if (busy.current) return;
    busy.current = true;
    setStarting(true);
    try {
      // Nothing to fetch (so no disk needed): look again, files may have been
      // placed since, and store the choice only when it is complete.
      if (fetchable.length === 0) {
        const left = await setup.recheck();
        if (left.length > 0) {
          setup.setError(left_text(left, runtimeDir));
          return;
        }
        await choose();
        setup.setPhase('main');
        return;
      }
      const short = disk_shortfall(report, profileKey, asrChoice);
      if (short) {
        setup.setError(short);
        return;
      }
      await choose();
      setup.setPhase('download');
      setup.setProgress({});
      setup.setError('');
      try {
        await download_runtime(fetchable.map(download_item));
        const left = await setup.recheck();
        if (left.length === 0) setup.setPhase('main');
        else {
          setup.setError(
            left_text(
              left.filter((c) => !downloadable(c)),
              runtimeDir,
            ),
          );
          setup.setPhase('recommend');
        }
      } catch (e) {
        setup.setError(String((e as Error)?.message ?? e));
        setup.setProgress({});
        setup.setPhase('recommend');
      }
    } finally {
      busy.current = false;
      setStarting(false);
    }
  };

  // Files placed by hand: the choice is stored as 시작 would store it.
  const recheck = async () => {
    setChecking(true);
    try {
      if ((await setup.recheck()).length === 0) {
        await choose();
        setup.setPhase('main');
      }
    } finally {
      setChecking(false);
    }
  };

  // A new choice has other files: look again (not on the first showing,
  // which the detection has just checked).
  const shown = useRef(false);
  const { recheck: look } = setup;
  useEffect(() => {
    if (shown.current) void look();
    shown.current = true;
  }, [profileKey, asrChoice, look]);

  return (
    <section className="card-wrap setup" aria-label="설치 준비">
      <h1 className="screen-title">설치 준비</h1>
      <p className="lead">PC 사양을 확인했습니다. 맞는 모델을 자동으로 설치합니다.</p>
      <AdapterCards report={report} />
      <h2 className="section-title">구성 (프로필)</h2>
      <ChoiceGroup label="프로필" rows={PROFILE_ROWS} chosen={profileKey} onChoose={setup.setProfileKey} />
      <h2 className="section-title">음성인식(STT) 엔진</h2>
      <ChoiceGroup label="음성인식(STT) 엔진" rows={SPEECH_ROWS} chosen={asrChoice} onChoose={setup.setAsrChoice} />
      <h2 className="section-title">구성요소</h2>
      {setup.catalogueProblem !== null && (
        <p className="err" role="alert">
          {setup.catalogueProblem}
        </p>
      )}
      <ul className="comp-list" aria-label="구성요소">
        {items.map((c) => {
          const s = component_status(c, !!present[c.key]);
          return (
            <li key={c.key} className={`comp-row${s.manual ? ' manual' : ''}`}>
              <div className="comp-head">
                <span className="comp-label">{c.label}</span>
                <span className={present[c.key] ? 'ok-text' : s.manual ? 'warn-text' : 'muted'}>{s.text}</span>
              </div>
              {s.manual && <p className="comp-hint">{manual_hint(c, runtimeDir)}</p>}
            </li>
          );
        })}
      </ul>
      <div className="setup-foot">
        {error !== '' && (
          <p className="err" role="alert">
            설치 실패: {error}
          </p>
        )}
        <div className="setup-actions">
          <button type="button" className="btn" onClick={start} disabled={starting} aria-busy={starting}>
            <Download size={16} aria-hidden="true" />
            {error !== '' ? '다시 시도' : '시작'}
          </button>
          {manual.length > 0 && (
            <>
              <button type="button" className="btn-ghost" onClick={recheck} disabled={checking}>
                <RefreshCw size={14} aria-hidden="true" />
                다시 확인
              </button>
              <button type="button" className="btn-ghost" onClick={() => setup.setPhase('main')}>
                나중에 하고 계속
              </button>
            </>
          )}
        </div>
      </div>
      <p className="hint">클릭 한 번이면 끝까지 자동입니다. 모델은 내 PC에만 저장됩니다.</p>
    </section>
  );
}

function percent(p: DlProgress): number {
  return p.total > 0 ? Math.round((p.downloaded / p.total) * 100) : 0;
}

function DownloadView({ setup }: { setup: SetupView }) {
  const items = choice_items(setup.profileKey, setup.asrChoice, setup.entries);
  return (
    <section className="card-wrap setup" aria-label="설치 중">
      <h1 className="screen-title">설치 중…</h1>
      <p className="lead">받는 동안 창을 닫지 마세요. 대용량 모델은 중단 시 다시 받습니다.</p>
      <ul className="dl-list" aria-label="구성요소">
        {items.map((c) => {
          const p = setup.progress[c.key];
          let status = '대기';
          let fill = 0;
          if (setup.present[c.key] && !p) {
            status = '완료';
            fill = 100;
          } else if (!p && !downloadable(c)) status = '직접 넣어야 함';
          else if (p?.stage === 'done') {
            status = '완료';
            fill = 100;
          } else if (p) {
            fill = p.stage === 'download' ? percent(p) : p.total > 0 ? percent(p) : 0;
            status = p.stage === 'download' ? `${stage_label(p.stage)} ${percent(p)}%` : stage_label(p.stage);
          }
          return (
            <li key={c.key} className="dl-row">
              <div className="comp-head">
                <span className="comp-label">{c.label}</span>
                <span className="dl-status">
                  {p?.stage === 'done' || (setup.present[c.key] && !p) ? (
                    <CheckCircle2 size={14} aria-hidden="true" />
                  ) : null}
                  {status}
                </span>
              </div>
              <div
                className="progress"
                role="progressbar"
                aria-label={c.label}
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={fill}
              >
                <span style={{ width: `${fill}%` }} />
              </div>
            </li>
          );
        })}
      </ul>
      <button
        type="button"
        className="btn-ghost"
        onClick={() => {
          cancel_download().catch(() => {});
        }}
      >
        취소
      </button>
    </section>
  );
}
