import { beforeEach, describe, expect, test, vi } from 'vitest';

const backend = vi.hoisted(() => ({
  search_calls_advanced: vi.fn(),
  get_call: vi.fn(),
  update_memo: vi.fn(),
  call_audio_mime: vi.fn(),
  read_call_audio: vi.fn(),
}));
vi.mock('../services/calls', () => ({
  search_calls_advanced: backend.search_calls_advanced,
  get_call: backend.get_call,
}));
vi.mock('../services/customers', () => ({ update_memo: backend.update_memo }));
vi.mock('../services/intake', () => ({
  call_audio_mime: backend.call_audio_mime,
  read_call_audio: backend.read_call_audio,
}));
// The shell client stays out of these tests: nothing here opens its socket.
vi.mock('../services/bridge', () => ({}));
vi.mock('../services/settings', () => ({ get_setting: vi.fn() }));

import { as_request } from './agent';
import { answer_relay_request, type RelayRequest } from './answer';
import { relay_pairing_url } from './pairing';

function socket() {
  const sent: (string | ArrayBuffer)[] = [];
  return {
    sent,
    send: (d: string | ArrayBuffer) => {
      sent.push(d);
    },
  };
}

async function answer(method: string, params: Record<string, unknown> = {}, id = 7) {
  const s = socket();
  await answer_relay_request(s, { id, method, params });
  return s.sent;
}

const CALL = {
  id: 42,
  file_path: '/a/42.wav',
  file_name: '42.wav',
  phone: '01012345678',
  contact_name: '김철수',
  contact_type: 'phone',
  direction: 'inbound',
  called_at: '2026-12-01 09:00:00+09:00',
  duration_sec: 61,
  transcript: 't',
  summary: 's',
  memo: null,
  status: 'done',
  error: null,
  handled_by_agent_id: null,
  category: 'as',
  summary_line: 'x',
  stream_path: null,
};

beforeEach(() => {
  for (const f of Object.values(backend)) f.mockReset();
});

describe('relay_pairing_url', () => {
  test.each([
    ['wss://relay.example/cc/agent/', 'https://relay.example/cc/api/pair'],
    ['wss://relay.example/cc/agent', 'https://relay.example/cc/api/pair'],
    ['ws://127.0.0.1:8123/agent', 'http://127.0.0.1:8123/api/pair'],
    ['wss://relay.example/cc', 'https://relay.example/cc/api/pair'],
    ['wss://relay.example/agents', 'https://relay.example/agents/api/pair'],
    ['https://relay.example/x/agent', 'https://relay.example/x/api/pair'],
  ])('%s pairs at %s', (relay, want) => {
    expect(relay_pairing_url(relay)).toBe(want);
  });
});

describe('which messages are requests', () => {
  test.each([
    [
      { id: 7, method: 'ping' },
      { id: 7, method: 'ping', params: {} },
    ],
    [
      { id: 7, method: 'call', params: { id: 1 } },
      { id: 7, method: 'call', params: { id: 1 } },
    ],
    [
      { id: 7, method: 'ping', params: 5 },
      { id: 7, method: 'ping', params: {} },
    ],
    [{ id: '7', method: 'ping' }, null],
    [{ id: 7.5, method: 'ping' }, null],
    [{ id: 2 ** 53, method: 'ping' }, null],
    [{ id: 7, method: 3 }, null],
    [{ type: 'other' }, null],
  ])('%j → %j', (msg, want) => {
    expect(as_request(msg as Record<string, unknown>)).toEqual(want);
  });
});

