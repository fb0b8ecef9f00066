// The page in a real browser, loaded from the real binary. Either its socket
// is answered by the test (scripted replies, injected events, a log of the
// commands sent), or it talks to the real back end on a seeded runtime folder.
import { execFileSync, spawnSync } from 'node:child_process';
import assert from 'node:assert/strict';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { BIN, launchBrowser, openPage, startQedrin } from './harness.mjs';

export { launchBrowser };

export const SIZES = { main: { width: 1180, height: 820 }, min: { width: 900, height: 640 } };

// What a fresh back end answers to the frame's own background calls.
const FRAME_DEFAULTS = {
  is_batch_running: false,
  list_agents: [],
  get_setting: null,
  set_setting: null,
  'plugin:event|unlisten': null,
  // A runtime folder with everything in place: the first-run check passes.
  detect_system: { gpus: [], free_disk_mb: 0 },
  runtime_dir: '/home/user/.local/share/Vey/callcenter/runtime',
  runtime_catalogue: { items: [], override_error: null },
  installed_state: (args) => args.items.map(([id]) => [id, true]),
};

// replies: command name -> a value, or a function (args, log) returning a
// value, a promise of one, or { error: text }. initScript runs before the
// page's own script.
export async function openMockedPage(q, context, {
  replies = {}, clock = null, path = '/', viewport = SIZES.main, reducedMotion = 'no-preference', alias = false,
  paused = false, initScript = null, fail = null,
} = {}) {
  const page = await context.newPage();
  if (initScript) await page.addInitScript(initScript);
  // Requests of these addresses fail, as when the program stops meanwhile.
  if (fail) await page.route(fail, (route) => route.abort());
  const target = new URL(path, q.origin);
  // Serves the real page under an address the shell itself never serves.
  if (alias) {
    await page.route((url) => url.pathname === target.pathname, async (route) => {
      await route.fulfill({ response: await route.fetch({ url: q.origin + '/' }) });
    });
  }
  await page.setViewportSize(viewport);
  await page.emulateMedia({ reducedMotion });
  if (clock) await page.clock.install({ time: clock });
  // A paused clock moves only when the test runs it.
  if (clock && paused) await page.clock.pauseAt(clock + 1000);
  const log = [];
  const sockets = [];
  const table = { ...FRAME_DEFAULTS, ...replies };
  let listenId = 0;
  const waiters = [];
  await page.routeWebSocket(/\/ws(\?|$)/, (ws) => {
    sockets.push(ws);
    ws.onMessage(async (text) => {
      const msg = JSON.parse(String(text));
      const entry = { cmd: msg.cmd, args: msg.args, ...(msg.take !== undefined && { take: msg.take }) };
      log.push(entry);
      waiters.splice(0).forEach((w) => w());
      let answer;
      try {
        const r = msg.cmd === 'plugin:event|listen' && !(msg.cmd in replies) ? ++listenId
          : msg.cmd in table ? table[msg.cmd] : { error: `Command ${msg.cmd} not found` };
        answer = typeof r === 'function' ? await r(msg.args, log) : r;
      } catch (e) {
        answer = { error: String(e?.message ?? e) };
      }
      if (answer === undefined) return; // the test answers later (or never)
      const reply = answer && typeof answer === 'object' && 'error' in answer && Object.keys(answer).length === 1
        ? { id: msg.id, ok: false, error: answer.error } : { id: msg.id, ok: true, value: answer };
      ws.send(JSON.stringify(reply));
    });
  });
  await page.goto(target.href);
  return {
    page, log,
    commands: (name) => log.filter((e) => e.cmd === name),
    // Replaces or adds a scripted reply from now on.
    reply(cmd, value) { table[cmd] = value; },
    // Sends an event to every socket of the page.
    emit(event, payload) {
      for (const ws of sockets) ws.send(JSON.stringify({ event, payload }));
    },
    async waitForCommand(name, { count = 1, timeout = 5000 } = {}) {
      const deadline = Date.now() + timeout;
      while (log.filter((e) => e.cmd === name).length < count) {
        if (Date.now() > deadline) throw new Error(`no ${name} (sent: ${log.map((e) => e.cmd).join(', ')})`);
        await new Promise((r) => { waiters.push(r); setTimeout(r, 50); });
      }
      return log.filter((e) => e.cmd === name)[count - 1];
    },
  };
}

// A browser context that holds the session cookie: visit the start address once.
export async function sessionContext(q) {
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  await page.goto(q.startUrl);
  await page.close();
  return browser;
}

// Seeds the running back end through its own commands: settings and agents.
export async function seedBackend(q, { settings = {}, agents = [] } = {}) {
  const sock = openPage(q);
  await sock.opened;
  const ids = [];
  for (const [key, value] of Object.entries(settings)) await expectOk(sock.call('set_setting', { key, value }));
  for (const a of agents) {
    const id = await expectOk(sock.call('add_agent', { name: a.name ?? a }));
    if (a.active === false) await expectOk(sock.call('set_agent_active', { id, active: false }));
    ids.push(id);
  }
  sock.close();
  return { agentIds: ids };
}

