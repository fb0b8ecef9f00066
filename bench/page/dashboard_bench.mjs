// Start to dashboard, in a real browser against the real program on a
// generated runtime folder of 100,000 calls and 20,000 customers: from
// starting the program to the dashboard's figures drawn, split into the
// program's start, the frame's first-run check and the dashboard's own reads,
// beside the bare round trips of the same commands over a plain socket in the
// same run, and the slowest of them asked alone by the page. Usage: node bench/page/dashboard_bench.mjs [build dir] [rounds]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';

const root = path.resolve(import.meta.dirname, '../..');
const build = path.resolve(root, process.argv[2] ?? 'build');
const rounds = Number(process.argv[3] ?? 7);
process.env.QEDRIN_BIN ??= path.join(build, 'qedrin');
const { openPage, startQedrin } = await import(path.join(root, 'tests/e2e/harness.mjs'));
const { seedInstalled } = await import(path.join(root, 'tests/e2e/page_harness.mjs'));
const { median, PAGE_MARKS, pin_cpus, write_report } = await import('./marks.mjs');
const { launch_plain } = await import('./plain_browser.mjs');
pin_cpus();

// The folder is made once and kept between runs (it takes a while).
const runtimeDir = process.env.QEDRIN_DASHBOARD_BENCH_DIR ?? path.join(tmpdir(), 'qedrin-dashboard-bench');
// QEDRIN_DASHBOARD_BENCH_EMPTY=1: the folder is left without an archive, as on a
// first start (the reference of `make bench-page`).
if (!process.env.QEDRIN_DASHBOARD_BENCH_EMPTY && !existsSync(path.join(runtimeDir, 'archive.db'))) {
  mkdirSync(runtimeDir, { recursive: true });
  execFileSync(path.join(build, 'bench/make_bench_runtime'), [runtimeDir, '100000', '20000'], { stdio: 'inherit' });
}
seedInstalled({ runtimeDir });

// The dashboard's reads; the bare ones repeat the arguments (and the items
// taken) the page sent.
const DASHBOARD = ['data_stats', 'list_callbacks', 'search_calls', 'ingest_state', 'scoring_progress', 'metrics_overview',
                   'keyword_alerts'];

// Drawn: every tile has its number, no panel says it is loading and the
// latest calls are listed; noted in the page the moment it first holds. On an
// empty archive the latest calls' panel says there are none, as it does while
// loading, so there every read must also have been answered; an answer that
// changes nothing on screen is caught by the next frame.
const empty = !!process.env.QEDRIN_DASHBOARD_BENCH_EMPTY;
const DRAWN = `
  const check = () => {
    if (window.__drawnAt) return true;
    const dash = document.querySelector('.dash');
    if (!dash) return false;
    const tiles = [...dash.querySelectorAll('.kpi-num')];
    const reads = window.__bench.commands.filter((c) => ${JSON.stringify(DASHBOARD)}.includes(c.cmd));
    const latest = ${empty}
      ? reads.length === ${DASHBOARD.length} && reads.every((c) => c.answered !== undefined)
      : !!dash.querySelector('section[aria-label="최근 통화"] .dash-list');
    const done = tiles.length > 0 && tiles.every((t) => t.textContent !== '—')
      && ![...dash.querySelectorAll('.dash-empty')].some((p) => p.textContent === '불러오는 중…')
      && latest;
    if (done) window.__drawnAt = performance.now();
    return done;
  };
  new MutationObserver((_, mo) => { if (check()) mo.disconnect(); })
    .observe(document, { childList: true, subtree: true, characterData: true });
  if (${empty}) { const frame = () => { if (!check()) requestAnimationFrame(frame); }; requestAnimationFrame(frame); }`;

// Without Playwright: it copies every WebSocket frame to its driver (plain_browser.mjs).
const browser = await launch_plain();

// Holds the dashboard's other reads back until `alone` is answered, so that
// it travels by itself at the moment the page asks it: the page's own start
// (compiling and evaluating the frame, its first render) in both.
const holdOthers = (alone) => `
  const Marked = window.WebSocket;
  const held = ${JSON.stringify(DASHBOARD.filter((n) => n !== alone))};
  window.WebSocket = class extends Marked {
    constructor(...args) {
      super(...args);
      this.waiting = [];
      this.aloneId = undefined;
      this.addEventListener('message', (e) => {
        if (this.aloneId === undefined || !e.data.startsWith('{"id":' + this.aloneId + ',')) return;
        this.aloneId = null;
        for (const d of this.waiting.splice(0)) super.send(d);
      });
    }
    send(data) {
      const m = JSON.parse(data);
      if (m.cmd === ${JSON.stringify(alone)}) this.aloneId = m.id;
      if (this.aloneId !== null && held.includes(m.cmd)) this.waiting.push(data);
      else super.send(data);
    }
  };`;

// One page round: a fresh program, a fresh browser context, the dashboard;
// with `alone`, that read goes out by itself (holdOthers).
async function pageRound(alone) {
  const t0 = Date.now();
  const q = await startQedrin({ runtimeDir });
  const started = Date.now() - t0;
  try {
    const page = await browser.newPage({ width: 1180, height: 820 });
    await page.addInitScript(PAGE_MARKS);
    if (alone) await page.addInitScript(holdOthers(alone));
    await page.addInitScript(DRAWN);
    await page.goto(q.startUrl);
    await page.waitForFunction('window.__drawnAt', { timeout: 60000 });
    const atDrawn = await page.evaluate(() => window.__drawnAt);
    const sent = await page.evaluate(() => window.__bench.commands);
    await page.close();
    const first = (name) => sent.find((c) => c.cmd === name);
    const missing = DASHBOARD.filter((n) => !first(n));
    if (missing.length) throw new Error('the dashboard did not send ' + missing.join(', '));
    const reads = DASHBOARD.map((n) => first(n));
    const mainAt = Math.min(...reads.map((c) => c.sent));
    return {
      started, drawn: atDrawn, total: started + atDrawn,
      detect: first('detect_system')?.sent ?? NaN,
      main: mainAt,
      reads: Math.max(...reads.map((c) => c.answered)) - mainAt,
      page: Object.fromEntries(reads.map((c) => [c.cmd, c.answered - c.sent])),
      args: Object.fromEntries(reads.map((c) => [c.cmd, { args: c.args, take: c.take }])),
      order: [...reads].sort((a, b) => a.sent - b.sent || a.id - b.id).map((c) => c.cmd),
    };
  } finally {
    await q.stop();
  }
}

