// Remote access through a relay and remote processing, against a relay and a
// pairing service of our own on 127.0.0.1: the agent's messages byte for
// byte, its reconnect waits on a fake clock, both pairings and the engine
// test; then relay requests answered from the real back end.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { WebSocketServer } from 'ws';
import { freePort, startQedrin } from './harness.mjs';
import { openMockedPage, openRealPage, seedBackend, seedInstalled, sessionContext, SIZES } from './page_harness.mjs';

const SHOTS = path.join(import.meta.dirname, 'screenshots');

// One port for everything: the relay socket at /cc/agent, the pairing
// endpoints and two engine addresses. Replies are set per test.
async function startRelay() {
  const r = {
    sockets: [], messages: [], pairs: [], gets: [],
    pairReply: { status: 200, body: { agent_key: 'AK-1', email: 'boss@office.kr', company: '큐드린상사' } },
    engineStatus: { '/whisper/': 200, '/llama/health': 503 },
    onHello: null,
  };
  const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'content-type', 'Access-Control-Allow-Methods': 'GET, POST' };
  const http = createServer((req, res) => {
    if (req.method === 'OPTIONS') { res.writeHead(204, cors); res.end(); return; }
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      if (req.method === 'POST' && req.url.endsWith('/api/pair')) {
        r.pairs.push({ url: req.url, type: req.headers['content-type'], body: JSON.parse(body) });
        res.writeHead(r.pairReply.status, { ...cors, 'Content-Type': 'application/json' });
        res.end(typeof r.pairReply.body === 'string' ? r.pairReply.body : JSON.stringify(r.pairReply.body));
        return;
      }
      r.gets.push({ url: req.url, auth: req.headers.authorization ?? null });
      res.writeHead(r.engineStatus[req.url] ?? 404, cors);
      res.end('');
    });
  });
  const wss = new WebSocketServer({ noServer: true });
  http.on('upgrade', (req, sock, head) => {
    if (!req.url.startsWith('/cc/agent')) { sock.destroy(); return; }
    wss.handleUpgrade(req, sock, head, (ws) => {
      const entry = { ws, got: [], opened: Date.now() };
      r.sockets.push(entry);
      ws.on('message', (data, isBinary) => {
        entry.got.push(isBinary ? Buffer.from(data) : String(data));
        r.messages.push(entry.got.at(-1));
        if (!isBinary && r.onHello && JSON.parse(String(data)).type === 'hello') r.onHello(ws, entry);
      });
    });
  });
  await new Promise((res) => http.listen(0, '127.0.0.1', res));
  r.port = http.address().port;
  r.base = `http://127.0.0.1:${r.port}`;
  r.relayUrl = `ws://127.0.0.1:${r.port}/cc/agent`;
  r.close = () => { for (const s of r.sockets) s.ws.terminate(); wss.close(); http.close(); };
  // Resolves with the socket entry once the n-th connection has sent n messages in total.
  r.waitFor = async (pred, ms = 5000, what = 'relay traffic') => {
    const deadline = Date.now() + ms;
    while (!pred()) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await new Promise((res) => setTimeout(res, 20));
    }
  };
  return r;
}

let q;
let browser;
let relay;
before(async () => {
  q = await startQedrin();
  browser = await sessionContext(q);
  relay = await startRelay();
});
after(async () => {
  relay?.close();
  await browser?.close();
  await q?.stop();
});

const settingsFrom = (values) => (args) => values[args.key] ?? null;

// A mocked page whose stored settings switch the agent on towards our relay.
function agentPage(extra = {}, opts = {}) {
  const stored = { remote_enabled: '1', remote_agent_key: 'AK-1', remote_relay_url: relay.relayUrl, ...extra.settings };
  return openMockedPage(q, browser.context, { ...opts, replies: { get_setting: settingsFrom(stored), ...extra.replies } });
}

