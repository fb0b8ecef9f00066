// Answers one relay request with the same commands the page's own screens use.
import { get_call, search_calls_advanced, type Call } from '../services/calls';
import { update_memo } from '../services/customers';
import { call_audio_mime, read_call_audio } from '../services/intake';
import { error_text } from '../ui';

export interface RelayRequest {
  id: number;
  method: string;
  params: Record<string, unknown>;
}

export interface RelaySocket {
  send(data: string | ArrayBuffer): void;
}

// What the back end's search returns at most; the relay never gets more.
const SEARCH_LIMIT = 500;
const MAX_FRAME_ID = 0xffffffff;
const NO_CALL = '통화가 없습니다';

// The fields of a call the relay is given, in this order.
const CALL_FIELDS = [
  'id',
  'file_path',
  'file_name',
  'phone',
  'contact_name',
  'contact_type',
  'direction',
  'called_at',
  'duration_sec',
  'transcript',
  'summary',
  'memo',
  'status',
  'error',
  'handled_by_agent_id',
  'category',
  'summary_line',
  'stream_path',
] as const satisfies readonly (keyof Call)[];

function call_record(c: Call): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const k of CALL_FIELDS) out[k] = c[k] ?? null;
  return out;
}

const text_or_null = (v: unknown) => (typeof v === 'string' ? v : null);

// A call id from outside: a whole number in the safe range, or nothing.
function call_id(v: unknown): number | null {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return typeof n === 'number' && Number.isSafeInteger(n) ? n : null;
}

function need_call_id(params: Record<string, unknown>): number {
  const id = call_id(params.id);
  if (id === null) throw new Error(NO_CALL);
  return id;
}

async function run(req: RelayRequest, send: (fields: Record<string, unknown>, frame?: ArrayBuffer) => void) {
  const p = req.params;
  switch (req.method) {
    case 'ping':
      return send({ ok: true, data: 'pong' });
    case 'search': {
      const found = await search_calls_advanced({
        phone: text_or_null(p.phone),
        name: text_or_null(p.name),
        content: text_or_null(p.content),
        dateFrom: text_or_null(p.dateFrom),
        dateTo: text_or_null(p.dateTo),
        category: text_or_null(p.category),
      });
      return send({ ok: true, data: found.slice(0, SEARCH_LIMIT).map(call_record) });
    }
    case 'call': {
      const c = await get_call(need_call_id(p));
      if (!c) throw new Error(NO_CALL);
      return send({ ok: true, data: call_record(c) });
    }
    case 'memo': {
      const id = need_call_id(p);
      const memo = p.memo === undefined || p.memo === null ? '' : String(p.memo);
      await update_memo(id, memo);
      return send({ ok: true, data: true });
    }
    case 'audio': {
      const id = need_call_id(p);
      // The frame carries the request id in four bytes; a larger one could
      // not be matched to its answer.
      if (req.id < 0 || req.id > MAX_FRAME_ID) throw new Error('요청 번호가 범위를 벗어났습니다');
      const mime = await call_audio_mime(id);
      const bytes = await read_call_audio(id);
      const frame = new ArrayBuffer(4 + bytes.byteLength);
      new DataView(frame).setUint32(0, req.id, true);
      new Uint8Array(frame, 4).set(bytes);
      return send({ ok: true, meta: { mime, size: bytes.byteLength } }, frame);
    }
    default:
      throw new Error('알 수 없는 요청: ' + req.method);
  }
}

export async function answer_relay_request(socket: RelaySocket, req: RelayRequest): Promise<void> {
  const send = (fields: Record<string, unknown>, frame?: ArrayBuffer) => {
    socket.send(JSON.stringify({ id: req.id, ...fields }));
    if (frame) socket.send(frame);
  };
  try {
    await run(req, send);
  } catch (e) {
    try {
      send({ ok: false, error: error_text(e) });
    } catch {
      /* the socket is gone; nobody is waiting for this answer */
    }
  }
}
