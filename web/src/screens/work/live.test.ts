import { describe, expect, test } from 'vitest';
import { chip_states, EMPTY_LIVE, fold, log_tag, type Live, type LiveEvent } from './live';

const run = (events: LiveEvent[], from: Live = EMPTY_LIVE) => events.reduce(fold, from);
const log = (i: number): LiveEvent => ({ kind: 'log', label: 'whisper', line: `줄 ${i}` });
const processing = (index: number, file_name: string): LiveEvent => ({
  kind: 'batch',
  payload: { index, total: 3, file_name, stage: 'processing', message: '처리 중…' },
});

describe('the work screen’s log', () => {
  test('450 lines keep the newest 401, in order', () => {
    const s = run(Array.from({ length: 450 }, (_, i) => log(i + 1)));
    expect(s.log).toHaveLength(401);
    expect(s.log[0].line).toBe('줄 50');
    expect(s.log[400].line).toBe('줄 450');
    expect(new Set(s.log.map((e) => e.seq)).size).toBe(401);
  });

  test('a call starting adds a system line and drops the last call’s stage; other batch stages add nothing', () => {
    let s = run([
      processing(1, 'a.m4a'),
      { kind: 'pipeline', payload: { stage: 'summarize', message: '요약 생성 중 (Gemma)…' } },
    ]);
    expect(s.pipeline?.stage).toBe('summarize');
    s = run(
      [{ kind: 'batch', payload: { index: 1, total: 3, file_name: 'a.m4a', stage: 'error', message: '음성 없음' } }],
      s,
    );
    expect(s.pipeline?.stage).toBe('summarize');
    expect(s.batch?.message).toBe('음성 없음');
    s = run([processing(2, 'b.mp3')], s);
    expect(s.pipeline).toBeNull();
    expect(s.log.map((e) => [e.label, e.line])).toEqual([
      ['system', '── [1/3] a.m4a 처리 시작 ──'],
      ['system', '── [2/3] b.mp3 처리 시작 ──'],
    ]);
  });

  test('a system line counts toward the cap like any other', () => {
    const s = run([...Array.from({ length: 401 }, (_, i) => log(i)), processing(1, 'x.wav')]);
    expect(s.log).toHaveLength(401);
    expect(s.log[400].label).toBe('system');
    expect(s.log[0].line).toBe('줄 1');
  });

  test.each([
    ['ffmpeg', '오디오 변환'],
    ['whisper', '음성 인식'],
    ['qwen-asr', '음성 인식'],
    ['llama', '요약 생성'],
    ['diarize', '화자 분리'],
    ['system', ''],
    ['python', 'python'],
  ])('label %s is tagged "%s"', (label, tag) => {
    expect(log_tag(label)).toBe(tag);
  });
});

describe('stage chips (convert, transcribe, summarize)', () => {
  test.each([
    ['', ['', '', '']],
    ['convert', ['on', '', '']],
    ['transcribe', ['done', 'on', '']],
    ['summarize', ['done', 'done', 'on']],
    ['extract', ['', '', '']],
    ['score', ['', '', '']],
    ['tone', ['', '', '']],
    ['done', ['done', 'done', 'done']],
  ])('stage "%s"', (stage, want) => {
    expect(chip_states(stage)).toEqual(want);
  });
});
