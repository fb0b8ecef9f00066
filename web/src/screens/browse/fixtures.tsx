// Test helpers of the browse screen and the consultation view (not part of
// the page): a call record and a stand-in for the call detail that shows
// which call it got with its transcript and offers its steps, its deletion
// and a correction.
import type { CallDetailProps } from '../../call';
import { vi } from 'vitest';
import type { Call } from '../../services/calls';

export function test_call(id: number, over: Partial<Call> = {}): Call {
  return {
    id,
    file_path: `/r/${id}.m4a`,
    file_name: `${id}.m4a`,
    phone: '01012345678',
    contact_name: null,
    contact_type: 'phone',
    direction: 'inbound',
    called_at: '2026-05-04 14:30:05',
    duration_sec: 60,
    transcript: null,
    summary: null,
    memo: null,
    status: 'done',
    error: null,
    handled_by_agent_id: null,
    category: null,
    summary_line: null,
    stream_path: null,
    ...over,
  };
}

export function CallDetail(p: CallDetailProps) {
  return (
    <div data-testid="detail">
      <span>통화 {p.call.id}</span>
      <p data-testid="transcript">{p.call.transcript}</p>
      <button disabled={!p.hasPrev} onClick={p.onPrev}>
        이전 통화
      </button>
      <button disabled={!p.hasNext} onClick={p.onNext}>
        다음 통화
      </button>
      <button onClick={() => p.onDeleted(p.call.id)}>삭제</button>
      <button onClick={() => p.onCorrected?.(p.call.id, `${p.call.transcript ?? ''} 고침`)}>고침</button>
    </div>
  );
}

// The detail's reads asked ahead: none here, only counted.
export const prefetch_detail = vi.fn(async (_call: Call) => {});
