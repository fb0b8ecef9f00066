// Runs the real binary in headless mode with a temporary runtime folder and a
// free port, and gives tests a page socket, raw HTTP and a real browser.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { chromium } from 'playwright-core';

const BIN = process.env.QEDRIN_BIN ?? path.resolve(import.meta.dirname, '../../build/qedrin');

// `runtimeDir`: an existing runtime folder to run on (kept at stop), for benchmarks.
export async function startQedrin({ runtimeDir: given } = {}) {
  const runtimeDir = given ?? mkdtempSync(path.join(tmpdir(), 'qedrin-e2e-'));
  const proc = spawn(BIN, ['--headless', '--port', '0'], {
    env: { ...process.env, VEY_CC_RUNTIME_DIR: runtimeDir, QEDRIN_TEST_COMMANDS: '1', TZ: 'Asia/Seoul' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const startUrl = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('no start address printed: ' + stderr)), 15000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/start\?secret=[0-9a-f]+/);
      if (m) { clearTimeout(timer); resolve(m[0]); }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`exited with ${code}: ${stderr}`)); });
  });
  const u = new URL(startUrl);
  const port = Number(u.port);
  const secret = u.searchParams.get('secret');
  return {
    startUrl, port, runtimeDir, pid: proc.pid,
    host: `127.0.0.1:${port}`,
    origin: `http://127.0.0.1:${port}`,
    cookie: `qedrin_session_${port}=${secret}`,
    stderr: () => stderr,
    async stop() {
      if (proc.exitCode === null) {
        const done = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        await done;
      }
      if (!given) rmSync(runtimeDir, { recursive: true, force: true });
    },
  };
}

// A page socket with the cookie, as a browser page would open it.
export function openPage(q, { label = 'main', headers = {} } = {}) {
  const ws = new WebSocket(`ws://${q.host}/ws?label=${label}`, {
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
    call(cmd, args = {}) {
      const id = nextId++;
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        ws.send(JSON.stringify({ id, cmd, args }));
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

export function request(q, target, headers = {}, method = 'GET') {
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
