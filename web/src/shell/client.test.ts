import { describe, expect, it } from 'vitest';
import {
  ShellClient,
  convert_file_src,
  page_label,
  session_token,
  take_session_token,
  type SocketLike,
} from './client';

class FakeSocket implements SocketLike {
  binaryType = 'blob';
  readyState = 0;
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  sent: Record<string, unknown>[] = [];
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.drop();
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({});
  }
  push(msg: unknown) {
    this.onmessage?.({ data: typeof msg === 'string' || msg instanceof ArrayBuffer ? msg : JSON.stringify(msg) });
  }
}

function setup() {
  const sockets: FakeSocket[] = [];
  const timers: (() => void)[] = [];
  const client = new ShellClient(
    () => {
      const s = new FakeSocket();
      sockets.push(s);
      return s;
    },
    (fn) => {
      timers.push(fn);
    },
  );
  return { client, sockets, timers };
}

describe('ShellClient', () => {
  it('queues until open and matches replies by id, whatever their order', async () => {
    const { client, sockets } = setup();
    const a = client.invoke('get_call', { id: 42 });
    const b = client.invoke('get_setting', { key: 'x' });
    expect(sockets[0].sent).toEqual([]);
    sockets[0].open();
    expect(sockets[0].sent).toEqual([
      { id: 1, cmd: 'get_call', args: { id: 42 } },
      { id: 2, cmd: 'get_setting', args: { key: 'x' } },
    ]);
    sockets[0].push({ id: 2, ok: true, value: 'v' });
    sockets[0].push({ id: 1, ok: false, error: 'Command get_call not found' });
    await expect(b).resolves.toBe('v');
    await expect(a).rejects.toBe('Command get_call not found');
  });

  it('sends how many items it takes and cuts an array answer to them, whatever the back end sent', async () => {
    const { client, sockets } = setup();
    sockets[0].open();
    const cut = client.invoke('search_calls', { query: '' }, 2);
    const none = client.invoke('search_calls', { query: '' }, 0);
    const notList = client.invoke('get_call', { id: 1 }, 2);
    const failed = client.invoke('search_calls', { query: '' }, 2);
    expect(sockets[0].sent).toEqual([
      { id: 1, cmd: 'search_calls', args: { query: '' }, take: 2 },
      { id: 2, cmd: 'search_calls', args: { query: '' }, take: 0 },
      { id: 3, cmd: 'get_call', args: { id: 1 }, take: 2 },
      { id: 4, cmd: 'search_calls', args: { query: '' }, take: 2 },
    ]);
    sockets[0].push({ id: 1, ok: true, value: [1, 2, 3] });
    sockets[0].push({ id: 2, ok: true, value: [1] });
    sockets[0].push({ id: 3, ok: true, value: { id: 1 } });
    sockets[0].push({ id: 4, ok: false, error: '데이터베이스를 열 수 없습니다' });
    await expect(cut).resolves.toEqual([1, 2]);
    await expect(none).resolves.toEqual([]);
    await expect(notList).resolves.toEqual({ id: 1 });
    await expect(failed).rejects.toBe('데이터베이스를 열 수 없습니다');
  });

  it("takes the binary frame after a bytes header as that request's answer", async () => {
    const { client, sockets } = setup();
    sockets[0].open();
    const audio = client.invoke<Uint8Array>('read_call_audio', { id: 1 });
    const other = client.invoke('test_echo', {});
    sockets[0].push({ id: 1, ok: true, bytes: 3 });
    sockets[0].push(new Uint8Array([1, 2, 3]).buffer);
    sockets[0].push({ id: 2, ok: true, value: null });
    expect(Array.from(await audio)).toEqual([1, 2, 3]);
    await expect(other).resolves.toBeNull();
  });

  it('subscribes once per event, fans out, and unlistens after the last handler', async () => {
    const { client, sockets } = setup();
    sockets[0].open();
    const seen: unknown[] = [];
    const p1 = client.listen('batch-progress', (e) => seen.push(['a', e.payload]));
    const p2 = client.listen('batch-progress', (e) => seen.push(['b', e.payload]));
    expect(sockets[0].sent).toEqual([{ id: 1, cmd: 'plugin:event|listen', args: { event: 'batch-progress' } }]);
    sockets[0].push({ id: 1, ok: true, value: 7 });
    const [u1, u2] = await Promise.all([p1, p2]);
    sockets[0].push({ event: 'batch-progress', payload: { index: 1 } });
    sockets[0].push({ event: 'other', payload: 0 });
    expect(seen).toEqual([
      ['a', { index: 1 }],
      ['b', { index: 1 }],
    ]);
    u1();
    await Promise.resolve();
    expect(sockets[0].sent).toHaveLength(1);
    u2();
    await new Promise((r) => setTimeout(r, 0));
    expect(sockets[0].sent[1]).toEqual({
      id: 2,
      cmd: 'plugin:event|unlisten',
      args: { event: 'batch-progress', eventId: 7 },
    });
  });

  it('rejects requests lost with the socket, reconnects and renews subscriptions', async () => {
    const { client, sockets, timers } = setup();
    sockets[0].open();
    const sub = client.listen('pipeline-log', () => {});
    sockets[0].push({ id: 1, ok: true, value: 1 });
    await sub;
    const lost = client.invoke('test_sleep', { ms: 1000 });
    sockets[0].drop();
    await expect(lost).rejects.toMatch('연결이 끊겼습니다');
    const later = client.invoke('test_echo', { a: 1 });
    timers.shift()!();
    sockets[1].open();
    const cmds = sockets[1].sent.map((m) => m.cmd);
    expect(cmds).toEqual(['plugin:event|listen', 'test_echo']);
    sockets[1].push({ id: sockets[1].sent[1].id, ok: true, value: { a: 1 } });
    await expect(later).resolves.toEqual({ a: 1 });
  });
});

