// Sections about the engines: the speech model, the resident servers and
// deep analysis, and the scheduler.
import { Download, Mic } from 'lucide-react';
import { useEffect, useState } from 'react';
import {
  choice_items,
  download_item,
  downloadable,
  installed_pairs,
  presence,
  speech_model_of,
  SPEECH_ROWS,
  summary_model_file,
} from '../../model/catalogue';
import { speech_settings } from '../../model/engine_choice';
import { stop_resident_servers } from '../../services/pipeline';
import { download_runtime, installed_state, read_catalogue } from '../../services/runtime';
import { get_setting, set_settings_in_order } from '../../services/settings';
import { ChoiceGroup, show_failure, useLive } from '../../ui';
import { in_turn, newest_action, show_stored, store_setting } from './stored';

const SPEECH_KEYS = ['asr_model', 'asr_engine', 'asr_model_file', 'asr_mmproj_file'];

export function SpeechModelSection() {
  const [choice, setChoice] = useState('whisper-turbo');
  const [running, setRunning] = useState(false);
  const live = useLive();
  useEffect(() => {
    get_setting('asr_model').then(
      (v) => {
        if (live() && v && speech_model_of(v)) setChoice(v);
      },
      () => {},
    );
  }, [live]);
  const choose = (key: string) => {
    const before = choice;
    setChoice(key);
    const still = newest_action(SPEECH_KEYS);
    void in_turn('speech', () => set_settings_in_order(speech_settings(key))).then((failure) => {
      if (failure === null) return;
      show_failure('저장 실패: ', failure);
      void show_stored(
        ['asr_model'],
        still,
        (_k, v) => {
          if (live()) setChoice(v && speech_model_of(v) ? v : 'whisper-turbo');
        },
        () => {
          if (live()) setChoice(before);
        },
      );
    });
  };
  const fetch = async () => {
    setRunning(true);
    try {
      const cat = await read_catalogue();
      const items = choice_items('', choice, cat.items ?? []);
      // What is in place already (an engine on PATH, a model put there by
      // hand) needs no address: only the rest is fetched.
      const present = presence(items, await installed_state(installed_pairs(items)).catch(() => []));
      const missing = items.filter((c) => !present[c.key]);
      const manual = missing.filter((c) => !downloadable(c));
      if (manual.length > 0 && cat.problem !== null) throw new Error(cat.problem);
      if (manual.length > 0)
        throw new Error(
          `이 빌드에는 검증된 내려받기가 없습니다 — ${manual.map((c) => c.label).join(', ')} (직접 넣는 방법은 첫 실행 설치 화면에 나옵니다)`,
        );
      if (missing.length > 0) await download_runtime(missing.map(download_item));
    } catch (e) {
      show_failure('모델 다운로드 실패: ', e);
    } finally {
      setRunning(false);
    }
  };
  return (
    <section className="set-sec" aria-label="음성인식(STT) 모델">
      <h2 className="set-h">
        <Mic size={16} aria-hidden="true" />
        음성인식(STT) 모델
      </h2>
      <ChoiceGroup label="음성인식(STT) 모델" rows={SPEECH_ROWS} chosen={choice} onChoose={choose} />
      <button type="button" className="btn-ghost" disabled={running} onClick={() => void fetch()}>
        <Download size={14} aria-hidden="true" />
        {running ? '받는 중…' : '이 모델(엔진 포함) 받기'}
      </button>
      <p className="hint">
        음성인식은 <b>그래픽카드(GPU)</b>로 처리됩니다. Whisper(추천)를 고르고 [이 모델 받기]를 누르면 GPU 가속 엔진과
        모델을 함께 받습니다. 요약(Gemma)도 GPU를 씁니다. 처리 중 CPU 사용률이 높아도 정상입니다(GPU가 계산하고 CPU는
        보조).
      </p>
    </section>
  );
}

