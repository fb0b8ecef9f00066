// The call store: calls, searches, watch words, statistics and scoring.
import type { AgreementReport, CallFacts, CallMetrics, CallTone, ScoreCard, ScoreCode, Verdict } from './analysis';
import { call } from './bridge';

export type CallStatus = 'pending' | 'done' | 'error';
export type ContactType = 'phone' | 'contact_name' | 'private';
export type Direction = 'inbound' | 'outbound';
export type CategoryCode = 'as' | 'quote' | 'reservation' | 'purchase' | 'store' | 'etc';

export interface Call {
  id: number;
  file_path: string;
  file_name: string;
  phone: string | null;
  contact_name: string | null;
  contact_type: ContactType;
  direction: Direction | null;
  called_at: string | null;
  duration_sec: number;
  transcript: string | null;
  summary: string | null;
  memo: string | null;
  status: CallStatus;
  error: string | null;
  handled_by_agent_id: number | null;
  category: CategoryCode | null;
  summary_line: string | null;
  stream_path: string | null;
}

export interface DataStats {
  total: number;
  done: number;
  error: number;
  pending: number;
  empty: number;
}

export interface DurationBucket {
  label: string;
  count: number;
}

export interface HourCount {
  hour: number;
  count: number;
}

export interface IngestState {
  last_called_at: string | null;
  last_added_at: string | null;
  days_since: number | null;
  schedule_on: boolean;
}

export interface KeywordHit {
  id: number;
  called_at: string | null;
  phone: string | null;
  contact_name: string | null;
  summary_line: string | null;
  words: string[];
}

export interface MetricsOverview {
  calls_total: number;
  calls_counted: number;
  avg_top_talk_ratio: number;
  avg_silence_ratio: number;
  avg_longest_monologue_sec: number;
  max_longest_monologue_sec: number;
  avg_interruptions: number;
  avg_turns: number;
  by_hour: HourCount[];
  by_duration: DurationBucket[];
  repeat_caller_ratio: number;
  filler_ratio: number | null;
  filler_top: [string, number][];
}

// [code, verdict] as the user stored it; only Did and DidNot are stored.
export type HumanVerdict = [string, 'Did' | 'DidNot'];

export interface ScoringItem {
  id: number;
  called_at: string | null;
  contact_name: string | null;
  phone: string | null;
  transcript: string | null;
  machine: ScoreCard;
  human: HumanVerdict[];
}

export interface ScoringProgress {
  scored_calls: number;
  fully_scored: number;
  scorable: number;
}

export interface SerialHit {
  id: number;
  called_at: string | null;
  phone: string | null;
  contact_name: string | null;
  summary_line: string | null;
}

export interface AdvancedSearch {
  phone: string | null;
  name: string | null;
  content: string | null;
  dateFrom: string | null;
  dateTo: string | null;
  category: string | null;
}

export const add_keyword = (word: string) => call<null>('add_keyword', { word });
export const remove_keyword = (word: string) => call<null>('remove_keyword', { word });
export const list_keywords = () => call<string[]>('list_keywords');
export const keyword_alerts = (days: number, limit: number) => call<KeywordHit[]>('keyword_alerts', { days, limit });

export const get_call = (id: number) => call<Call | null>('get_call', { id });
export const list_by_phone = (phone: string) => call<Call[]>('list_by_phone', { phone });
// `take`: only the newest that many are wanted (the back end reads no more).
export const search_calls = (query: string, take?: number) => call<Call[]>('search_calls', { query }, take);
export const search_calls_advanced = (s: AdvancedSearch) => call<Call[]>('search_calls_advanced', { ...s });
export const calls_by_serial = (serial: string, excludeId: number | null) =>
  call<SerialHit[]>('calls_by_serial', { serial, excludeId });

export const call_facts = (id: number) => call<CallFacts | null>('call_facts', { id });
export const call_metrics = (id: number) => call<CallMetrics | null>('call_metrics', { id });
export const call_score = (id: number) => call<ScoreCard | null>('call_score', { id });
export const call_tone = (id: number) => call<CallTone | null>('call_tone', { id });
export const call_human_score = (id: number) => call<HumanVerdict[]>('call_human_score', { id });
export const transcript_edited_at = (id: number) => call<string | null>('transcript_edited_at', { id });

export const save_transcript = (id: number, transcript: string) => call<null>('save_transcript', { id, transcript });
export const set_call_category = (callId: number, category: CategoryCode | null) =>
  call<null>('set_call_category', { callId, category });
export const set_human_verdict = (callId: number, code: ScoreCode, verdict: Verdict) =>
  call<null>('set_human_verdict', { callId, code, verdict });
export const delete_call = (id: number) => call<null>('delete_call', { id });

export const calls_for_scoring = (limit: number, includeDone: boolean) =>
  call<ScoringItem[]>('calls_for_scoring', { limit, includeDone });
export const scoring_progress = () => call<ScoringProgress>('scoring_progress');
export const score_agreement = () => call<AgreementReport>('score_agreement');

export const data_stats = () => call<DataStats>('data_stats');
export const ingest_state = () => call<IngestState>('ingest_state');
export const metrics_overview = (days: number) => call<MetricsOverview>('metrics_overview', { days });

export const count_calls_by_path_pattern = (pattern: string) =>
  call<number>('count_calls_by_path_pattern', { pattern });
// With `expected` (the count the user confirmed), nothing is deleted when the
// matches differ by then.
export const delete_calls_by_path_pattern = (pattern: string, expected?: number) =>
  call<number>('delete_calls_by_path_pattern', expected === undefined ? { pattern } : { pattern, expected });
export const count_missing_file_calls = () => call<number>('count_missing_file_calls');
export const delete_missing_file_calls = () => call<number>('delete_missing_file_calls');
export const delete_all_calls = () => call<number>('delete_all_calls');
export const delete_empty_calls = () => call<number>('delete_empty_calls');
export const delete_error_calls = () => call<number>('delete_error_calls');