// Puts stand-in engines and model files into the real back end's runtime
// folder, so its first-run check finds everything in place.
export function seedInstalled(q) {
  const files = [
    'bin/whisper/whisper-cli', 'bin/whisper/whisper-server', 'bin/llama/llama-server', 'bin/llama/llama-completion',
    'bin/llama/llama-mtmd-cli', 'bin/ffmpeg/ffmpeg', 'bin/ffmpeg/ffprobe', 'tmp/ffmpeg.zip',
    'models/ggml-large-v3-turbo-q5_0.bin', 'models/gemma-4-E4B-it-Q4_K_M.gguf',
  ];
  for (const rel of files) {
    const p = path.join(q.runtimeDir, rel);
    mkdirSync(path.dirname(p), { recursive: true });
    // An installed engine's programs can be run; a file that cannot is no program.
    writeFileSync(p, 'x', { mode: rel.startsWith('bin/') ? 0o755 : 0o644 });
  }
}

async function expectOk(p) {
  const r = await p;
  if (!r.ok) throw new Error(`seeding failed: ${r.error}`);
  return r.value;
}

// The page against the real back end.
export async function openRealPage(q, context, { path = '/', viewport = SIZES.main } = {}) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  await page.goto(new URL(path, q.origin).href);
  await page.locator('[data-connected="1"]').waitFor({ state: 'attached', timeout: 10000 });
  return page;
}

// Files rows straight into the runtime database of a real back end, in one
// transaction, once the back end has opened (and migrated) its store.
// tables: table name -> rows, each any of that table's columns by name.
export async function fileRows(q, tables) {
  const sock = openPage(q);
  await sock.opened;
  await expectOk(sock.call('data_stats'));
  sock.close();
  const text = (v) => (v === null || v === undefined ? 'NULL' : typeof v === 'number' ? String(v) : `'${String(v).replace(/'/g, "''")}'`);
  const rows = Object.entries(tables).flatMap(([table, list]) => list.map((c) => {
    const cols = Object.keys(c);
    return `INSERT INTO ${table}(${cols.join(',')}) VALUES(${cols.map((k) => text(c[k])).join(',')});`;
  }));
  execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(q.runtimeDir, 'archive.db')],
               { input: `BEGIN;\n${rows.join('\n')}\nCOMMIT;\n` });
}

// Files calls: any columns of the calls table by name.
export const fileCalls = (q, calls) => fileRows(q, { calls });

// The stand-in engines (build/standins) where the program looks for the real
// ones, the system's ffmpeg, and the model files the first-run check wants;
// `control`: runtime-relative program path -> what that stand-in is told.
export function placeStandins(runtimeDir, control = {}) {
  const built = path.join(path.dirname(BIN), 'standins');
  const link = (target, rel) => {
    const p = path.join(runtimeDir, rel);
    mkdirSync(path.dirname(p), { recursive: true });
    symlinkSync(target, p);
  };
  for (const name of ['whisper-cli', 'whisper-server']) link(path.join(built, name), `bin/whisper/${name}`);
  for (const name of ['llama-server', 'llama-completion', 'llama-mtmd-cli']) link(path.join(built, name), `bin/llama/${name}`);
  link('/usr/bin/ffmpeg', 'bin/ffmpeg/ffmpeg');
  link('/usr/bin/ffprobe', 'bin/ffmpeg/ffprobe');
  for (const rel of ['tmp/ffmpeg.zip', 'models/ggml-large-v3-turbo-q5_0.bin', 'models/gemma-4-E4B-it-Q4_K_M.gguf']) {
    mkdirSync(path.dirname(path.join(runtimeDir, rel)), { recursive: true });
    writeFileSync(path.join(runtimeDir, rel), 'x');
  }
  for (const [rel, c] of Object.entries(control)) writeFileSync(path.join(runtimeDir, `${rel}.control.json`), JSON.stringify(c));
}

// Starts the program and a browser that holds its session cookie before the
// tests of a file (or of a suite) and ends both after them; `assign` gets
// {q, browser} once they run.
export function withQedrin(assign, { prepare } = {}) {
  let q;
  let browser;
  before(async () => {
    prepare?.();
    q = await startQedrin();
    browser = await sessionContext(q);
    assign({ q, browser });
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });
}

// Searches a number from the top bar and opens the first listed call; the
// call detail once it is shown.
export async function openCallByNumber(page, phone) {
  const box = page.getByRole('searchbox', { name: '통화 검색' });
  await box.fill(phone);
  await box.press('Enter');
  await page.getByRole('table', { name: '통화 목록' }).locator('tbody tr').first().click({ timeout: 10000 });
  const detail = page.getByRole('article', { name: '통화 상세' });
  await detail.waitFor({ timeout: 10000 });
  return detail;
}

// A recording of a tone made by the system's ffmpeg.
export function makeRecording(file, seconds = 6, frequency = 300) {
  const r = spawnSync('ffmpeg', ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
                                 `sine=frequency=${frequency}:duration=${seconds}`, '-ar', '16000', file]);
  assert.equal(r.status, 0, r.stderr?.toString());
}

// One statement on a real back end's archive, its output trimmed.
export const archiveSql = (q, s) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(q.runtimeDir, 'archive.db'), s]).toString().trim();

// Polls a read (of the archive or the page) until `ok` holds for it or `ms`
// have passed; the last read.
export async function settled(read, ok, ms = 5000, every = 100) {
  const deadline = Date.now() + ms;
  let got = await read();
  while (!ok(got) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, every));
    got = await read();
  }
  return got;
}

// Polls a read until it gives the wanted text.
export async function until(read, want, ms = 5000) {
  assert.equal(await settled(read, (got) => got === want, ms), want);
}
