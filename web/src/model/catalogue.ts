// The component catalogue, the profiles and the speech models. Labels, paths
// and kinds are the page's own; download addresses, digests and which
// programs stand for an engine come from the back end's catalogue file.
import type { CatalogueEntry, DownloadItem, InstalledQuery, SystemReport } from '../services/runtime';
import type { ChoiceRow } from '../ui';

export interface SetupProfile {
  key: string;
  label: string;
  note: string;
  items: string[];
}

export interface SpeechModelChoice {
  key: string;
  label: string;
  note: string;
  engine: 'whisper' | 'qwen';
  sizeGb: number;
  items: string[];
  modelFile: string;
  mmprojFile: string | null;
}

type Base = Omit<DownloadItem, 'url' | 'sha256'>;

const BASE: Record<string, Base> = {
  ffmpeg: {
    key: 'ffmpeg',
    label: 'ffmpeg (오디오 변환)',
    dest_rel: 'tmp/ffmpeg.zip',
    kind: 'zip',
    extract_to: 'bin/ffmpeg',
  },
  whisper: {
    key: 'whisper',
    label: 'whisper.cpp GPU 가속 (CUDA, 646MB)',
    dest_rel: 'tmp/whisper-cuda.zip',
    kind: 'zip',
    extract_to: 'bin/whisper',
  },
  llama: {
    key: 'llama',
    label: 'llama.cpp (요약 엔진, vulkan)',
    dest_rel: 'tmp/llama.zip',
    kind: 'zip',
    extract_to: 'bin/llama',
  },
  'whisper-model': {
    key: 'whisper-model',
    label: 'whisper large-v3-turbo (q5, 574MB)',
    dest_rel: 'models/ggml-large-v3-turbo-q5_0.bin',
    kind: 'file',
  },
  'qwen-asr-model': {
    key: 'qwen-asr-model',
    label: 'Qwen3-ASR 1.7B (Q8, 2.2GB)',
    dest_rel: 'models/Qwen3-ASR-1.7B-Q8_0.gguf',
    kind: 'file',
  },
  'qwen-asr-mmproj': {
    key: 'qwen-asr-mmproj',
    label: 'Qwen3-ASR 오디오 인코더 (mmproj)',
    dest_rel: 'models/mmproj-Qwen3-ASR-1.7B-Q8_0.gguf',
    kind: 'file',
  },
  gemma: {
    key: 'gemma',
    label: 'Gemma4 E4B · Q4 (5.0GB)',
    dest_rel: 'models/gemma-4-E4B-it-Q4_K_M.gguf',
    kind: 'file',
  },
};

export function llama_item(variant: 'vulkan' | 'cpu' = 'vulkan'): Base {
  return { ...BASE.llama, label: `llama.cpp (요약 엔진, ${variant})` };
}

export const PROFILES: readonly SetupProfile[] = [
  {
    key: 'standard',
    label: '표준 (8GB+ GPU)',
    note: 'Gemma4 E4B (Q4) 요약 · GPU 가속',
    items: ['ffmpeg', 'llama', 'gemma'],
  },
  {
    key: 'lite',
    label: '경량 (4~6GB GPU)',
    note: 'Gemma4 E4B (Q4) 요약 · GPU 가속',
    items: ['ffmpeg', 'llama', 'gemma'],
  },
];

export const SPEECH_MODELS: readonly SpeechModelChoice[] = [
  {
    key: 'whisper-turbo',
    label: 'Whisper large-v3-turbo — GPU 가속 (추천)',
    note: 'NVIDIA 그래픽카드로 빠르게 · 한국어 최상 · 타임스탬프 · 엔진 0.6GB+모델 0.6GB',
    engine: 'whisper',
    sizeGb: 1.2,
    items: ['whisper', 'whisper-model'],
    modelFile: 'ggml-large-v3-turbo-q5_0.bin',
    mmprojFile: null,
  },
  {
    key: 'qwen3-asr-1.7b',
    label: 'Qwen3-ASR 1.7B — GPU (실험적)',
    note: 'GPU·다국어 강함 · llama.cpp 통합 미성숙(자막 세그먼트 없음) · 2.5GB',
    engine: 'qwen',
    sizeGb: 2.5,
    items: ['qwen-asr-model', 'qwen-asr-mmproj'],
    modelFile: 'Qwen3-ASR-1.7B-Q8_0.gguf',
    mmprojFile: 'mmproj-Qwen3-ASR-1.7B-Q8_0.gguf',
  },
];

