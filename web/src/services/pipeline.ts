// Processing one recording, resident engine servers, plain-language search.
import type { Call } from './calls';
import type { EngineChoice } from './intake';
import { call, on_event } from './bridge';

export type AskPeriod = '전체' | '오늘' | '어제' | '이번주' | '지난주' | '이번달' | '지난달' | '최근3개월';

export interface SearchSpec {
  keywords: string[];
  products: string[];
  kind: string | null;
  mood: string | null;
  period: AskPeriod;
  has_todos: boolean;
  min_won: number | null;
  phone: string | null;
}

export interface AskResult {
  spec: SearchSpec;
  calls: Call[];
  not_understood: boolean;
  empty: boolean;
}

export interface CallProcessResult {
  transcript: string;
  summary: string;
  speakers: string | null;
  duration_sec: number;
  category: string | null;
  summary_line: string | null;
  facts: string | null;
  score: string | null;
  tone: string | null;
}

export type EngineLabel = 'ffmpeg' | 'whisper' | 'qwen-asr' | 'llama' | 'diarize';

export interface PipelineLogPayload {
  label: EngineLabel;
  line: string;
}

export interface PipelineProgressPayload {
  stage: string;
  message: string;
}

export const on_pipeline_log = (fn: (p: PipelineLogPayload) => void) =>
  on_event<PipelineLogPayload>('pipeline-log', fn);
export const on_pipeline_progress = (fn: (p: PipelineProgressPayload) => void) =>
  on_event<PipelineProgressPayload>('pipeline-progress', fn);

export const ask_calls = (question: string, gemmaModel: string, limit?: number) =>
  call<AskResult>('ask_calls', limit === undefined ? { question, gemmaModel } : { question, gemmaModel, limit });
export const cancel_call = () => call<null>('cancel_call');
export const process_call = (audioPath: string, engines: EngineChoice) =>
  call<CallProcessResult>('process_call', { audioPath, ...engines });
export const relabel_speakers = () => call<number>('relabel_speakers');
export const stop_resident_servers = () => call<null>('stop_resident_servers');
