// The runtime folder: engines and models, downloads, the speaker-separation
// environment and the hardware report.
import { call, on_event } from './bridge';

export interface DownloadItem {
  key: string;
  label: string;
  url: string;
  dest_rel: string;
  sha256?: string | null;
  kind: 'zip' | 'file';
  extract_to?: string | null;
}

export type DlStage = 'download' | 'verify' | 'extract' | 'done';

export interface DlProgress {
  key: string;
  label: string;
  stage: DlStage;
  downloaded: number;
  total: number;
  index: number;
  count: number;
  message: string | null;
}

export type DiarizeStage = 'python' | 'pip' | 'torch' | 'pyannote' | 'done';

export interface DiarizeSetupProgress {
  stage: DiarizeStage;
  message: string;
}

export interface DownloadedFile {
  path_rel: string;
  label: string;
  kind: 'model' | 'engine' | 'temp';
  size_mb: number;
}

export interface GpuInfo {
  name: string;
  vendor: 'NVIDIA' | 'AMD' | 'Intel' | 'Unknown';
  vram_mb: number;
  kind: 'DiscreteGpu' | 'IntegratedGpu' | 'VirtualGpu' | 'Other' | 'Unknown';
}

export interface SystemReport {
  gpus: GpuInfo[];
  free_disk_mb: number;
}

export type ProfileKey = 'high' | 'standard' | 'lite' | 'cpu';
export type DiarizeGpu = 'none' | 'gpu' | 'cpu';

// [id, relative path] in, [id, present] out, in the same order.
export type InstalledQuery = [string, string];
export type InstalledAnswer = [string, boolean];

export const on_dl_progress = (fn: (p: DlProgress) => void) => on_event<DlProgress>('dl-progress', fn);
export const on_diarize_setup_progress = (fn: (p: DiarizeSetupProgress) => void) =>
  on_event<DiarizeSetupProgress>('diarize-setup-progress', fn);

export const detect_system = () => call<SystemReport>('detect_system');
export const recommend_profile = (vramMb: number) => call<ProfileKey>('recommend_profile', { vramMb });
export const runtime_dir = () => call<string>('runtime_dir');
export const installed_state = (items: InstalledQuery[]) => call<InstalledAnswer[]>('installed_state', { items });
export const download_runtime = (items: DownloadItem[]) => call<null>('download_runtime', { items });
export const list_downloaded_files = (force: boolean) => call<DownloadedFile[]>('list_downloaded_files', { force });
export const delete_downloaded_file = (pathRel: string) => call<null>('delete_downloaded_file', { pathRel });
export const diarize_env_installed = () => call<boolean>('diarize_env_installed');
export const diarize_gpu_status = (force: boolean) => call<DiarizeGpu>('diarize_gpu_status', { force });
export const install_diarize_env = () => call<unknown>('install_diarize_env');

// One entry of the back end's component catalogue (shipped, or overridden by
// the runtime folder's catalogue.json).
export interface CatalogueEntry {
  key: string;
  label?: string;
  url?: string;
  sha256?: string | null;
  system?: boolean;
  programs?: string[];
  folder?: string;
  found: boolean;
}

export interface Catalogue {
  items: CatalogueEntry[];
  override_error: string | null;
}

export const runtime_catalogue = () => call<Catalogue>('runtime_catalogue');

// The entries, and what kept the addresses from being read: a catalogue.json
// the program could not read, or the list itself failing. Without that said,
// every component would read as one this build has no download for.
export async function read_catalogue(): Promise<{ items: CatalogueEntry[] | null; problem: string | null }> {
  try {
    const cat = await runtime_catalogue();
    return { items: cat.items, problem: cat.override_error };
  } catch (e) {
    return { items: null, problem: '구성요소 목록을 읽지 못했습니다: ' + (e instanceof Error ? e.message : String(e)) };
  }
}
