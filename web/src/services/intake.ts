// Recording intake, batches, vCards and Opus copies.
import { call, on_event } from './bridge';

export interface BatchProgress {
  index: number;
  total: number;
  file_name: string;
  stage: string;
  message: string;
}

export type OpusStage = 'converting' | 'error' | 'cancelled' | 'done';

export interface OpusProgress {
  index: number;
  total: number;
  file_name: string;
  stage: OpusStage;
  message: string;
}

export interface EngineChoice {
  asrEngine: string;
  asrModel: string;
  asrMmproj: string;
  gemmaModel: string;
}

export interface OpusResult {
  converted: number;
  deleted_originals: number;
  failed: number;
  saved_bytes: number;
}

export interface BacklogResult {
  total: number;
  filled: number;
  skipped: number;
}

export interface VcfImport {
  cards: number;
  numbers: number;
  added: number;
  backfilled: number;
  ambiguous: number;
}

export const on_batch_progress = (fn: (p: BatchProgress) => void) => on_event<BatchProgress>('batch-progress', fn);
export const on_opus_progress = (fn: (p: OpusProgress) => void) => on_event<OpusProgress>('opus-progress', fn);

export const process_batch = (ids: number[], engines: EngineChoice) =>
  call<number>('process_batch', { ids, ...engines });
export const process_all = (engines: EngineChoice) => call<number>('process_all', { ...engines });
export const scan_recordings = (folder: string, recursive: boolean) =>
  call<number[]>('scan_recordings', { folder, recursive });
export const reparse_all = () => call<number>('reparse_all');
export const archive_base_dir = () => call<string>('archive_base_dir');
export const call_audio_mime = (callId: number) => call<string>('call_audio_mime', { callId });
export const read_call_audio = (callId: number) => call<Uint8Array>('read_call_audio', { callId });
export const convert_existing_opus = () => call<OpusResult>('convert_existing_opus');
export const count_opus_candidates = () => call<number>('count_opus_candidates');
export const extract_facts_backlog = (gemmaModel: string, limit: number) =>
  call<BacklogResult>('extract_facts_backlog', { gemmaModel, limit });
export const import_vcf = (path: string) => call<VcfImport>('import_vcf', { path });