const section = (page, name) => page.getByRole('region', { name: '설정 · 상태' }).getByRole('region', { name });
async function openSettings(page) {
  await page.getByRole('navigation', { name: '메뉴' }).getByRole('button', { name: '설정' }).click();
  await page.getByRole('region', { name: '설정 · 상태' }).waitFor();
}

function fresh() {
  for (const s of relay.sockets) s.ws.terminate();
  relay.sockets.length = 0;
  relay.messages.length = 0;
  relay.pairs.length = 0;
  relay.gets.length = 0;
  relay.onHello = null;
}

const CALL = {
  id: 42, file_path: '/rec/42.wav', file_name: '42.wav', phone: '01012345678', contact_name: '김철수',
  contact_type: 'contact_name', direction: 'inbound', called_at: '2026-12-01 09:00:00+09:00', duration_sec: 61,
  transcript: '[00:00] 화자1: 안녕하세요', summary: '견적 문의', memo: null, status: 'done', error: null,
  handled_by_agent_id: null, category: 'quote', summary_line: '견적 문의', stream_path: null,
};

describe('relay agent against a test relay', () => {
  test('hello with the key, ready online, and every method answered byte for byte', async () => {
    fresh();
    relay.onHello = (ws) => ws.send(JSON.stringify({ type: 'ready', username: '사장님' }));
    const m = await agentPage({
      replies: {
        search_calls_advanced: [CALL],
        get_call: (a) => (a.id === 42 ? CALL : null),
        update_memo: null,
        call_audio_mime: 'audio/wav',
        read_call_audio: { error: '바이트는 아래에서' },
      },
    });
    await relay.waitFor(() => relay.messages.length >= 1, 10000, 'hello');
    assert.equal(relay.messages[0], '{"type":"hello","key":"AK-1"}');
    await openSettings(m.page);
    await section(m.page, '원격 접속 (모바일에서 통화 조회)').getByText('연결됨 — 모바일에서 조회 가능').waitFor();

    const ws = relay.sockets[0].ws;
    const ask = async (msg, count = 1) => {
      const before = relay.messages.length;
      ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg));
      await relay.waitFor(() => relay.messages.length >= before + count);
      return relay.messages.slice(before, before + count);
    };
    assert.deepEqual(await ask({ id: 7, method: 'ping' }), ['{"id":7,"ok":true,"data":"pong"}']);
    assert.deepEqual(await ask({ id: 8, method: 'search', params: { phone: '010' } }),
      [JSON.stringify({ id: 8, ok: true, data: [CALL] })]);
    assert.deepEqual(m.commands('search_calls_advanced').at(-1).args,
      { phone: '010', name: null, content: null, dateFrom: null, dateTo: null, category: null });
    assert.deepEqual(await ask({ id: 10, method: 'call', params: { id: 42 } }), [JSON.stringify({ id: 10, ok: true, data: CALL })]);
    assert.deepEqual(await ask({ id: 11, method: 'call', params: { id: 5 } }), ['{"id":11,"ok":false,"error":"통화가 없습니다"}']);
    assert.deepEqual(await ask({ id: 12, method: 'memo', params: { id: 42 } }), ['{"id":12,"ok":true,"data":true}']);
    assert.deepEqual(m.commands('update_memo').at(-1).args, { id: 42, memo: '' });
    assert.deepEqual(await ask({ id: 13, method: 'delete' }), ['{"id":13,"ok":false,"error":"알 수 없는 요청: delete"}']);
    // Neither a text id nor a non-JSON message gets an answer; the next ping does.
    ws.send('{"id":"14","method":"ping"}');
    ws.send('not json');
    ws.send(Buffer.from([1, 2, 3]));
    assert.deepEqual(await ask({ id: 15, method: 'ping' }), ['{"id":15,"ok":true,"data":"pong"}']);
    // The audio failure path: the error and nothing of the audio.
    assert.deepEqual(await ask({ id: 16, method: 'audio', params: { id: 42 } }), ['{"id":16,"ok":false,"error":"바이트는 아래에서"}']);
    await m.page.waitForTimeout(200);
    assert.equal(relay.messages.length, 9);
    await m.page.close();
  });

  test('requests that come before ready are answered all the same, the status staying at connecting', async () => {
    fresh();
    const m = await agentPage();
    await relay.waitFor(() => relay.messages.length >= 1, 10000, 'hello');
    const ws = relay.sockets[0].ws;
    ws.send(JSON.stringify({ id: 1, method: 'ping' }));
    await relay.waitFor(() => relay.messages.length >= 2, 5000, 'the answer before ready');
    assert.equal(relay.messages[1], '{"id":1,"ok":true,"data":"pong"}');
    await openSettings(m.page);
    const remote = section(m.page, '원격 접속 (모바일에서 통화 조회)');
    await remote.getByText('연결 중…', { exact: true }).waitFor();
    ws.send(JSON.stringify({ type: 'ready' }));
    ws.send(JSON.stringify({ id: 2, method: 'ping' }));
    await relay.waitFor(() => relay.messages.length >= 3);
    assert.equal(relay.messages[2], '{"id":2,"ok":true,"data":"pong"}');
    await m.page.close();
  });

  test('a switch that is on without a key opens no socket', async () => {
    fresh();
    const m = await agentPage({ settings: { remote_agent_key: '' } });
    await openSettings(m.page);
    await section(m.page, '원격 접속 (모바일에서 통화 조회)').getByText('꺼짐').waitFor();
    await m.page.waitForTimeout(300);
    assert.equal(relay.sockets.length, 0);
    await m.page.close();
  });

  test('close 4003 shows the refusal and never reconnects', async () => {
    fresh();
    relay.onHello = (ws) => ws.close(4003, 'bad key');
    const m = await agentPage({}, { clock: Date.parse('2026-12-15T09:00:00+09:00'), paused: true });
    await openSettings(m.page);
    await section(m.page, '원격 접속 (모바일에서 통화 조회)').getByText('연결 거부됨 — 설정에서 계정을 다시 연결하세요').waitFor();
    await m.page.clock.runFor(10 * 60_000);
    await m.page.waitForTimeout(300);
    assert.equal(relay.sockets.length, 1);
    await m.page.close();
  });

  test('other closes wait 5, 10, 20, 40, 60, 60 s; ready resets the wait to 5 s', async () => {
    fresh();
    let readyOn = -1;
    relay.onHello = (ws) => {
      if (relay.sockets.length === readyOn) ws.send(JSON.stringify({ type: 'ready' }));
      setTimeout(() => ws.close(1011), 30);
    };
    const m = await agentPage({}, { clock: Date.parse('2026-12-15T09:00:00+09:00'), paused: true });
    await relay.waitFor(() => relay.sockets.length === 1, 10000, 'first connection');
    const step = async (waitMs) => {
      const n = relay.sockets.length;
      await relay.waitFor(() => relay.sockets[n - 1].ws.readyState === 3, 5000, 'close');
      await m.page.waitForTimeout(100);
      await m.page.clock.runFor(waitMs - 200);
      await m.page.waitForTimeout(250);
      assert.equal(relay.sockets.length, n, `no attempt before ${waitMs} ms`);
      await m.page.clock.runFor(400);
      await relay.waitFor(() => relay.sockets.length === n + 1, 5000, `attempt after ${waitMs} ms`);
    };
    for (const wait of [5000, 10000, 20000, 40000, 60000, 60000]) await step(wait);
    readyOn = relay.sockets.length + 1;
    await step(60000); // this connection gets ready before its close
    await step(5000);
    await step(10000);
    await m.page.close();
  });
});

