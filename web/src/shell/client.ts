// The page's one channel to the back end: a WebSocket to our own origin that
// carries commands (`invoke`), events (`listen`) and window requests.
//   out: {id, cmd, args[, take]}   take: only that many items of an array answer are used
//   in:  {id, ok: true, value} | {id, ok: false, error}
//        {id, ok: true, bytes: n} followed by one binary frame of n bytes
//        {event, payload}
//        {window: {label, url, title, width, height}}  (open a consultation window)

export interface SocketLike {
  binaryType: string;
  readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  send(data: string): void;
  close(): void;
}

export interface WindowRequest {
  label: string;
  url: string;
  title: string;
  width: number;
  height: number;
}

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

type Handler = (ev: ShellEvent) => void;

interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

const OPEN = 1;
const LOST_TEXT = '백엔드와의 연결이 끊겼습니다';

export class ShellClient {
  private socket: SocketLike | null = null;
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private queue: string[] = [];
  private handlers = new Map<string, Set<Handler>>();
  private subscriptions = new Map<string, Promise<number>>();
  private awaitingBytes: { id: number; size: number } | null = null;
  private statusListeners = new Set<(connected: boolean) => void>();
  private retryMs = 250;
  private closed = false;
  onWindowRequest: ((req: WindowRequest) => void) | null = null;

  constructor(
    private readonly makeSocket: () => SocketLike,
    private readonly schedule: (fn: () => void, ms: number) => void = (fn, ms) => {
      setTimeout(fn, ms);
    },
  ) {
    this.connect();
  }

  get connected(): boolean {
    return this.socket !== null && this.socket.readyState === OPEN;
  }

  onStatus(fn: (connected: boolean) => void): () => void {
    this.statusListeners.add(fn);
    return () => this.statusListeners.delete(fn);
  }

  // `take`: the caller uses only the first `take` items of an array answer,
  // so the back end may read and send no more; the answer is cut to them
  // whatever the back end sent.
  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}, take?: number): Promise<T> {
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      const done =
        take === undefined
          ? (resolve as (v: unknown) => void)
          : (v: unknown) => resolve((Array.isArray(v) ? v.slice(0, take) : v) as T);
      this.pending.set(id, { resolve: done, reject });
      // JSON leaves an undefined `take` out.
      this.send(JSON.stringify({ id, cmd, args, take }));
    });
  }

  // Resolves with the operation that ends the subscription.
  async listen<T = unknown>(event: string, handler: (ev: ShellEvent<T>) => void): Promise<() => void> {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    const h = handler as Handler;
    set.add(h);
    if (!this.subscriptions.has(event)) this.subscribe(event);
    try {
      await this.subscriptions.get(event);
    } catch (e) {
      set.delete(h);
      throw e;
    }
    return () => {
      const s = this.handlers.get(event);
      if (!s || !s.delete(h) || s.size > 0) return;
      this.handlers.delete(event);
      const sub = this.subscriptions.get(event);
      this.subscriptions.delete(event);
      sub?.then((eventId) => this.invoke('plugin:event|unlisten', { event, eventId })).catch(() => {});
    };
  }

  close(): void {
    this.closed = true;
    this.socket?.close();
  }

  private subscribe(event: string): void {
    const sub = this.invoke<number>('plugin:event|listen', { event });
    sub.catch(() => {
      if (this.subscriptions.get(event) === sub) this.subscriptions.delete(event);
    });
    this.subscriptions.set(event, sub);
  }

  private send(text: string): void {
    if (this.connected) this.socket!.send(text);
    else this.queue.push(text);
  }

  private connect(): void {
    const socket = this.makeSocket();
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    socket.onopen = () => {
      this.retryMs = 250;
      const queued = this.queue;
      this.queue = [];
      for (const text of queued) socket.send(text);
      this.statusListeners.forEach((fn) => fn(true));
    };
    socket.onmessage = (ev) => this.receive(ev.data);
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.awaitingBytes = null;
      // Requests sent on the lost socket can no longer be answered; queued
      // ones go out on the next socket.
      const lost = [...this.pending.entries()];
      this.pending.clear();
      for (const [, p] of lost) p.reject(LOST_TEXT);
      this.statusListeners.forEach((fn) => fn(false));
      if (this.closed) return;
      // The server forgot our subscriptions: renew them on the next socket.
      this.subscriptions.clear();
      for (const event of this.handlers.keys()) this.subscribe(event);
      const wait = this.retryMs;
      this.retryMs = Math.min(this.retryMs * 2, 5000);
      this.schedule(() => this.connect(), wait);
    };
  }

  private receive(data: unknown): void {
    if (typeof data !== 'string') {
      const waiting = this.awaitingBytes;
      this.awaitingBytes = null;
      if (!waiting) return;
      const p = this.pending.get(waiting.id);
      this.pending.delete(waiting.id);
      p?.resolve(new Uint8Array(data as ArrayBuffer));
      return;
    }
    let msg: Record<string, unknown>;
    try {
      msg = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof msg.event === 'string') {
      const set = this.handlers.get(msg.event);
      if (set) for (const h of [...set]) h({ event: msg.event, payload: msg.payload });
      return;
    }
    if (msg.window && typeof msg.window === 'object') {
      this.onWindowRequest?.(msg.window as WindowRequest);
      return;
    }
    const id = msg.id as number;
    const p = this.pending.get(id);
    if (!p) return;
    if (msg.ok === true && typeof msg.bytes === 'number') {
      this.awaitingBytes = { id, size: msg.bytes };
      return;
    }
    this.pending.delete(id);
    if (msg.ok === true) p.resolve(msg.value ?? null);
    else p.reject(typeof msg.error === 'string' ? msg.error : String(msg.error));
  }
}

// The session token: the socket and local files need it besides the cookie,
// which browsers would also send from any other port of 127.0.0.1. It comes
// once in the start address's fragment and is kept in this origin's storage,
// so reloads and consultation popups have it too.
const TOKEN_KEY = 'qedrin.sessionToken';
let sessionToken = '';

export interface TokenPlace {
  hash: string;
  storage: { getItem(k: string): string | null; setItem(k: string, v: string): void } | null;
  dropHash: () => void;
}

export function take_session_token(place: TokenPlace): string {
  const m = /(?:^#|&)token=([0-9a-f]+)(?:&|$)/.exec(place.hash);
  if (m) {
    place.dropHash();
    try {
      place.storage?.setItem(TOKEN_KEY, m[1]);
    } catch {
      /* storage refused: this page still has it */
    }
    sessionToken = m[1];
    return sessionToken;
  }
  try {
    sessionToken = place.storage?.getItem(TOKEN_KEY) ?? '';
  } catch {
    sessionToken = '';
  }
  return sessionToken;
}

export function session_token(): string {
  return sessionToken;
}

// The address under which the back end serves a local recording for playback.
export function convert_file_src(path: string): string {
  return '/local-file?path=' + encodeURIComponent(path) + '&token=' + encodeURIComponent(sessionToken);
}

// The window label the page tells the back end: consultation windows get
// theirs through the window name set by the opener.
export function page_label(name: string, search: string): string {
  if (/^consult-[A-Za-z0-9-]*$/.test(name)) return name;
  if (new URLSearchParams(search).get('consult') === '1') return 'consult-page';
  return 'main';
}
