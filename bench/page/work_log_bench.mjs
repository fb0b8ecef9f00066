// Work screen log under a long run, in a real browser against the real back
// end: a batch is held running (the stand-in speech engine takes ten
// minutes), the work screen shows its running view, and the program sends
// 10,000 `pipeline-log` events in one burst. Measured in the page: time from
// the burst's start until its last line is drawn, the longest gap between
// frames and the long tasks meanwhile; beside it, the same burst read by a
// bare socket client (the transport's own floor).
// Usage: node bench/page/work_log_bench.mjs [build dir]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const root = path.resolve(import.meta.dirname, '../..');
const build = path.resolve(root, process.argv[2] ?? 'build');
process.env.QEDRIN_BIN ??= path.join(build, 'qedrin');
const { openPage, startQedrin } = await import(path.join(root, 'tests/e2e/harness.mjs'));
const { openRealPage, placeStandins, sessionContext } = await import(path.join(root, 'tests/e2e/page_harness.mjs'));

const COUNT = 10000;
const RUNS = 5;

const q = await startQedrin();
const inbox = mkdtempSync(path.join(tmpdir(), 'qedrin-log-bench-'));
// Per-call engines (no resident servers), so the cancel at the end kills the waiting one.
placeStandins(q.runtimeDir, { 'bin/whisper/whisper-cli': { delay_ms: 600000 } });
execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=f=300:d=3:r=16000',
  path.join(inbox, '통화 녹음 010-1234-5678_240501_101500.wav')]);

const sock = openPage(q);
await sock.opened;
await sock.call('set_setting', { key: 'resident_servers', value: '0' });
const ids = (await sock.call('scan_recordings', { folder: inbox, recursive: false })).value;
const batch = sock.call('process_batch', {
  ids, asrEngine: 'whisper', asrModel: 'ggml-large-v3-turbo-q5_0.bin', asrMmproj: '', gemmaModel: 'gemma-4-E4B-it-Q4_K_M.gguf',
});
while (!(await sock.call('is_batch_running')).value) await new Promise((r) => setTimeout(r, 50));

const browser = await sessionContext(q);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
try {
  // Counts the burst's events as the page's socket delivers them.
  await browser.context.addInitScript(() => {
    const Base = window.WebSocket;
    window.__logEvents = { n: 0, at: 0 };
    window.WebSocket = class extends Base {
      constructor(...a) {
        super(...a);
        this.addEventListener('message', (e) => {
          if (typeof e.data === 'string' && e.data.includes('"event":"pipeline-log"')) {
            window.__logEvents.n++;
            window.__logEvents.at = Date.now();
          }
        });
      }
    };
  });
  const page = await openRealPage(q, browser.context);
  await page.getByRole('navigation', { name: '메뉴' }).getByRole('button', { name: '통화 작업' }).click();
  await page.getByRole('button', { name: '취소 (전체 중단)' }).waitFor();
  await page.waitForTimeout(500);

  const rows = [];
  for (let run = 1; run <= RUNS; run++) {
    // The bare client: every event of the burst read and parsed.
    const reader = openPage(q);
    await reader.opened;
    await reader.call('plugin:event|listen', { event: 'pipeline-log' });
    const readerDone = new Promise((resolve) => {
      let n = 0;
      reader.ws.on('message', (d, binary) => {
        if (!binary && JSON.parse(d.toString()).event === 'pipeline-log' && ++n === COUNT) resolve(Date.now());
      });
    });
    const last = `${COUNT}번째 줄`;
    await page.evaluate(() => { window.__logEvents.n = 0; });
    const watch = page.evaluate((lastLine) => new Promise((resolve) => {
      const pane = document.querySelector('[role="log"]');
      const longTasks = [];
      const obs = new PerformanceObserver((l) => l.getEntries().forEach((e) => longTasks.push(e.duration)));
      obs.observe({ type: 'longtask', buffered: false });
      let draws = 0;
      let prev = performance.now();
      let maxGap = 0;
      let done = false;
      const frame = () => {
        const now = performance.now();
        maxGap = Math.max(maxGap, now - prev);
        prev = now;
        if (!done) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      new MutationObserver((_m, mo) => {
        draws++;
        if (pane.lastElementChild?.querySelector('.term-text')?.textContent === lastLine) {
          done = true;
          mo.disconnect();
          obs.disconnect();
          resolve({ at: Date.now(), draws, maxGap, longTasks, lines: pane.children.length, arrived: window.__logEvents.at });
        }
      }).observe(pane, { childList: true });
    }), last);
    const t0 = Date.now();
    await sock.call('test_log_burst', { count: COUNT });
    const seen = await watch;
    const read = await readerDone;
    reader.close();
    rows.push({ page: seen.at - t0, reader: read - t0, arrived: seen.arrived - t0, draws: seen.draws, maxGap: seen.maxGap,
      longMax: Math.max(0, ...seen.longTasks), longSum: seen.longTasks.reduce((a, b) => a + b, 0), lines: seen.lines });
    console.log(`run ${run}: last line drawn after ${seen.at - t0} ms (its event reached the page after ${seen.arrived - t0} ms; bare reader ${read - t0} ms), ${seen.draws} draws, ` +
      `${seen.lines} lines kept, longest frame gap ${seen.maxGap.toFixed(0)} ms, long tasks ${seen.longTasks.length} ` +
      `(longest ${Math.max(0, ...seen.longTasks).toFixed(0)} ms)`);
  }
  const pageMs = median(rows.map((r) => r.page));
  console.log(`median of ${RUNS}: ${COUNT} events drawn in ${pageMs} ms = ${(pageMs * 1000 / COUNT).toFixed(1)} µs per event; ` +
    `last event in the page after ${median(rows.map((r) => r.arrived))} ms; bare reader ${median(rows.map((r) => r.reader))} ms; ${median(rows.map((r) => r.draws))} draws; ` +
    `longest frame gap ${median(rows.map((r) => r.maxGap)).toFixed(0)} ms`);
} finally {
  await sock.call('cancel_batch');
  await Promise.race([batch, new Promise((r) => setTimeout(r, 10000))]);
  sock.close();
  await browser.close();
  await q.stop();
  rmSync(inbox, { recursive: true, force: true });
}