describe('pairings and the engine test', () => {
  test('relay pairing: the switch waits for it, success stores the key and turns the agent on', async () => {
    fresh();
    relay.pairReply = { status: 200, body: { agent_key: 'AK-2', email: 'boss@office.kr', company: '큐드린상사' } };
    const stored = {};
    const m = await openMockedPage(q, browser.context, {
      replies: {
        get_setting: (a) => stored[a.key] ?? null,
        set_setting: (a) => { stored[a.key] = a.value; return null; },
      },
    });
    await openSettings(m.page);
    const sec = section(m.page, '원격 접속 (모바일에서 통화 조회)');
    const toggle = sec.getByRole('checkbox', { name: '원격 접속 켜기' });
    assert.equal(await toggle.isDisabled(), true);
    const connect = sec.getByRole('button', { name: '계정 연결' });
    assert.equal(await connect.isDisabled(), true);
    await sec.getByText('고급 — 중계 서버 주소').click();
    await sec.getByLabel('중계 서버(WebSocket)').fill(relay.relayUrl);
    await sec.getByLabel('통합계정 이메일').fill('  boss@office.kr ');
    await sec.getByLabel('비밀번호').fill('pw-1');
    await sec.getByLabel('비밀번호').press('Enter');
    await sec.getByText('통합계정 "boss@office.kr" (큐드린상사) 연결됨 — 모바일에서 같은 통합계정으로 로그인하면 이 PC 의 통화를 볼 수 있습니다.').waitFor();
    assert.deepEqual(relay.pairs, [{ url: '/cc/api/pair', type: 'application/json', body: { email: 'boss@office.kr', password: 'pw-1' } }]);
    assert.deepEqual(m.commands('set_setting').map((c) => [c.args.key, c.args.value]),
      [['remote_relay_url', relay.relayUrl], ['remote_agent_key', 'AK-2'], ['remote_enabled', '1']]);
    assert.equal(await toggle.isChecked(), true);
    // The agent restarted with the new key.
    await relay.waitFor(() => relay.messages.includes('{"type":"hello","key":"AK-2"}'), 10000, 'hello with the new key');
    // The password went nowhere else.
    assert.ok(!m.log.some((e) => JSON.stringify(e.args ?? {}).includes('pw-1')));

    // Unpairing asks first, then writes "" and "0" and turns the agent off.
    await sec.getByRole('button', { name: '연결 해제' }).click();
    const dialog = m.page.getByRole('alertdialog');
    await dialog.getByText('원격 연결을 해제할까요? 모바일에서 더 이상 이 PC 의 통화를 볼 수 없습니다.').waitFor();
    await dialog.getByRole('button', { name: '확인' }).click();
    await sec.getByText('연결 해제됨').waitFor();
    assert.deepEqual(m.commands('set_setting').slice(3).map((c) => [c.args.key, c.args.value]),
      [['remote_agent_key', ''], ['remote_enabled', '0']]);
    await sec.getByText('꺼짐').waitFor();
    assert.equal(await toggle.isDisabled(), true);
    await m.page.close();
  });

  test('relay pairing refused: the service error, or the status; no key stored', async () => {
    fresh();
    const m = await openMockedPage(q, browser.context);
    await openSettings(m.page);
    const sec = section(m.page, '원격 접속 (모바일에서 통화 조회)');
    await sec.getByText('고급 — 중계 서버 주소').click();
    await sec.getByLabel('중계 서버(WebSocket)').fill(relay.relayUrl);
    await sec.getByLabel('통합계정 이메일').fill('a@b.kr');
    await sec.getByLabel('비밀번호').fill('wrong');
    for (const [reply, shown] of [
      [{ status: 401, body: { error: '비밀번호가 틀렸습니다' } }, '비밀번호가 틀렸습니다'],
      [{ status: 502, body: '<html>bad gateway</html>' }, '연결 실패 (502)'],
      // A success without a key paired nothing.
      [{ status: 200, body: { email: 'a@b.kr', company: '큐드린상사' } }, '연결 실패 (200)'],
    ]) {
      relay.pairReply = reply;
      await sec.getByRole('button', { name: '계정 연결' }).click();
      await sec.getByText(shown, { exact: true }).waitFor();
    }
    assert.deepEqual([...new Set(m.commands('set_setting').map((c) => c.args.key))], ['remote_relay_url']);
    await m.page.close();
  });

  test('remote processing: pairing writes key then address, fills the engines; the test line', async () => {
    fresh();
    relay.pairReply = { status: 200, body: { agent_key: 'GK-1', company: '큐드린상사' } };
    const m = await openMockedPage(q, browser.context);
    await openSettings(m.page);
    const sec = section(m.page, '원격 처리 서버 (선택)');
    await sec.getByRole('button', { name: '연결', exact: true }).click();
    await sec.getByText('통합계정 이메일과 비밀번호를 입력하세요').waitFor();
    await sec.getByLabel('서버 주소').fill(`${relay.base}/`);
    await sec.getByLabel('이메일').fill('boss@office.kr');
    await sec.getByLabel('비밀번호').fill('pw');
    await sec.getByLabel('비밀번호').press('Enter');
    await sec.getByText('연결됨 — 큐드린상사. 이제 외부에서도 처리됩니다.').waitFor();
    assert.equal(relay.pairs.at(-1).url, '/api/pair');
    assert.deepEqual(m.commands('set_setting').map((c) => [c.args.key, c.args.value]), [
      ['remote_gpu_key', 'GK-1'], ['remote_gpu_url', relay.base],
      ['remote_whisper_url', `${relay.base}/whisper`], ['remote_llama_url', `${relay.base}/llama`],
    ]);
    await sec.getByText('✓ 통합계정으로 연결됨').waitFor();
    await sec.getByText('고급 — 주소 직접 입력 (사내망에서 게이트 없이 직결할 때)').click();
    assert.equal(await sec.getByLabel('자막(whisper)').inputValue(), `${relay.base}/whisper`);
    await sec.getByRole('button', { name: '연결 테스트' }).click();
    await sec.getByText('자막(whisper): 연결됨 · 요약(llama): HTTP 503').waitFor();
    // The test sends no key.
    assert.deepEqual(relay.gets.map((g) => [g.url, g.auth]), [['/whisper/', null], ['/llama/health', null]]);

    // Disconnecting clears only the key; the engine addresses stay.
    await sec.getByRole('button', { name: '연결 해제' }).click();
    await sec.getByText('연결 해제됨 — 인증 키를 지웠습니다').waitFor();
    assert.deepEqual(m.commands('set_setting').slice(4).map((c) => [c.args.key, c.args.value]), [['remote_gpu_key', '']]);
    // Clearing both fields saves them empty: local processing.
    await sec.getByLabel('자막(whisper)').fill('');
    await sec.getByLabel('요약(llama)').fill('   ');
    await sec.getByLabel('자막(whisper)').focus();
    await sec.getByText('저장됨 — 로컬 처리').waitFor();
    await sec.getByRole('button', { name: '연결 테스트' }).click();
    await sec.getByText('자막(whisper): 미설정 · 요약(llama): 미설정').waitFor();
    // Addresses typed without http:// are tried where the engines reach them.
    await sec.getByLabel('자막(whisper)').fill(`${relay.base.replace(/^http:\/\//, '')}/whisper`);
    await sec.getByLabel('요약(llama)').fill(`127.0.0.1:${await freePort()}`);
    await sec.getByRole('button', { name: '연결 테스트' }).click();
    await sec.getByText('자막(whisper): 연결됨 · 요약(llama): 연결 실패').waitFor();
    assert.deepEqual(relay.gets.at(-1).url, '/whisper/');
    await m.page.close();
  });

  test('remote processing refused: the service error or the status, nothing written', async () => {
    fresh();
    const m = await openMockedPage(q, browser.context);
    await openSettings(m.page);
    const sec = section(m.page, '원격 처리 서버 (선택)');
    await sec.getByLabel('서버 주소').fill(relay.base);
    await sec.getByLabel('이메일').fill('a@b.kr');
    await sec.getByLabel('비밀번호').fill('x');
    for (const [reply, shown] of [
      [{ status: 403, body: { error: '승인되지 않은 계정' } }, '승인되지 않은 계정'],
      [{ status: 200, body: { company: 'no key' } }, '연결 실패 (HTTP 200)'],
    ]) {
      relay.pairReply = reply;
      await sec.getByRole('button', { name: '연결', exact: true }).click();
      await sec.getByText(shown, { exact: true }).waitFor();
    }
    await sec.getByLabel('서버 주소').fill(`http://127.0.0.1:${await freePort()}`);
    await sec.getByRole('button', { name: '연결', exact: true }).click();
    await sec.getByText(/^연결 실패: /).waitFor();
    // Without http:// the page would post the password to its own server.
    const posted = relay.pairs.length;
    await sec.getByLabel('서버 주소').fill(`${relay.base.replace(/^http:\/\//, '')}/gpu`);
    await sec.getByRole('button', { name: '연결', exact: true }).click();
    await sec.getByText('연결 실패: 주소는 http:// 또는 https:// 로 시작해야 합니다', { exact: true }).waitFor();
    assert.equal(relay.pairs.length, posted);
    assert.equal(m.commands('set_setting').length, 0);
    await m.page.close();
  });

  test('a key that could not be stored is no pairing: both sections say so and stay unpaired', async () => {
    fresh();
    relay.pairReply = { status: 200, body: { agent_key: 'K-1', email: 'boss@office.kr', company: '큐드린상사' } };
    const NOT_SEALED = '자격 증명 보호 실패: 열쇠 파일을 만들 수 없습니다';
    const m = await openMockedPage(q, browser.context, {
      replies: { set_setting: (a) => (a.key.endsWith('_key') ? { error: NOT_SEALED } : null) },
    });
    await openSettings(m.page);
    const access = section(m.page, '원격 접속 (모바일에서 통화 조회)');
    await access.getByText('고급 — 중계 서버 주소').click();
    await access.getByLabel('중계 서버(WebSocket)').fill(relay.relayUrl);
    await access.getByLabel('통합계정 이메일').fill('boss@office.kr');
    await access.getByLabel('비밀번호').fill('pw-1');
    await access.getByRole('button', { name: '계정 연결' }).click();
    await access.getByText(`연결은 되었지만 인증 키를 저장하지 못했습니다: ${NOT_SEALED}`).waitFor();
    assert.equal(await access.getByRole('checkbox', { name: '원격 접속 켜기' }).isDisabled(), true);
    assert.equal(await access.getByRole('button', { name: '계정 연결' }).count(), 1);

    const processing = section(m.page, '원격 처리 서버 (선택)');
    await processing.getByLabel('서버 주소').fill(relay.base);
    await processing.getByLabel('이메일').fill('boss@office.kr');
    await processing.getByLabel('비밀번호').fill('pw');
    await processing.getByRole('button', { name: '연결', exact: true }).click();
    await processing.getByText(`연결은 되었지만 인증 키를 저장하지 못했습니다: ${NOT_SEALED}`).waitFor();
    assert.equal(await processing.getByText('✓ 통합계정으로 연결됨').count(), 0);
    // Nothing that hangs on the key was written after it.
    assert.deepEqual(m.commands('set_setting').map((c) => c.args.key),
      ['remote_relay_url', 'remote_agent_key', 'remote_gpu_key']);
    await m.page.close();
  });

  test('screenshots of both sections', async () => {
    for (const [name, viewport] of Object.entries(SIZES)) {
      const m = await openMockedPage(q, browser.context, { viewport });
      await openSettings(m.page);
      const sec = section(m.page, '원격 접속 (모바일에서 통화 조회)');
      await sec.getByText('고급 — 중계 서버 주소').click();
      await sec.scrollIntoViewIfNeeded();
      await m.page.screenshot({ path: path.join(SHOTS, `settings-remote-access-${name}.png`) });
      const proc = section(m.page, '원격 처리 서버 (선택)');
      await proc.getByText('고급 — 주소 직접 입력 (사내망에서 게이트 없이 직결할 때)').click();
      await proc.scrollIntoViewIfNeeded();
      await m.page.screenshot({ path: path.join(SHOTS, `settings-remote-processing-${name}.png`) });
      await m.page.close();
    }
  });
});