// One bare round: a fresh program, one plain socket, the seven reads sent at
// once as the screen sends them, in its order (each timed to its own answer),
// then each again alone, with the program warmed by them.
async function bareRound(readArgs, order) {
  const q = await startQedrin({ runtimeDir });
  try {
    const sock = openPage(q);
    await sock.opened;
    const together = {};
    const s = process.hrtime.bigint();
    await Promise.all(order.map((cmd) => sock.call(cmd, readArgs[cmd].args, readArgs[cmd].take).then((reply) => {
      if (!reply.ok) throw new Error(`${cmd}: ${reply.error}`);
      together[cmd] = Number(process.hrtime.bigint() - s) / 1e6;
    })));
    const all = Number(process.hrtime.bigint() - s) / 1e6;
    const alone = {};
    for (const cmd of DASHBOARD) {
      const t = process.hrtime.bigint();
      await sock.call(cmd, readArgs[cmd].args, readArgs[cmd].take);
      alone[cmd] = Number(process.hrtime.bigint() - t) / 1e6;
    }
    sock.close();
    return { together, all, alone };
  } finally {
    await q.stop();
  }
}

// Each read alone as the first work of a fresh program, as the seven at once
// are: the reference that differs from the burst only in the reads beside it.
async function firstAlone(readArgs) {
  const first = {};
  for (const cmd of DASHBOARD) {
    const q = await startQedrin({ runtimeDir });
    try {
      const sock = openPage(q);
      await sock.opened;
      const t = process.hrtime.bigint();
      const reply = await sock.call(cmd, readArgs[cmd].args, readArgs[cmd].take);
      if (!reply.ok) throw new Error(`${cmd}: ${reply.error}`);
      first[cmd] = Number(process.hrtime.bigint() - t) / 1e6;
      sock.close();
    } finally {
      await q.stop();
    }
  }
  return first;
}

const warm = await pageRound();  // warms the disk cache and the browser, and names the reads' arguments
const samples = [];
const bare = [];
for (let i = 0; i < rounds; i++) {
  if (i % 2) bare.push({ ...(await bareRound(warm.args, warm.order)), first: await firstAlone(warm.args) });
  samples.push(await pageRound());
  if (!(i % 2)) bare.push({ ...(await bareRound(warm.args, warm.order)), first: await firstAlone(warm.args) });
}
// The slowest read alone as the page sees it, at the page's start.
const slowest = DASHBOARD.map((n) => [n, median(bare.map((r) => r.first[n]))]).sort((a, b) => b[1] - a[1])[0][0];
const aloneInPage = [];
for (let i = 0; i < rounds; i++) aloneInPage.push((await pageRound(slowest)).page[slowest]);
await browser.close();

const m = (f) => median(samples.map(f)).toFixed(1).padStart(8);
console.log(`\ndashboard benchmark: ${empty ? 'an empty archive' : '100,000 calls, 20,000 customers'}; medians of ${rounds} rounds (fresh program and browser context each); load average ${loadavg()[0].toFixed(1)}`);
console.log(`program start → start address printed        ${m((s) => s.started)} ms`);
console.log(`navigation → first-run check sent            ${m((s) => s.detect)} ms`);
console.log(`navigation → dashboard's first read sent     ${m((s) => s.main)} ms`);
console.log(`first read sent → last read answered         ${m((s) => s.reads)} ms`);
console.log(`navigation → figures drawn                   ${m((s) => s.drawn)} ms`);
console.log(`program start → figures drawn (no harness)   ${m((s) => s.total)} ms`);
const b = (f) => median(bare.map(f)).toFixed(1).padStart(8);
console.log('read                    in the page   bare, all at once   bare, alone after them   bare, alone first (fresh program each)');
for (const n of DASHBOARD) console.log(`${n.padEnd(22)} ${m((s) => s.page[n])} ms ${b((r) => r.together[n])} ms        ${b((r) => r.alone[n])} ms             ${b((r) => r.first[n])} ms`);
console.log(`all seven, bare, at once              ${b((r) => r.all)} ms`);
console.log(`${slowest} alone in the page (the other six held back)  ${median(aloneInPage).toFixed(1)} ms`);
const med = (xs, f) => median(xs.map(f));
write_report({
  drawn: med(samples, (s) => s.drawn),
  reads: med(samples, (s) => s.reads),
  page: Object.fromEntries(DASHBOARD.map((n) => [n, med(samples, (s) => s.page[n])])),
  together: Object.fromEntries(DASHBOARD.map((n) => [n, med(bare, (r) => r.together[n])])),
  alone: Object.fromEntries(DASHBOARD.map((n) => [n, med(bare, (r) => r.alone[n])])),
  first: Object.fromEntries(DASHBOARD.map((n) => [n, med(bare, (r) => r.first[n])])),
  all: med(bare, (r) => r.all),
  slowest, aloneInPage: median(aloneInPage),
});