describe('answer_relay_request', () => {
  test('ping, unknown method, and the field order of every answer', async () => {
    expect(await answer('ping')).toEqual(['{"id":7,"ok":true,"data":"pong"}']);
    expect(await answer('delete')).toEqual(['{"id":7,"ok":false,"error":"알 수 없는 요청: delete"}']);
  });

  test('search passes the six values, null when missing, and gives calls with their listed fields only', async () => {
    backend.search_calls_advanced.mockResolvedValue([{ ...CALL, secret_extra: 'no' }]);
    const [text] = await answer('search', { phone: '010', content: '견적', category: 3 });
    expect(backend.search_calls_advanced).toHaveBeenCalledWith({
      phone: '010',
      name: null,
      content: '견적',
      dateFrom: null,
      dateTo: null,
      category: null,
    });
    expect(JSON.parse(text as string)).toEqual({ id: 7, ok: true, data: [CALL] });
  });

  test('search never sends more than the back end limit', async () => {
    backend.search_calls_advanced.mockResolvedValue(Array.from({ length: 600 }, (_, i) => ({ ...CALL, id: i })));
    const [text] = await answer('search');
    expect(JSON.parse(text as string).data).toHaveLength(500);
  });

  test('call: found, absent, failing, and ids that name no call', async () => {
    backend.get_call.mockResolvedValueOnce(CALL);
    expect(JSON.parse((await answer('call', { id: '42' }))[0] as string)).toEqual({ id: 7, ok: true, data: CALL });
    expect(backend.get_call).toHaveBeenLastCalledWith(42);
    backend.get_call.mockResolvedValueOnce(null);
    expect(await answer('call', { id: 5 })).toEqual(['{"id":7,"ok":false,"error":"통화가 없습니다"}']);
    backend.get_call.mockRejectedValueOnce('database is locked');
    expect(await answer('call', { id: 5 })).toEqual(['{"id":7,"ok":false,"error":"database is locked"}']);
    backend.get_call.mockClear();
    for (const id of [undefined, 'x', 1.5, 2 ** 60, { n: 1 }]) {
      expect(await answer('call', { id })).toEqual(['{"id":7,"ok":false,"error":"통화가 없습니다"}']);
    }
    expect(backend.get_call).not.toHaveBeenCalled();
  });

  test('memo overwrites with the given text, an absent memo as empty', async () => {
    backend.update_memo.mockResolvedValue(null);
    expect(await answer('memo', { id: 42, memo: '다시 전화' })).toEqual(['{"id":7,"ok":true,"data":true}']);
    await answer('memo', { id: 42 });
    await answer('memo', { id: 42, memo: null });
    await answer('memo', { id: 42, memo: 12 });
    expect(backend.update_memo.mock.calls).toEqual([
      [42, '다시 전화'],
      [42, ''],
      [42, ''],
      [42, '12'],
    ]);
  });

  test('audio: the meta answer, then one frame with the request id and exactly size bytes', async () => {
    backend.call_audio_mime.mockResolvedValue('audio/wav');
    backend.read_call_audio.mockResolvedValue(new Uint8Array([1, 2, 3, 250]));
    const sent = await answer('audio', { id: 42 }, 9);
    expect(sent[0]).toBe('{"id":9,"ok":true,"meta":{"mime":"audio/wav","size":4}}');
    expect([...new Uint8Array(sent[1] as ArrayBuffer)]).toEqual([9, 0, 0, 0, 1, 2, 3, 250]);
    expect(backend.call_audio_mime).toHaveBeenCalledWith(42);
    expect(backend.read_call_audio).toHaveBeenCalledWith(42);
  });

  test('audio that cannot be read sends the failure and nothing of the audio', async () => {
    backend.call_audio_mime.mockResolvedValue('audio/wav');
    backend.read_call_audio.mockRejectedValue('음성 파일을 읽을 수 없습니다');
    expect(await answer('audio', { id: 42 }, 9)).toEqual([
      '{"id":9,"ok":false,"error":"음성 파일을 읽을 수 없습니다"}',
    ]);
  });

  test('an audio request whose id does not fit the frame is refused', async () => {
    const sent = await answer('audio', { id: 42 }, 2 ** 32);
    expect(sent).toHaveLength(1);
    expect(JSON.parse(sent[0] as string).ok).toBe(false);
    expect(backend.read_call_audio).not.toHaveBeenCalled();
  });

  test('a socket that fails to send does not throw', async () => {
    const req: RelayRequest = { id: 1, method: 'ping', params: {} };
    await expect(
      answer_relay_request(
        {
          send: () => {
            throw new Error('closed');
          },
        },
        req,
      ),
    ).resolves.toBeUndefined();
  });
});