describe('relay requests answered from the real back end', () => {
  let audioDir;
  before(() => {
    audioDir = mkdtempSync(path.join(tmpdir(), 'qedrin-relay-'));
  });
  after(() => { if (audioDir) rmSync(audioDir, { recursive: true, force: true }); });

  test('search, call, memo and audio', async () => {
    fresh();
    const wav = path.join(audioDir, 'r.wav');
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=f=440:d=2:sample_rate=8000', '-ac', '1', wav]);
    const db = path.join(q.runtimeDir, 'archive.db');
    execFileSync('sqlite3', ['-cmd', '.timeout 5000', db,
      `INSERT INTO calls(file_path,file_name,phone,contact_name,contact_type,called_at,duration_sec,transcript,summary,status)
       VALUES('${wav}','r.wav','01077776666','박영희','contact_name','2026-12-01 10:00:00+09:00',2,'[00:00] 화자1: 수리 접수','수리 접수','done');`]);
    const id = Number(execFileSync('sqlite3', [db, "SELECT id FROM calls WHERE phone='01077776666'"]).toString().trim());
    seedInstalled(q);
    await seedBackend(q, { settings: { remote_enabled: '1', remote_agent_key: 'AK-REAL', remote_relay_url: relay.relayUrl } });
    relay.onHello = (ws) => ws.send(JSON.stringify({ type: 'ready', username: 'x' }));
    const page = await openRealPage(q, browser.context);
    await relay.waitFor(() => relay.messages.length >= 1, 10000, 'hello');
    assert.equal(relay.messages[0], '{"type":"hello","key":"AK-REAL"}');
    const ws = relay.sockets[0].ws;
    const ask = async (msg, count = 1) => {
      const before = relay.messages.length;
      ws.send(JSON.stringify(msg));
      await relay.waitFor(() => relay.messages.length >= before + count, 10000);
      return relay.messages.slice(before, before + count);
    };
    await openSettings(page);
    await section(page, '원격 접속 (모바일에서 통화 조회)').getByText('연결됨 — 모바일에서 조회 가능').waitFor();

    const [found] = await ask({ id: 1, method: 'search', params: { phone: '7777-6666' } });
    const s = JSON.parse(found);
    assert.equal(s.ok, true);
    assert.deepEqual(s.data.map((c) => [c.id, c.contact_name]), [[id, '박영희']]);
    assert.deepEqual(Object.keys(s.data[0]), Object.keys(CALL));

    assert.deepEqual(await ask({ id: 2, method: 'memo', params: { id, memo: '원격 메모' } }), ['{"id":2,"ok":true,"data":true}']);
    const [one] = await ask({ id: 3, method: 'call', params: { id } });
    assert.equal(JSON.parse(one).data.memo, '원격 메모');
    assert.deepEqual(await ask({ id: 4, method: 'call', params: { id: id + 1000 } }), ['{"id":4,"ok":false,"error":"통화가 없습니다"}']);

    const [meta, frame] = await ask({ id: 9, method: 'audio', params: { id } }, 2);
    const bytes = readFileSync(wav);
    assert.equal(meta, JSON.stringify({ id: 9, ok: true, meta: { mime: JSON.parse(meta).meta.mime, size: bytes.length } }));
    assert.match(JSON.parse(meta).meta.mime, /^audio\//);
    assert.ok(Buffer.isBuffer(frame));
    assert.deepEqual([...frame.subarray(0, 4)], [9, 0, 0, 0]);
    assert.equal(frame.length, 4 + bytes.length);
    assert.ok(frame.subarray(4).equals(bytes));
    await page.close();
  });
});