export function Switch({ label, on, onChange }: { label: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="switch-row">
      <input type="checkbox" role="switch" checked={on} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

export interface Readings {
  resident: boolean;
  deep: boolean;
  enabled: boolean;
  minutes: string;
  recursive: boolean;
}

// "0" alone turns the two engine switches off; only "true" turns the
// scheduler's switches on.
export function apply_reading(r: Readings, key: string, v: string | null): Readings {
  switch (key) {
    case 'resident_servers':
      return { ...r, resident: v !== '0' };
    case 'deep_analysis':
      return { ...r, deep: v !== '0' };
    case 'schedule_enabled':
      return { ...r, enabled: v === 'true' };
    case 'schedule_recursive':
      return { ...r, recursive: v === 'true' };
    case 'schedule_interval_min':
      return v ? { ...r, minutes: v } : r;
    default:
      return r;
  }
}

export function PerformanceSection({ r, set }: { r: Readings; set: (f: (r: Readings) => Readings) => void }) {
  const shown = (key: string) => (v: string | null) => set((x) => apply_reading(x, key, v));
  const resident = (on: boolean) => {
    set((x) => ({ ...x, resident: on }));
    void store_setting('resident_servers', on ? '1' : '0', shown('resident_servers'), () =>
      set((x) => ({ ...x, resident: !on })),
    ).then((stored) => {
      if (stored && !on) return stop_resident_servers().catch(() => {});
    });
  };
  const deep = (on: boolean) => {
    set((x) => ({ ...x, deep: on }));
    void store_setting('deep_analysis', on ? '1' : '0', shown('deep_analysis'), () =>
      set((x) => ({ ...x, deep: !on })),
    );
  };
  return (
    <section className="set-sec" aria-label="성능 · 상주 모델 서버">
      <h2 className="set-h">성능 · 상주 모델 서버</h2>
      <Switch label="모델을 메모리에 상주시켜 처리 (권장)" on={r.resident} onChange={resident} />
      <Switch label="통화에서 할 일·금액을 뽑고 응대를 살피기 (권장)" on={r.deep} onChange={deep} />
      <p className="hint">
        끄면 자막과 요약만 만듭니다. 켜면 통화마다 두 가지를 더 살피느라 처리가 길어지지만, 「밀린 약속」·「말로 물어
        찾기」·「응대 살펴보기」가 이 값으로 돌아갑니다.
      </p>
      <p className="hint">
        켜면 whisper·요약 모델을 한 번만 올려 여러 통화를 연속 처리합니다 — 파일마다 모델을 다시 읽던 지연이 사라집니다.
        배치가 끝나면 자동으로 내려 VRAM을 회수합니다.
        <br />⚠ 두 모델 동시 상주 시 VRAM ≈9GB(12GB+ GPU 권장). 메모리가 부족하면 꺼서 파일별 CLI 처리로 전환하세요.
      </p>
    </section>
  );
}

// The scheduler reads the speech model from the settings alone: a machine
// whose components were put in place by hand before the first start never
// stored one, while every other screen goes on with the default. Switched on
// there, the scheduler gets that choice stored first.
async function speech_for_scheduler(): Promise<[string, string][]> {
  // A read that fails guesses nothing.
  const [file, model] = await Promise.all([
    get_setting('asr_model_file').catch(() => 'unread'),
    get_setting('asr_model').catch(() => null),
  ]);
  if ((file ?? '').trim() !== '') return [];
  return speech_settings(model && speech_model_of(model) ? model : 'whisper-turbo');
}

const SCHEDULE_SWITCHES = ['schedule_enabled', 'schedule_recursive'];

// Writes the scheduler's four settings in order, each save after the one
// before it: switching on reads the speech choice first, and a quick off
// written meanwhile was then overwritten by the on, the switch showing off.
// A failure says so, and unless the user has changed them again since, the
// switches show what is stored (`show`).
export function save_schedule_settings(
  enabled: boolean,
  minutes: string,
  recursive: boolean,
  profileKey: string,
  show?: (key: string, stored: string | null) => void,
): Promise<void> {
  const still = newest_action([...SCHEDULE_SWITCHES, 'schedule_interval_min']);
  return in_turn('schedule', async () => {
    const failure = await set_settings_in_order([
      ...(enabled ? await speech_for_scheduler() : []),
      ['schedule_enabled', enabled ? 'true' : 'false'],
      ['schedule_interval_min', minutes],
      ['schedule_recursive', recursive ? 'true' : 'false'],
      ['schedule_gemma_model', summary_model_file(profileKey)],
    ]);
    if (failure === null) return;
    show_failure('저장 실패: ', failure);
    if (show) await show_stored(SCHEDULE_SWITCHES, still, show);
  });
}

export function SchedulerSection({
  r,
  set,
  profileKey,
}: {
  r: Readings;
  set: (f: (r: Readings) => Readings) => void;
  profileKey: string;
}) {
  const shown = (key: string, v: string | null) => set((x) => apply_reading(x, key, v));
  return (
    <section className="set-sec" aria-label="자동 처리 (스케줄러)">
      <h2 className="set-h">자동 처리 (스케줄러)</h2>
      <Switch
        label="녹음 폴더를 주기적으로 자동 스캔·처리"
        on={r.enabled}
        onChange={(on) => {
          set((x) => ({ ...x, enabled: on }));
          void save_schedule_settings(on, r.minutes, r.recursive, profileKey, shown);
        }}
      />
      <div className="field-row">
        <label htmlFor="sched-min">주기(분)</label>
        <input
          id="sched-min"
          type="number"
          min={1}
          value={r.minutes}
          onChange={(e) => {
            const v = e.target.value;
            set((x) => ({ ...x, minutes: v }));
          }}
          onBlur={() => void save_schedule_settings(r.enabled, r.minutes, r.recursive, profileKey)}
        />
      </div>
      <Switch
        label="하위 폴더까지 포함"
        on={r.recursive}
        onChange={(on) => {
          set((x) => ({ ...x, recursive: on }));
          void save_schedule_settings(r.enabled, r.minutes, on, profileKey, shown);
        }}
      />
      <p className="hint">
        [통화 작업]에서 지정한 녹음 폴더를 주기마다 자동으로 가져와 처리합니다. 현재 프로필({profileKey}) 모델 사용.
      </p>
    </section>
  );
}