describe('page helpers', () => {
  it.each([
    ['', '', 'main'],
    ['consult-01012345678-0', '?consult=1&seq=0', 'consult-01012345678-0'],
    ['', '?consult=1&seq=3', 'consult-page'],
    ['consult-<script>', '', 'main'],
  ])('label of window name %j and query %j is %s', (name, search, want) => {
    expect(page_label(name, search)).toBe(want);
  });

  it('turns an absolute path into a same-origin playback address carrying the token', () => {
    take_session_token({ hash: '#token=ab12', storage: null, dropHash: () => {} });
    expect(convert_file_src('/home/a b/통화 1.wav')).toBe(
      '/local-file?path=%2Fhome%2Fa%20b%2F%ED%86%B5%ED%99%94%201.wav&token=ab12',
    );
  });

  it.each([
    // [fragment, stored before, token, stored after, fragment dropped]
    ['#token=00ff', null, '00ff', '00ff', true],
    ['', 'beef', 'beef', 'beef', false],
    ['#token=00ff', 'beef', '00ff', '00ff', true],
    ['#other=1', 'beef', 'beef', 'beef', false],
    ['#token=<x>', null, '', null, false],
    ['', null, '', null, false],
  ])('fragment %j with %j stored gives token %j', (hash, before, want, after, dropped) => {
    const store = new Map<string, string>();
    if (before !== null) store.set('qedrin.sessionToken', before);
    let drops = 0;
    const got = take_session_token({
      hash,
      storage: {
        getItem: (k) => store.get(k) ?? null,
        setItem: (k, v) => {
          store.set(k, v);
        },
      },
      dropHash: () => {
        drops += 1;
      },
    });
    expect(got).toBe(want);
    expect(session_token()).toBe(want);
    expect(store.get('qedrin.sessionToken') ?? null).toBe(after);
    expect(drops).toBe(dropped ? 1 : 0);
  });

  it('keeps the token for this page when storage refuses it', () => {
    const refusing = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    expect(take_session_token({ hash: '#token=cafe', storage: refusing, dropHash: () => {} })).toBe('cafe');
    expect(take_session_token({ hash: '', storage: refusing, dropHash: () => {} })).toBe('');
  });
});
