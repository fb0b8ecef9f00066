// Browse screen benchmark, in a real browser against the real back end with
// 520 calls filed: the time from Enter in the top bar's search box to the
// store's 500 rows listed with those in view drawn (split into the answer's
// arrival and the page's own work after it), the longest task that blocked the page
// meanwhile, and the time of a filter change, of opening a row (the compact
// list beside the call detail) and of stepping to the next call.
// Usage: node bench/page/browse_bench.mjs [build dir] [runs]
import { rmSync } from 'node:fs';
import path from 'node:path';
import { loadavg } from 'node:os';

const root = path.resolve(import.meta.dirname, '../..');
const build = path.resolve(root, process.argv[2] ?? 'build');
const runs = Number(process.argv[3] ?? 15);
process.env.QEDRIN_BIN ??= path.join(build, 'qedrin');
const { openPage, startQedrin } = await import(path.join(root, 'tests/e2e/harness.mjs'));
const { fileCalls, seedInstalled } = await import(path.join(root, 'tests/e2e/page_harness.mjs'));
const { launch_plain } = await import('./plain_browser.mjs');
const { archiveCalls } = await import(path.join(root, 'tests/e2e/browse_common.mjs'));
const { copied_runtime, median: medianOf, write_report } = await import('./marks.mjs');

// On a copy of a generated archive when one is named (it holds far more than
// 500 calls), else on 520 calls filed here.
const runtimeDir = copied_runtime('qedrin-browse-bench-');
const q = await startQedrin(runtimeDir ? { runtimeDir } : {});
seedInstalled(q);
if (!runtimeDir) await fileCalls(q, archiveCalls(520));
// Without Playwright: it copies every WebSocket frame to its driver (plain_browser.mjs).
const browser = await launch_plain();
const page = await browser.newPage({ width: 1180, height: 820 });

// Arrival of the big answer and the page's long tasks, seen from the page.
await page.addInitScript(`(${() => {
  window.__bench = { answerAt: 0, longest: 0, tasks: [], sent: {} };
  const Socket = window.WebSocket;
  window.WebSocket = class extends Socket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        if (typeof e.data === 'string' && e.data.length > 100000) window.__bench.answerAt = performance.now();
      });
    }
    send(data) {
      try {
        const m = JSON.parse(data);
        window.__bench.sent[m.cmd] = m.args;
      } catch { /* not a command */ }
      super.send(data);
    }
  };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__bench.tasks.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
}})()`);
await page.goto(q.startUrl);
await page.waitForFunction(`document.querySelector('[data-connected="1"]') && document.querySelector('nav[aria-label="메뉴"] button[data-tab="dashboard"]')`);

// Runs `act` in the page and resolves when `done()` holds after a DOM change,
// then once more after the next frame has been drawn.
const timed = (act, done) => page.evaluate(([actSrc, doneSrc]) => new Promise((resolve) => {
  const act = new Function(actSrc);
  const done = new Function(`return (${doneSrc})`);
  const t0 = performance.now();
  window.__bench.answerAt = 0;
  const finish = () => {
    const shown = performance.now();
    requestAnimationFrame(() => setTimeout(() => {
      const longest = Math.max(0, ...window.__bench.tasks.filter(([s]) => s >= t0).map(([, d]) => d));
      resolve({ shown: shown - t0, painted: performance.now() - t0, answer: window.__bench.answerAt ? window.__bench.answerAt - t0 : null, longest });
    }, 0));
  };
  const obs = new MutationObserver(() => { if (done()) { obs.disconnect(); finish(); } });
  obs.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
  act();
}), [act, done]);

const ROWS = "document.querySelectorAll('table[aria-label=\"통화 목록\"] tbody tr:not(.bt-gap)').length";
// The list of 500: its count shown and its rows in view drawn (a long list
// draws only the rows near its view).
const LISTED = `document.querySelector('.browse-count')?.textContent === '500건' && ${ROWS} > 0`;
const ENTER = `const box = document.querySelector('input[aria-label="통화 검색"]');
  box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));`;
