// What the page benchmarks share: marks the page records from its
// navigation's start, the commands it sent with their times, CPU pinning and
// the median.
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

// Run before the page's own scripts: the socket made, open and first written
// to, the root's first content, the first answer, and every command with the
// moment it was written and the moment its answer arrived.
export const PAGE_MARKS = `
  window.__bench = { commands: [] };
  const now = () => performance.now();
  new MutationObserver(() => {
    if (!window.__bench.rendered && document.getElementById('root')?.firstElementChild) window.__bench.rendered = now();
  }).observe(document, { childList: true, subtree: true });
  const byId = new Map();
  const Socket = window.WebSocket;
  window.WebSocket = class extends Socket {
    constructor(...args) {
      super(...args);
      window.__bench.created ??= now();
      this.addEventListener('open', () => { window.__bench.opened ??= now(); });
      this.addEventListener('message', (e) => {
        if (typeof e.data !== 'string' || !/"ok":/.test(e.data)) return;
        const t = now();
        window.__bench.answered ??= t;
        const id = /"id":(\\d+)/.exec(e.data)?.[1];
        const c = byId.get(id);
        if (c && c.answered === undefined) c.answered = t;
      });
    }
    send(data) {
      const t = now();
      window.__bench.sent ??= t;
      try {
        const m = JSON.parse(data);
        const c = { id: m.id, cmd: m.cmd, args: m.args, take: m.take, sent: t };
        byId.set(String(m.id), c);
        window.__bench.commands.push(c);
      } catch { /* not a command */ }
      super.send(data);
    }
  };`;

export async function page_marks(page) {
  return page.evaluate(() => {
    const script = performance.getEntriesByType('resource').find((e) => /\/assets\/.*\.js$/.test(e.name));
    const { commands, ...marks } = window.__bench;
    return { ...marks, script: script?.responseEnd ?? NaN };
  });
}

export async function page_commands(page) {
  return page.evaluate(() => window.__bench.commands);
}

// Cores 0 and 1 are kept free for other timing on the shared machine; every
// thread of this process, and so every program and browser it starts, runs
// on QEDRIN_BENCH_CPUS (default 2-7, "" to leave it alone).
export function pin_cpus() {
  const cpus = process.env.QEDRIN_BENCH_CPUS ?? '2-7';
  if (!cpus) return;
  try {
    execFileSync('taskset', ['-a', '-cp', cpus, String(process.pid)], { stdio: 'ignore' });
  } catch {
    console.error(`could not pin to CPUs ${cpus}; running unpinned`);
  }
}

export function median(xs) {
  const s = xs.filter((x) => !Number.isNaN(x)).sort((a, b) => a - b);
  if (s.length === 0) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

// A copy of the runtime folder QEDRIN_BENCH_RUNTIME names (the generated
// archive of `make bench-page`), for a driver that files calls of its own into
// it; undefined when none is named. The caller removes it.
export function copied_runtime(prefix) {
  const from = process.env.QEDRIN_BENCH_RUNTIME;
  if (!from) return undefined;
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  // The folder's files and folders; not the running program's socket or lock.
  cpSync(from, dir, { recursive: true, filter: (src) => !/\/qedrin\.(sock|lock)$/.test(src) });
  return dir;
}

// The driver's figures for `make bench-page`, written where QEDRIN_BENCH_REPORT names.
export function write_report(figures) {
  if (process.env.QEDRIN_BENCH_REPORT) writeFileSync(process.env.QEDRIN_BENCH_REPORT, JSON.stringify(figures));
}
