import { describe, expect, test } from 'vitest';
import {
  choice_items,
  component,
  disk_shortfall,
  downloadable,
  presence,
  profile_disk_need,
  stage_label,
  summary_model_file,
} from './catalogue';

describe('catalogue tables', () => {
  test('the item list of a choice is the profile’s items then the speech model’s', () => {
    expect(choice_items('standard', 'whisper-turbo').map((c) => c.key)).toEqual([
      'ffmpeg',
      'llama',
      'gemma',
      'whisper',
      'whisper-model',
    ]);
    expect(choice_items('high', 'x')).toEqual([]);
  });
  test.each([
    ['standard', '5.5', 'gemma-4-E4B-it-Q4_K_M.gguf'],
    ['lite', '5.5', 'gemma-4-E4B-it-Q4_K_M.gguf'],
    ['high', '0.0', ''],
  ])('%s needs %s GB and summarises with "%s"', (key, need, model) => {
    expect(profile_disk_need(key)).toBe(need);
    expect(summary_model_file(key)).toBe(model);
  });
  test('stage labels, unknown stages unchanged', () => {
    expect(['download', 'verify', 'extract', 'done', 'odd'].map(stage_label)).toEqual([
      '다운로드',
      '검증',
      '압축해제',
      '완료',
      'odd',
    ]);
  });
});

describe('what may be fetched and what is present', () => {
  const sha = 'AB'.repeat(32);
  test.each([
    [{ key: 'gemma', url: 'http://127.0.0.1/x', sha256: sha, found: false }, true],
    [{ key: 'gemma', url: 'http://127.0.0.1/x', sha256: '', found: false }, false],
    [{ key: 'gemma', url: 'http://127.0.0.1/x', sha256: 'ab'.repeat(31), found: false }, false],
    [{ key: 'gemma', url: '', sha256: sha, found: false }, false],
    [{ key: 'ffmpeg', url: 'http://127.0.0.1/x', sha256: sha, found: false }, false],
  ])('%o downloadable: %s', (entry, want) => {
    expect(downloadable(component(entry.key, [entry]))).toBe(want);
  });
  test('an engine found on PATH counts as present without its archive', () => {
    const items = choice_items('standard', 'whisper-turbo', [{ key: 'llama', found: true }]);
    const answer = items.map((c): [string, boolean] => [`${c.key}:${c.dest_rel}`, c.key === 'gemma']);
    expect(presence(items, answer)).toEqual({
      ffmpeg: false,
      llama: true,
      gemma: true,
      whisper: false,
      'whisper-model': false,
    });
  });
  test.each([
    [10752, 'whisper-turbo', '디스크 여유가 부족합니다 — 압축 해제까지 약 11GB 필요, 현재 10.5GB'],
    [11000, 'whisper-turbo', null],
    [13200, 'qwen3-asr-1.7b', null],
    [13000, 'qwen3-asr-1.7b', '디스크 여유가 부족합니다 — 압축 해제까지 약 13GB 필요, 현재 12.7GB'],
    [0, 'whisper-turbo', null],
  ])('free %d MB with %s', (mb, asr, want) => {
    expect(disk_shortfall({ gpus: [], free_disk_mb: mb }, 'standard', asr)).toBe(want);
  });
});
