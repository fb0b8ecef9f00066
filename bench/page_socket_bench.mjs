// The page socket of the real program against a minimal `ws` echo server
// doing the same JSON work (read {id, cmd, args}, answer {id, ok, value}),
// both on 127.0.0.1: round trips with 8 KB and 64 KB replies, and the
// throughput of 20 pages sending commands back to back.
//   node bench/page_socket_bench.mjs   (QEDRIN_BIN, default build/qedrin)
import { createRequire } from 'node:module';
import path from 'node:path';
import { startQedrin } from '../tests/e2e/harness.mjs';

const require = createRequire(path.resolve(import.meta.dirname, '../tests/e2e/package.json'));
const { WebSocket, WebSocketServer } = require('ws');

const ROUNDS = Number(process.env.ROUNDS ?? 400);
const SECONDS = Number(process.env.SECONDS ?? 3);

function echoServer() {
  return new Promise((resolve) => {
    const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false });
    wss.on('connection', (ws) => {
      ws.on('message', (data) => {
        const msg = JSON.parse(data.toString());
        ws.send(JSON.stringify({ id: msg.id, ok: true, value: msg.args.text }));
      });
    });
    wss.on('listening', () => resolve(wss));
  });
}

// A client socket that answers calls by id.
function client(url, headers = {}) {
  const ws = new WebSocket(url, { headers, perMessageDeflate: false });
  const waiting = new Map();
  let next = 1;
  ws.on('message', (d) => {
    const msg = JSON.parse(d.toString());
    waiting.get(msg.id)?.(msg);
    waiting.delete(msg.id);
  });
  return {
    opened: new Promise((r, j) => { ws.once('open', r); ws.once('error', j); }),
    call(cmd, args) {
      const id = next++;
      return new Promise((r) => { waiting.set(id, r); ws.send(JSON.stringify({ id, cmd, args })); });
    },
    close: () => ws.close(),
  };
}

const pct = (xs, p) => xs[Math.min(xs.length - 1, Math.floor(xs.length * p))];

async function roundTrips(c, size) {
  const text = 'x'.repeat(size);
  for (let i = 0; i < 20; i++) await c.call('test_echo', { text });
  const times = [];
  for (let i = 0; i < ROUNDS; i++) {
    const t0 = performance.now();
    const r = await c.call('test_echo', { text });
    times.push(performance.now() - t0);
    if (r.value.length !== size) throw new Error('wrong answer');
  }
  times.sort((a, b) => a - b);
  return { median: pct(times, 0.5), p90: pct(times, 0.9) };
}

async function throughput(makeClient, pages) {
  const clients = Array.from({ length: pages }, makeClient);
  await Promise.all(clients.map((c) => c.opened));
  let done = 0;
  const until = performance.now() + SECONDS * 1000;
  await Promise.all(clients.map(async (c) => {
    while (performance.now() < until) {
      await c.call('test_echo', { text: 'x'.repeat(200) });
      done++;
    }
  }));
  clients.forEach((c) => c.close());
  return done / SECONDS;
}

const q = await startQedrin();
const wss = await echoServer();
try {
  const ours = () => client(`ws://${q.host}/ws?label=main&token=${q.token}`, { Cookie: q.cookie, Origin: q.origin });
  const echo = () => client(`ws://127.0.0.1:${wss.address().port}/`);
  const rows = [];
  for (const size of [8 * 1024, 64 * 1024]) {
    const a = ours();
    const b = echo();
    await Promise.all([a.opened, b.opened]);
    const mine = await roundTrips(a, size);
    const ref = await roundTrips(b, size);
    a.close();
    b.close();
    rows.push([`round trip, ${size / 1024} KB reply (ms)`, mine.median, ref.median, mine.p90, ref.p90]);
  }
  const mineRate = await throughput(ours, 20);
  const refRate = await throughput(echo, 20);
  console.log('| measure | qedrin median | echo median | ratio | qedrin p90 | echo p90 |');
  console.log('|---|---:|---:|---:|---:|---:|');
  for (const [name, m, r, mp, rp] of rows)
    console.log(`| ${name} | ${m.toFixed(3)} | ${r.toFixed(3)} | ${(m / r).toFixed(2)}× | ${mp.toFixed(3)} | ${rp.toFixed(3)} |`);
  console.log(`| 20 pages, commands per second | ${mineRate.toFixed(0)} | ${refRate.toFixed(0)} | ${(mineRate / refRate).toFixed(2)}× | | |`);
} finally {
  wss.close();
  await q.stop();
}
