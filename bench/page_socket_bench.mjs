// The page socket of the real program against a minimal `ws` echo server
// doing the same JSON work (read {id, cmd, args}, answer {id, ok, value}),
// both on 127.0.0.1: round trips with 8 KB and 64 KB replies, and the
// throughput of 20 pages sending commands back to back.
//
// Both servers run in their own process pinned to the same cores
// (SERVER_CPUS); this client is pinned to others (CLIENT_CPUS). Rounds
// alternate which server goes first, after one uncounted round of each; each
// figure is the median over rounds, with every round's ratio and the load
// average beside it.
//   node bench/page_socket_bench.mjs   (QEDRIN_BIN, default build/qedrin;
//   ROUNDS_EACH round trips per size, SECONDS per throughput run, ROUNDS)
import { execFileSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startQedrin } from '../tests/e2e/harness.mjs';

const require = createRequire(path.resolve(import.meta.dirname, '../tests/e2e/package.json'));
const { WebSocket, WebSocketServer } = require('ws');

const TRIPS = Number(process.env.ROUNDS_EACH ?? 400);
const SECONDS = Number(process.env.SECONDS ?? 3);
const ROUNDS = Number(process.env.ROUNDS ?? 5);
const SERVER_CPUS = process.env.SERVER_CPUS ?? '2-4';
const CLIENT_CPUS = process.env.CLIENT_CPUS ?? '5-7';
const PAGES = 20;

function startEcho() {
  const proc = spawn('taskset', ['-c', SERVER_CPUS, process.execPath, fileURLToPath(import.meta.url), '--echo'],
                     { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/port (\d+)/);
      if (m) resolve({ port: Number(m[1]), stop: () => proc.kill('SIGTERM') });
    });
    proc.on('exit', (code) => reject(new Error(`echo server exited with ${code}`)));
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

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function roundTrips(makeClient, size) {
  const c = makeClient();
  await c.opened;
  const text = 'x'.repeat(size);
  for (let i = 0; i < 20; i++) await c.call('test_echo', { text });
  const times = [];
  for (let i = 0; i < TRIPS; i++) {
    const t0 = performance.now();
    const r = await c.call('test_echo', { text });
    times.push(performance.now() - t0);
    if (r.value.length !== size) throw new Error('wrong answer');
  }
  c.close();
  return median(times);
}

async function throughput(makeClient) {
  const clients = Array.from({ length: PAGES }, makeClient);
  await Promise.all(clients.map((c) => c.opened));
  let done = 0;
  const until = performance.now() + SECONDS * 1000;
  await Promise.all(clients.map(async (c) => {
    while (performance.now() < until) {
      const r = await c.call('test_echo', { text: 'x'.repeat(200) });
      if (r.value.length !== 200) throw new Error('wrong answer');
      done++;
    }
  }));
  clients.forEach((c) => c.close());
  return done / SECONDS;
}

async function measure(makeClient) {
  return {
    kb8: await roundTrips(makeClient, 8 * 1024),
    kb64: await roundTrips(makeClient, 64 * 1024),
    pages: await throughput(makeClient),
  };
}

async function main() {
  execFileSync('taskset', ['-p', '-c', CLIENT_CPUS, String(process.pid)], { stdio: 'ignore' });
  const q = await startQedrin({ wrap: ['taskset', '-c', SERVER_CPUS] });
  const echo = await startEcho();
  const loadBefore = os.loadavg()[0];
  try {
    const ours = () => client(`ws://${q.host}/ws?label=main&token=${q.token}`, { Cookie: q.cookie, Origin: q.origin });
    const theirs = () => client(`ws://127.0.0.1:${echo.port}/`);
    // One round of each, not counted: first connections, caches, the JIT.
    await measure(ours);
    await measure(theirs);
    const rounds = [];
    for (let r = 0; r < ROUNDS; r++) {
      // Alternate which goes first, so a drift in the machine's load falls on both.
      const mine = r % 2 === 0 ? await measure(ours) : null;
      const ref = await measure(theirs);
      rounds.push({ mine: mine ?? await measure(ours), ref });
    }
    const loadAfter = os.loadavg()[0];
    const rows = [
      ['8 KB reply, median ms', 'kb8', (m, e) => m / e, '≤ 1.5×'],
      ['64 KB reply, median ms', 'kb64', (m, e) => m / e, '≤ 1.5×'],
      [`${PAGES} pages, commands/s`, 'pages', (m, e) => m / e, '≥ 0.8×'],
    ];
    console.log(`servers on cores ${SERVER_CPUS}, client on ${CLIENT_CPUS}; ${ROUNDS} rounds; ` +
                `load average ${loadBefore.toFixed(1)} → ${loadAfter.toFixed(1)} of ${os.cpus().length} cores`);
    console.log('| measure | qedrin | echo server | ratio (median) | ratio per round | goal |');
    console.log('|---|---:|---:|---:|---|---:|');
    const digits = (k) => (k === 'pages' ? 0 : 3);
    for (const [name, k, ratio, goal] of rows) {
      const m = median(rounds.map((x) => x.mine[k]));
      const e = median(rounds.map((x) => x.ref[k]));
      const per = rounds.map((x) => ratio(x.mine[k], x.ref[k]).toFixed(2)).join(' / ');
      console.log(`| ${name} | ${m.toFixed(digits(k))} | ${e.toFixed(digits(k))} | ` +
                  `${median(rounds.map((x) => ratio(x.mine[k], x.ref[k]))).toFixed(2)}× | ${per} | ${goal} |`);
    }
  } finally {
    echo.stop();
    await q.stop();
  }
}

// The echo server, run as its own process: `node page_socket_bench.mjs --echo`.
if (process.argv[2] === '--echo') {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false });
  wss.on('connection', (ws) => {
    ws.on('message', (data) => {
      const msg = JSON.parse(data.toString());
      ws.send(JSON.stringify({ id: msg.id, ok: true, value: msg.args.text }));
    });
  });
  wss.on('listening', () => console.log(`port ${wss.address().port}`));
  process.on('SIGTERM', () => process.exit(0));
} else {
  await main();
}
