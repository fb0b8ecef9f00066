import { describe, expect, it, vi } from 'vitest';
import { get_setting } from '../services/settings';
import { pick_summary_model, summary_model_name } from './summary_model';

vi.mock('../services/settings', () => ({ get_setting: vi.fn() }));

describe('summary model for asking and the backlog', () => {
  it.each([
    ['my.gguf', 'standard', 'my.gguf'],
    [' my.gguf ', 'lite', 'my.gguf'],
    [null, 'standard', 'gemma-4-E4B-it-Q4_K_M.gguf'],
    ['', 'lite', 'gemma-4-E4B-it-Q4_K_M.gguf'],
    ['   ', 'standard', 'gemma-4-E4B-it-Q4_K_M.gguf'],
    [null, 'no-such-profile', ''],
  ])('stored %j, profile %s -> %j', (stored, profile, want) => expect(pick_summary_model(stored, profile)).toBe(want));

  it('reads gemma_model, which nothing writes, and falls back to the profile', async () => {
    vi.mocked(get_setting).mockResolvedValueOnce(null);
    await expect(summary_model_name('standard')).resolves.toBe('gemma-4-E4B-it-Q4_K_M.gguf');
    expect(get_setting).toHaveBeenCalledWith('gemma_model');
    vi.mocked(get_setting).mockRejectedValueOnce('백엔드와의 연결이 끊겼습니다');
    await expect(summary_model_name('standard')).rejects.toBe('백엔드와의 연결이 끊겼습니다');
  });
});
