import { describe, expect, test } from 'vitest';
import { batch_speech, engine_args, single_speech, type StoredSpeech } from './engine_choice';

const WHISPER = 'ggml-large-v3-turbo-q5_0.bin';

describe('engine arguments from the stored speech choice', () => {
  // stored [asr_engine, asr_model_file, asr_mmproj_file] → [batch, single-file test]
  test.each<[string, StoredSpeech, string[], string[]]>([
    ['nothing stored', [null, null, null], ['whisper', WHISPER, ''], ['whisper', WHISPER, '']],
    [
      'qwen without a model: the batch drops the engine too',
      ['qwen', '', 'mm.gguf'],
      ['whisper', WHISPER, ''],
      ['qwen', WHISPER, 'mm.gguf'],
    ],
    [
      'a model without an engine',
      ['', 'ggml-small.bin', null],
      ['whisper', 'ggml-small.bin', ''],
      ['whisper', 'ggml-small.bin', ''],
    ],
    [
      'the whole qwen choice',
      ['qwen', 'Qwen3-ASR-1.7B-Q8_0.gguf', 'mmproj-Qwen3-ASR-1.7B-Q8_0.gguf'],
      ['qwen', 'Qwen3-ASR-1.7B-Q8_0.gguf', 'mmproj-Qwen3-ASR-1.7B-Q8_0.gguf'],
      ['qwen', 'Qwen3-ASR-1.7B-Q8_0.gguf', 'mmproj-Qwen3-ASR-1.7B-Q8_0.gguf'],
    ],
  ])('%s', (_what, stored, batch, single) => {
    const flat = (s: { engine: string; model: string; mmproj: string }) => [s.engine, s.model, s.mmproj];
    expect(flat(batch_speech(stored))).toEqual(batch);
    expect(flat(single_speech(stored))).toEqual(single);
  });

  test('the summary model is the profile’s gemma file, empty for an unknown profile', () => {
    const speech = batch_speech([null, null, null]);
    expect(engine_args(speech, 'standard')).toEqual({
      asrEngine: 'whisper',
      asrModel: WHISPER,
      asrMmproj: '',
      gemmaModel: 'gemma-4-E4B-it-Q4_K_M.gguf',
    });
    expect(engine_args(speech, 'gone').gemmaModel).toBe('');
  });
});
