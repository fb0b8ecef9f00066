// The first-run phases: the system check, the choice of profile and speech
// model, and one download of every missing component with a row each.
import { CheckCircle2, Download, LoaderCircle, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { cancel_download } from '../services/app';
import {
  download_runtime,
  installed_state,
  on_dl_progress,
  recommend_profile,
  runtime_catalogue,
  runtime_dir,
  type CatalogueEntry,
  type DlProgress,
  type SystemReport,
} from '../services/runtime';
import { get_setting, set_settings_in_order } from '../services/settings';
import {
  choice_items,
  disk_shortfall,
  downloadable,
  installed_pairs,
  manual_hint,
  presence,
  profile_disk_need,
  profile_of,
  PROFILES,
  speech_model_of,
  SPEECH_MODELS,
  stage_label,
  type Component,
} from './catalogue';
import { useEvent } from '../ui';
import { take_system_read } from './early';

export type Phase = 'detect' | 'recommend' | 'download' | 'main';

export interface SetupState {
  phase: Phase;
  setPhase: (p: Phase) => void;
  report: SystemReport | null;
  profileKey: string;
  asrChoice: string;
  setProfileKey: (k: string) => void;
  setAsrChoice: (k: string) => void;
  progress: Record<string, DlProgress>;
  setProgress: (p: Record<string, DlProgress>) => void;
  error: string;
  setError: (e: string) => void;
  entries: CatalogueEntry[];
  present: Record<string, boolean>;
  runtimeDir: string;
  // Looks again; answers the components still missing (none: complete).
  recheck: () => Promise<Component[]>;
}

async function check_presence(items: Component[]): Promise<Record<string, boolean> | null> {
  const answer = await installed_state(installed_pairs(items)).catch(() => []);
  if (answer.length === 0) return null;
  return presence(items, answer);
}

// The setup's state lives in the frame for the life of the page.
export function useFirstRun(): SetupState {
  const [phase, setPhase] = useState<Phase>('detect');
  const [report, setReport] = useState<SystemReport | null>(null);
  const [profileKey, setProfileKey] = useState('standard');
  const [asrChoice, setAsrChoice] = useState('whisper-turbo');
  const [progress, setProgress] = useState<Record<string, DlProgress>>({});
  const [error, setError] = useState('');
  const [entries, setEntries] = useState<CatalogueEntry[]>([]);
  const [present, setPresent] = useState<Record<string, boolean>>({});
  const [runtimeDir, setRuntimeDir] = useState('');
  const choice = useRef({ profileKey, asrChoice, entries });
  choice.current = { profileKey, asrChoice, entries };

  useEvent(on_dl_progress, (p) => setProgress((m) => ({ ...m, [p.key]: p })));

  useEffect(() => {
    let alive = true;
    (async () => {
      runtime_dir().then(
        (d) => {
          if (alive) setRuntimeDir(d);
        },
        () => {},
      );
      let recommended = 'standard';
      try {
        const r = await take_system_read();
        if (!alive) return;
        setReport(r);
        const vram = Math.max(0, ...r.gpus.map((g) => g.vram_mb));
        if (r.gpus.length > 0 && vram > 0 && (await recommend_profile(vram)) === 'lite') recommended = 'lite';
      } catch {
        if (alive) setPhase('recommend');
        return;
      }
      const [p, a, cat] = await Promise.all([
        get_setting('profile_key').catch(() => null),
        get_setting('asr_model').catch(() => null),
        runtime_catalogue().catch(() => null),
      ]);
      if (!alive) return;
      const pk = p && profile_of(p) ? p : recommended;
      const ak = a && speech_model_of(a) ? a : 'whisper-turbo';
      const list = cat?.items ?? [];
      setProfileKey(pk);
      setAsrChoice(ak);
      setEntries(list);
      const items = choice_items(pk, ak, list);
      const got = await check_presence(items);
      if (!alive) return;
      setPresent(got ?? {});
      setPhase(got && items.every((c) => got[c.key]) ? 'main' : 'recommend');
    })();
    return () => {
      alive = false;
    };
  }, []);

  // After files were put in place by hand.
  const recheck = useCallback(async () => {
    const { profileKey: pk, asrChoice: ak } = choice.current;
    const cat = await runtime_catalogue().catch(() => null);
    const list = cat?.items ?? choice.current.entries;
    setEntries(list);
    const items = choice_items(pk, ak, list);
    const got = await check_presence(items);
    setPresent(got ?? {});
    return items.filter((c) => !got?.[c.key]);
  }, []);

  return {
    phase,
    setPhase,
    report,
    profileKey,
    asrChoice,
    setProfileKey,
    setAsrChoice,
    progress,
    setProgress,
    error,
    setError,
    entries,
    present,
    runtimeDir,
    recheck,
  };
}

export function speech_settings(asrKey: string): [string, string][] {
  const m = speech_model_of(asrKey)!;
  return [
    ['asr_model', m.key],
    ['asr_engine', m.engine],
    ['asr_model_file', m.modelFile],
    ['asr_mmproj_file', m.mmprojFile ?? ''],
  ];
}

export function FirstRunSetup({ setup }: { setup: SetupState }) {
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

interface Row {
  key: string;
  label: string;
  note: string;
  size: string;
}

export function ChoiceGroup({
  label,
  rows,
  chosen,
  onChoose,
}: {
  label: string;
  rows: Row[];
  chosen: string;
  onChoose: (key: string) => void;
}) {
  return (
    <div className="profile-list" role="radiogroup" aria-label={label}>
      {rows.map((r) => (
        <label key={r.key} className={`profile${r.key === chosen ? ' on' : ''}`}>
          <input type="radio" name={label} checked={r.key === chosen} onChange={() => onChoose(r.key)} />
          <span className="profile-text">
            <span className="profile-label">{r.label}</span>
            <span className="profile-note">{r.note}</span>
          </span>
          <span className="profile-size">{r.size}GB</span>
        </label>
      ))}
    </div>
  );
}

export const PROFILE_ROWS: Row[] = PROFILES.map((p) => ({
  key: p.key,
  label: p.label,
  note: p.note,
  size: profile_disk_need(p.key),
}));
export const SPEECH_ROWS: Row[] = SPEECH_MODELS.map((m) => ({
  key: m.key,
  label: m.label,
  note: m.note,
  size: String(m.sizeGb),
}));

function component_status(c: Component, present: boolean): { text: string; manual: boolean } {
  if (present) return { text: '설치됨', manual: false };
  if (downloadable(c)) return { text: '받을 예정', manual: false };
  return { text: c.system ? '시스템 프로그램 필요' : '직접 넣어야 함', manual: true };
}

// Each component left, with what the user does to put it in place.
function left_text(left: readonly Component[], runtimeDir: string): string {
  return `자동으로 받을 수 없는 구성요소가 남아 있습니다: ${left.map((c) => `${c.label} — ${manual_hint(c, runtimeDir)}`).join(' ')}`;
}

function RecommendView({ setup }: { setup: SetupState }) {
  const { report, profileKey, asrChoice, error, present, entries, runtimeDir } = setup;
  const busy = useRef(false);
  const [starting, setStarting] = useState(false);
  const [checking, setChecking] = useState(false);
  const items = choice_items(profileKey, asrChoice, entries);
  const missing = items.filter((c) => !present[c.key]);
  const fetchable = missing.filter(downloadable);
  const manual = missing.filter((c) => !downloadable(c));

  const choose = () => set_settings_in_order([['profile_key', profileKey], ...speech_settings(asrChoice)]);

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
        await download_runtime(fetchable.map(strip));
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

// Only the fields the downloader reads go out.
function strip(c: Component) {
  return {
    key: c.key,
    label: c.label,
    url: c.url,
    dest_rel: c.dest_rel,
    sha256: c.sha256,
    kind: c.kind,
    extract_to: c.extract_to ?? null,
  };
}

function percent(p: DlProgress): number {
  return p.total > 0 ? Math.round((p.downloaded / p.total) * 100) : 0;
}

function DownloadView({ setup }: { setup: SetupState }) {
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
            status = '설치됨';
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