const DISK_NEED_GB: Record<string, number> = { standard: 5.5, lite: 5.5 };

export const profile_of = (key: string) => PROFILES.find((p) => p.key === key);
export const speech_model_of = (key: string) => SPEECH_MODELS.find((m) => m.key === key);

export function profile_disk_need(key: string): string {
  return (DISK_NEED_GB[key] ?? 0).toFixed(1);
}

export const PROFILE_ROWS: readonly ChoiceRow[] = PROFILES.map((p) => ({
  key: p.key,
  label: p.label,
  note: p.note,
  size: profile_disk_need(p.key),
}));
export const SPEECH_ROWS: readonly ChoiceRow[] = SPEECH_MODELS.map((m) => ({
  key: m.key,
  label: m.label,
  note: m.note,
  size: String(m.sizeGb),
}));

export function summary_model_file(key: string): string {
  return profile_of(key) ? BASE.gemma.dest_rel.split('/').pop()! : '';
}

const STAGES: Record<string, string> = { download: '다운로드', verify: '검증', extract: '압축해제', done: '완료' };
export const stage_label = (stage: string) => STAGES[stage] ?? stage;

// A catalogue entry as the page uses it: the fixed fields plus what the
// back end's file says about its source.
export interface Component extends DownloadItem {
  system: boolean;
  programs: string[];
  folder: string;
  // Every program of an engine was found (under bin/ or on PATH).
  found: boolean;
}

const HEX64 = /^[0-9a-f]{64}$/;

// Only an entry with an address and a well-formed digest is ever fetched.
export const downloadable = (c: Component) => !c.system && !!c.url && HEX64.test((c.sha256 ?? '').toLowerCase());

// Only the fields the downloader reads go out.
export function download_item(c: Component): DownloadItem {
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

export function component(key: string, entries: readonly CatalogueEntry[] = []): Component {
  const base = key === 'llama' ? llama_item() : BASE[key];
  const e = entries.find((x) => x.key === key);
  return {
    ...base,
    url: e?.url ?? '',
    sha256: e?.sha256 ? e.sha256.toLowerCase() : null,
    system: e?.system ?? key === 'ffmpeg',
    programs: e?.programs ?? [],
    folder: e?.folder ?? '',
    found: e?.found ?? false,
  };
}

export function choice_items(profileKey: string, asrKey: string, entries: readonly CatalogueEntry[] = []): Component[] {
  const keys = [...(profile_of(profileKey)?.items ?? []), ...(speech_model_of(asrKey)?.items ?? [])];
  return keys.map((k) => component(k, entries));
}

export const installed_pairs = (items: readonly Component[]): InstalledQuery[] =>
  items.map((c) => [`${c.key}:${c.dest_rel}`, c.dest_rel]);

// Present: an engine whose programs were all found, or a file at its path.
export function presence(items: readonly Component[], answer: readonly [string, boolean][]): Record<string, boolean> {
  const map = new Map(answer);
  const out: Record<string, boolean> = {};
  for (const c of items) out[c.key] = c.found || map.get(`${c.key}:${c.dest_rel}`) === true;
  return out;
}

// What a person does to put a component in place that this build cannot fetch.
export function manual_hint(c: Component, runtimeDir: string): string {
  const root = runtimeDir || '(런타임 폴더)';
  if (c.system)
    return `이 PC의 ${c.programs[0] ?? c.key} 프로그램을 씁니다. 시스템 패키지(예: sudo apt install ffmpeg)로 설치해 주세요.`;
  if (c.programs.length > 0)
    return `검증된 내려받기가 없는 빌드입니다. ${c.programs.join(', ')} 를 ${root}/bin/${c.folder || c.key}/ 에 넣거나 PATH 에서 찾을 수 있게 설치해 주세요.`;
  return `검증된 내려받기가 없는 빌드입니다. 파일을 직접 받아 ${root}/${c.dest_rel} 에 넣어 주세요.`;
}

// The start needs need × 1.6 free (unpacking included); skipped when no free
// space was reported.
export function disk_shortfall(report: SystemReport | null, profileKey: string, asrKey: string): string | null {
  const need = Number(profile_disk_need(profileKey)) + (speech_model_of(asrKey)?.sizeGb ?? 0);
  if (!report || report.free_disk_mb <= 0) return null;
  const free = report.free_disk_mb / 1024;
  if (free >= need * 1.6) return null;
  return `디스크 여유가 부족합니다 — 압축 해제까지 약 ${Math.ceil(need * 1.6)}GB 필요, 현재 ${free.toFixed(1)}GB`;
}
