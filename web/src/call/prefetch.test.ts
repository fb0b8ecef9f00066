import { afterEach, describe, expect, it, vi } from 'vitest';
import { call_metrics, call_score, type Call } from '../services/calls';
import { get_customer_by_phone } from '../services/customers';
import { detail_read, prefetch_detail } from './prefetch';

vi.mock('../services/calls', () => ({
  call_facts: vi.fn(async () => null),
  call_human_score: vi.fn(async () => []),
  call_metrics: vi.fn(async () => ({ asked: 'ahead' })),
  call_score: vi.fn(async () => {
    throw '채점 실패';
  }),
  call_tone: vi.fn(async () => null),
  transcript_edited_at: vi.fn(async () => null),
}));
vi.mock('../services/customers', () => ({ get_customer_by_phone: vi.fn(async () => null) }));

const call = (over: Partial<Call>) => ({ id: 7, phone: '01012345678', status: 'done', ...over }) as Call;

afterEach(() => {
  vi.clearAllMocks();
  vi.useRealTimers();
});

describe('the detail reads asked ahead', () => {
  it('each is taken once; a second look asks afresh', async () => {
    await prefetch_detail(call({ id: 1 }));
    expect(await detail_read('metrics', 1)).toEqual({ asked: 'ahead' });
    expect(call_metrics).toHaveBeenCalledTimes(1);
    vi.mocked(call_metrics).mockResolvedValueOnce({ asked: 'fresh' } as never);
    expect(await detail_read('metrics', 1)).toEqual({ asked: 'fresh' });
    expect(call_metrics).toHaveBeenCalledTimes(2);
  });

  it('a failed read reaches the panel that takes it as a failure', async () => {
    await prefetch_detail(call({ id: 2 }));
    await expect(detail_read('score', 2)).rejects.toBe('채점 실패');
    expect(call_score).toHaveBeenCalledTimes(1);
  });

  it('asks only what the detail of that call will read', async () => {
    await prefetch_detail(call({ id: 3, phone: null, status: 'pending' }));
    expect(get_customer_by_phone).not.toHaveBeenCalled();
    expect(call_metrics).not.toHaveBeenCalled();
    await prefetch_detail(call({ id: 4, status: 'pending' }));
    expect(get_customer_by_phone).toHaveBeenCalledWith('01012345678');
    expect(call_score).not.toHaveBeenCalled();
  });

  it('a read nobody takes is let go, and later looks ask afresh', async () => {
    vi.useFakeTimers();
    const settled = prefetch_detail(call({ id: 5 }));
    await vi.advanceTimersByTimeAsync(10_000);
    await settled;
    vi.mocked(call_metrics).mockResolvedValueOnce({ asked: 'fresh' } as never);
    expect(await detail_read('metrics', 5)).toEqual({ asked: 'fresh' });
    expect(call_metrics).toHaveBeenCalledTimes(2);
  });
});
