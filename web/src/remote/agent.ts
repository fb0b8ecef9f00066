// The relay agent keeps one WebSocket to the relay server while remote access
// is on, so people signed in at the relay can search, open, annotate and play
// this computer's calls. Everything of a superseded socket is dropped by the
// generation counter, so at most one socket is live.
import { get_setting } from '../services/settings';
import { answer_relay_request, type RelayRequest } from './answer';
import { DEFAULT_RELAY_URL } from './hosts';

export type RelayState = 'off' | 'connecting' | 'online' | 'error';
export interface RelayStatus {
  state: RelayState;
  detail: string;
}

const FIRST_DELAY_MS = 5000;
const MAX_DELAY_MS = 60000;
const REFUSED = 4003;

let socket: WebSocket | null = null;
let generation = 0;
let timer: ReturnType<typeof setTimeout> | null = null;
let delay = FIRST_DELAY_MS;
let status: RelayStatus = { state: 'off', detail: '' };
const listeners = new Set<(s: RelayStatus) => void>();

function publish(state: RelayState, detail: string) {
  status = { state, detail };
  for (const l of [...listeners]) l(status);
}

export function subscribe_relay_status(listener: (s: RelayStatus) => void): () => void {
  listeners.add(listener);
  listener(status);
  return () => {
    listeners.delete(listener);
  };
}

function close_current() {
  if (timer !== null) {
    clearTimeout(timer);
    timer = null;
  }
  const s = socket;
  socket = null;
  if (!s) return;
  s.onopen = null;
  s.onmessage = null;
  s.onclose = null;
  s.onerror = null;
  try {
    s.close();
  } catch {
    /* a socket that cannot close is dropped all the same */
  }
}

export function restart_relay_agent(): void {
  generation += 1;
  close_current();
  delay = FIRST_DELAY_MS;
  void attempt(generation);
}

const read = (key: string) =>
  get_setting(key).then(
    (v) => v ?? '',
    () => '',
  );

function schedule_reconnect(g: number) {
  if (g !== generation) return;
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    void attempt(g);
  }, delay);
  delay = Math.min(delay * 2, MAX_DELAY_MS);
}

async function attempt(g: number) {
  if (g !== generation) return;
  const [enabled, url, key] = await Promise.all([
    read('remote_enabled'),
    read('remote_relay_url'),
    read('remote_agent_key'),
  ]);
  if (g !== generation) return;
  const address = url || DEFAULT_RELAY_URL;
  if (enabled !== '1' || key === '') {
    publish('off', '');
    return;
  }
  publish('connecting', address);
  let ws: WebSocket;
  try {
    ws = new WebSocket(address);
  } catch (e) {
    publish('error', '주소가 올바르지 않습니다: ' + (e instanceof Error ? e.message : String(e)));
    schedule_reconnect(g);
    return;
  }
  ws.binaryType = 'arraybuffer';
  socket = ws;
  // Requests are answered as they come, before the relay's ready too: the
  // relay sends them only to the socket it holds for our key.
  ws.onopen = () => {
    if (g !== generation) return;
    ws.send(JSON.stringify({ type: 'hello', key }));
  };
  ws.onmessage = (ev: MessageEvent) => {
    if (g !== generation || typeof ev.data !== 'string') return;
    const msg = parse_message(ev.data);
    if (!msg) return;
    if (msg.type === 'ready') {
      delay = FIRST_DELAY_MS;
      publish('online', typeof msg.username === 'string' ? msg.username : '');
      return;
    }
    const req = as_request(msg);
    if (req && socket === ws) void answer_relay_request(ws, req);
  };
  ws.onclose = (ev: CloseEvent) => {
    if (g !== generation) return;
    socket = null;
    if (ev.code === REFUSED) {
      publish('error', '연결 거부됨 — 설정에서 계정을 다시 연결하세요');
      return;
    }
    publish('connecting', '재접속 대기 중…');
    schedule_reconnect(g);
  };
  ws.onerror = () => {
    /* the close that follows does the work */
  };
}

function parse_message(text: string): Record<string, unknown> | null {
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

// A request carries a whole-number id in the safe range and a text method;
// anything else is ignored without an answer.
export function as_request(msg: Record<string, unknown>): RelayRequest | null {
  const { id, method, params } = msg;
  if (typeof id !== 'number' || !Number.isSafeInteger(id) || typeof method !== 'string') return null;
  const p =
    params !== null && typeof params === 'object' && !Array.isArray(params) ? (params as Record<string, unknown>) : {};
  return { id, method, params: p };
}
