// Runs the real binary in headless mode with a temporary runtime folder and a
// free port, and gives tests a page socket, raw HTTP and a real browser.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { chromium } from 'playwright-core';

const BIN = process.env.QEDRIN_BIN ?? path.resolve(import.meta.dirname, '../../build/qedrin');
// Port 9 (discard) has no listener here: the check fails at once.
const NO_UPDATES = 'http://127.0.0.1:9/callcenter-update.json';

// `args`, `env`, `runtimeDir` and `bin` are for tests of the start-up itself;
// `wrap`: a program and its arguments that run the binary (a tracer);
// `group`: the binary leads its own process group, and stop() waits until
// every process of it is gone (the web engine's processes outlive the window).
export async function startQedrin({ args = ['--headless', '--port', '0'], env = {}, runtimeDir: dir, bin = BIN, wrap = [], group = false } = {}) {
  const runtimeDir = dir ?? mkdtempSync(path.join(tmpdir(), 'qedrin-e2e-'));
  const command = [...wrap, bin, ...args];
  const proc = spawn(command[0], command.slice(1), {
    // The page checks for updates at start and on focus: against a loopback
    // port that refuses, never the built-in address.
    env: {
      ...process.env, VEY_CC_RUNTIME_DIR: runtimeDir, QEDRIN_TEST_COMMANDS: '1', TZ: 'Asia/Seoul',
      QEDRIN_UPDATE_ENDPOINT: NO_UPDATES, ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: group,
  });
  const killGroup = () => { try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* already gone */ } };
  if (group) process.once('exit', killGroup);
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const startUrl = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('no start address printed: ' + stderr)), 15000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/start\?code=[0-9a-f]+/);
      if (m) { clearTimeout(timer); resolve(m[0]); }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`exited with ${code}: ${stderr}`)); });
  });
  const u = new URL(startUrl);
  const port = Number(u.port);
  // The printed address, redeemed as a browser would: cookie and token.
  const session = await redeemStartUrl(startUrl).catch(async (e) => { proc.kill('SIGKILL'); throw e; });
  return {
    proc, port, runtimeDir, pid: proc.pid,
    host: `127.0.0.1:${port}`,
    origin: `http://127.0.0.1:${port}`,
    cookie: session.cookie,
    token: session.token,
    // Each read is a fresh start address: it works once, for two minutes.
    get startUrl() { return mintStartUrlSync(this); },
    stderr: () => stderr,
    async stop() {
      if (proc.exitCode === null) {
        const done = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        await done;
      }
      if (group) {
        await groupGone(proc.pid, 5000).catch(async () => { killGroup(); await groupGone(proc.pid, 5000); });
        process.removeListener('exit', killGroup);
      }
      if (!dir) rmSync(runtimeDir, { recursive: true, force: true });
    },
  };
}

async function groupGone(pgid, timeoutMs) {
  for (const end = Date.now() + timeoutMs; ;) {
    try { process.kill(-pgid, 0); } catch (e) { if (e.code === 'ESRCH') return; throw e; }
    if (Date.now() > end) throw new Error(`process group ${pgid} still running`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The binary with its own window on display `x`, in a fresh home; stop()
// returns once all its processes are gone, then removes the home.
export async function startNativeQedrin(x, { runtimeDir } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), 'qedrin-home-'));
  const q = await startQedrin({
    args: ['--port', '0'], runtimeDir, group: true,
    env: { ...x.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache') },
  }).catch((e) => { rmSync(home, { recursive: true, force: true }); throw e; });
  const stop = q.stop;
  q.home = home;
  q.stop = async () => { await stop(); rmSync(home, { recursive: true, force: true }); };
  return q;
}

// A page socket with the cookie and the session token, as a browser page
// would open it.
export function openPage(q, { label = 'main', headers = {}, token = q.token } = {}) {
  const ws = new WebSocket(`ws://${q.host}/ws?label=${label}&token=${token}`, {
    headers: { Cookie: q.cookie, Origin: q.origin, ...headers },
  });
  let nextId = 1;
  const waiting = new Map();
  const events = [];
  const eventWaiters = [];
  ws.on('message', (data, isBinary) => {
    if (isBinary) return;
    const msg = JSON.parse(data.toString());
    if (msg.event) {
      events.push(msg);
      eventWaiters.splice(0).forEach((r) => r());
      return;
    }
    waiting.get(msg.id)?.(msg);
    waiting.delete(msg.id);
  });
  const opened = new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('unexpected-response', (_req, res) => reject(new Error(`handshake refused: ${res.statusCode}`)));
    ws.once('error', reject);
  });
  return {
    ws, opened, events,
    // `take`: as the page sends it, the items of an array answer it uses.
    call(cmd, args = {}, take = undefined) {
      const id = nextId++;
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        ws.send(JSON.stringify({ id, cmd, args, take }));
      });
    },
    async nextEvent(ms = 5000) {
      const deadline = Date.now() + ms;
      while (events.length === 0) {
        if (Date.now() > deadline) throw new Error('no event');
        await new Promise((r) => { eventWaiters.push(r); setTimeout(r, 50); });
      }
      return events.shift();
    },
    close() { ws.close(); },
  };
}

