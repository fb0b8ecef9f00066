// What the work screen learns from the batch and pipeline events: the last
// progress of each and the log. Pure, so a burst of events can be folded in
// one by one and drawn once.
import type { BatchProgress } from '../../services/intake';
import type { PipelineProgressPayload } from '../../services/pipeline';

export interface LogEntry {
  // Increasing per screen; the line's key while it is shown.
  seq: number;
  label: string;
  line: string;
}

export interface Live {
  batch: BatchProgress | null;
  pipeline: PipelineProgressPayload | null;
  log: readonly LogEntry[];
  seq: number;
}

export const EMPTY_LIVE: Live = { batch: null, pipeline: null, log: [], seq: 0 };

// Each append first cuts the log to its newest 400, so it never holds more than 401.
export const LOG_KEEP = 400;
export const LOG_COLLAPSED = 200;

export type LiveEvent =
  | { kind: 'batch'; payload: BatchProgress }
  | { kind: 'pipeline'; payload: PipelineProgressPayload }
  | { kind: 'log'; label: string; line: string };

function append(s: Live, label: string, line: string): Live {
  const seq = s.seq + 1;
  const kept = s.log.length > LOG_KEEP ? s.log.slice(s.log.length - LOG_KEEP) : s.log;
  return { ...s, seq, log: [...kept, { seq, label, line }] };
}

export function fold(s: Live, e: LiveEvent): Live {
  switch (e.kind) {
    case 'batch': {
      const next = { ...s, batch: e.payload };
      if (e.payload.stage !== 'processing') return next;
      const p = e.payload;
      return append({ ...next, pipeline: null }, 'system', `── [${p.index}/${p.total}] ${p.file_name} 처리 시작 ──`);
    }
    case 'pipeline':
      return { ...s, pipeline: e.payload };
    case 'log':
      return append(s, e.label, e.line);
  }
}

const TAGS: Record<string, string> = {
  ffmpeg: '오디오 변환',
  whisper: '음성 인식',
  'qwen-asr': '음성 인식',
  llama: '요약 생성',
  diarize: '화자 분리',
  system: '',
};

// The tag before a log line; none for system lines.
export const log_tag = (label: string): string => TAGS[label] ?? label;

export const STAGE_CHIPS = [
  { key: 'convert', label: '오디오 변환' },
  { key: 'transcribe', label: '음성 인식(자막)' },
  { key: 'summarize', label: '요약 생성' },
] as const;

export type ChipState = 'on' | 'done' | '';

// The chip of the running stage is on, the ones before it done; `done` marks
// all three; any other stage marks none.
export function chip_states(stage: string): ChipState[] {
  const at = STAGE_CHIPS.findIndex((c) => c.key === stage);
  return STAGE_CHIPS.map((_, i) => {
    if (stage === 'done') return 'done';
    if (at < 0) return '';
    return i === at ? 'on' : i < at ? 'done' : '';
  });
}