const toDashboard = async () => {
  await page.evaluate(() => document.querySelector('nav[aria-label="메뉴"] button[data-tab="dashboard"]').click());
  await page.waitForFunction(`${ROWS} === 0`);
};
const setSelect = (label, value) => `const s = document.querySelector('select[aria-label="${label}"]');
  const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
  set.call(s, '${value}'); s.dispatchEvent(new Event('change', { bubbles: true }));`;

const samples = { open: [], filter: [], unfilter: [], select: [], step: [] };
for (let i = 0; i <= runs; i++) {
  await toDashboard();
  const open = await timed(ENTER, LISTED);
  const filter = await timed(setSelect('요일', '일'), `document.querySelector('.browse-count').textContent !== '500건'`);
  const unfilter = await timed(setSelect('요일', ''), `document.querySelector('.browse-count').textContent === '500건'`);
  const select = await timed("document.querySelector('table[aria-label=\"통화 목록\"] tbody tr').click()",
    "document.querySelector('article[aria-label=\"통화 상세\"]') !== null");
  const before = await page.evaluate(() => document.querySelector('.detail-title').textContent);
  const step = await timed("document.querySelector('button[aria-label=\"이전 통화\"]').click()",
    `document.querySelector('.detail-title')?.textContent !== ${JSON.stringify(before)}`);
  if (i === 0) continue;  // warm-up
  Object.entries({ open, filter, unfilter, select, step }).forEach(([k, v]) => samples[k].push(v));
}
const listArgs = await page.evaluate(() => window.__bench.sent.search_calls_advanced);
await browser.close();

// The same read bare: its round trip over a plain socket.
const sock = openPage(q);
await sock.opened;
const bare = [];
for (let i = 0; i < 7; i++) {
  const t0 = process.hrtime.bigint();
  const reply = await sock.call('search_calls_advanced', listArgs);
  if (!reply.ok) throw new Error(reply.error);
  bare.push(Number(process.hrtime.bigint() - t0) / 1e6);
}
sock.close();
await q.stop();
if (runtimeDir) rmSync(runtimeDir, { recursive: true, force: true });

const median = (xs) => {
  const s = xs.filter((x) => x !== null).sort((a, b) => a - b);
  if (s.length === 0) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (n) => (Number.isNaN(n) ? '—' : n.toFixed(1) + ' ms');
console.log(`browse_bench: ${runtimeDir ? 'a copy of ' + process.env.QEDRIN_BENCH_RUNTIME : '520 calls filed'}, ${runs} runs, load ${loadavg()[0].toFixed(1)}`);
console.log('| step | on screen | drawn | answer arrived | longest blocking task |');
console.log('|---|---|---|---|---|');
const label = {
  open: 'Enter in the top bar → 500 rows', filter: 'weekday filter on', unfilter: 'weekday filter off (500 rows back)',
  select: 'open a row (compact list + call detail)', step: '이전 통화',
};
for (const [k, xs] of Object.entries(samples)) {
  const o = samples.open.length ? xs : [];
  console.log(`| ${label[k]} | ${ms(median(o.map((s) => s.shown)))} | ${ms(median(o.map((s) => s.painted)))} | ` +
    `${ms(median(o.map((s) => s.answer)))} | ${ms(median(o.map((s) => s.longest)))} |`);
}
const after = samples.open.map((s) => s.shown - s.answer);
console.log(`page work after the answer arrived (open): median ${ms(median(after))}, max ${ms(Math.max(...after))}`);
console.log(`bare round trip of the list's read (search_calls_advanced): median ${ms(medianOf(bare))}`);
write_report({ painted: median(samples.open.map((s) => s.painted)), shown: median(samples.open.map((s) => s.shown)),
               bare: medianOf(bare) });