// A request with the cookie; the session token is added to the address
// unless it names one itself.
export function request(q, target, headers = {}, method = 'GET') {
  if (q.token && !/[?&]token=/.test(target)) target += (target.includes('?') ? '&' : '?') + 'token=' + q.token;
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: q.port, path: target, method,
                               headers: { Host: q.host, Cookie: q.cookie, ...headers } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

// A staff phone's request: raw HTTP to the receiver on the loopback.
export function phoneRequest(port, method, target, body = '', headers = {}) {
  return new Promise((resolve, reject) => {
    const data = Buffer.from(body);
    const req = http.request({ host: '127.0.0.1', port, method, path: target,
                               headers: { 'Content-Length': data.length, ...headers } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    req.end(data);
  });
}

export async function launchBrowser() {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const userDataDir = mkdtempSync(path.join(tmpdir(), 'qedrin-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true, args, locale: 'ko-KR', timezoneId: 'Asia/Seoul',
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Follows a start address once, without a browser: the session cookie and
// the token from the landing address's fragment.
export function redeemStartUrl(startUrl, headers = {}) {
  const u = new URL(startUrl);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: Number(u.port), path: u.pathname + u.search,
                               headers: { Host: u.host, ...headers } }, (res) => {
      res.resume();
      const cookie = (res.headers['set-cookie'] ?? [])[0]?.split(';')[0];
      const token = /#token=([0-9a-f]+)$/.exec(res.headers.location ?? '')?.[1];
      if (res.statusCode !== 303 || !cookie || !token) reject(new Error(`start refused: ${res.statusCode}`));
      else resolve({ cookie, token, status: res.statusCode });
    });
    req.on('error', reject);
    req.end();
  });
}

// A fresh start address from the running program (a test-only command),
// synchronously, so `q.startUrl` stays a plain property read.
const WS_MODULE = import.meta.resolve('ws');
export function mintStartUrlSync(q) {
  const script = `
    const { default: WebSocket } = await import(${JSON.stringify(WS_MODULE)});
    const ws = new WebSocket(${JSON.stringify(`ws://${q.host}/ws?label=main&token=${q.token}`)},
                             { headers: { Cookie: ${JSON.stringify(q.cookie)}, Origin: ${JSON.stringify(q.origin)} } });
    ws.on('open', () => ws.send(JSON.stringify({ id: 1, cmd: 'test_start_url', args: {} })));
    ws.on('message', (d) => { process.stdout.write(JSON.parse(d.toString()).value); process.exit(0); });
    ws.on('error', (e) => { console.error(e.message); process.exit(1); });
  `;
  return execFileSync(process.execPath, ['--input-type=module', '-e', script], { timeout: 10000 }).toString();
}

export { BIN };

// A port that was free a moment ago (for starts that must keep their port).
export function freePort() {
  return new Promise((resolve) => {
    const srv = http.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Runs the binary to its end: {code, stdout, stderr, ms}.
export function runQedrin(args, env = {}, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    const t0 = Date.now();
    const proc = spawn(BIN, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    proc.stdout.on('data', (d) => { stdout += d; });
    proc.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { proc.kill('SIGKILL'); reject(new Error(`still running: ${stdout}${stderr}`)); }, timeoutMs);
    proc.on('exit', (code) => { clearTimeout(timer); resolve({ code, stdout, stderr, ms: Date.now() - t0 }); });
  });
}
