// Page benchmark: bundle size (raw and as the program sends it) and, in a
// real browser, the time from navigation to the frame's first render and to
// the first answered command, beside a minimal React page served by the same
// process in the same run.
// Usage: node bench/page/page_bench.mjs [build dir] [loads per round] [rounds]
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const root = path.resolve(import.meta.dirname, '../..');
const build = path.resolve(root, process.argv[2] ?? 'build');
const runs = Number(process.argv[3] ?? 15);
const rounds = Number(process.argv[4] ?? 3);
const { chromium } = createRequire(path.join(root, 'tests/e2e/package.json'))('playwright-core');
const { median, PAGE_MARKS, page_marks, pin_cpus } = await import('./marks.mjs');
pin_cpus();

// The minimal page, built with the page's own tools.
const minimalDir = path.join(build, 'bench-page-minimal');
execFileSync(path.join(root, 'web/node_modules/.bin/vite'), ['build', '--config', path.join(import.meta.dirname, 'minimal/vite.config.mjs')],
             { cwd: path.join(root, 'web'), env: { ...process.env, MINIMAL_OUT: minimalDir }, stdio: 'inherit' });

const runtimeDir = mkdtempSync(path.join(tmpdir(), 'qedrin-page-bench-'));
const host = spawn(path.join(build, 'bench/page_host'), [minimalDir], {
  env: { ...process.env, VEY_CC_RUNTIME_DIR: runtimeDir, TZ: 'Asia/Seoul' }, stdio: ['pipe', 'pipe', 'inherit'],
});
// One start address per load: each works once.
let hostOut = '';
const hostWaiters = [];
host.stdout.on('data', (d) => {
  hostOut += d;
  let nl;
  while ((nl = hostOut.indexOf('\n')) >= 0) {
    const line = hostOut.slice(0, nl);
    hostOut = hostOut.slice(nl + 1);
    hostWaiters.shift()?.(line.split(' ')[1]);
  }
});
host.on('exit', (code) => {
  if (hostWaiters.length === 0) return;
  console.error(`page_host exited with ${code}`);
  process.exit(1);
});
const nextLine = () => new Promise((resolve) => hostWaiters.push(resolve));
await Promise.all([nextLine(), nextLine()]);  // the first two, unused
const startUrl = (which) => {
  const next = nextLine();
  host.stdin.write(which + '\n');
  return next;
};

function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    }).on('error', reject);
  });
}

// What the program sends of the page's script and stylesheet.
async function bundle(startUrl) {
  const start = await get(startUrl);
  const cookie = String(start.headers['set-cookie']).split(';')[0];
  const origin = new URL(startUrl).origin;
  const html = (await get(origin + '/', { Cookie: cookie })).body.toString();
  const files = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)].map((m) => m[1]);
  let raw = 0;
  let sent = 0;
  let gzip = 0;
  for (const f of files) {
    const plain = await get(origin + f, { Cookie: cookie });
    const br = await get(origin + f, { Cookie: cookie, 'Accept-Encoding': 'br' });
    raw += plain.body.length;
    sent += br.body.length;
    gzip += zlib.gzipSync(plain.body, { level: 9 }).length;
  }
  return { files: files.length, raw, brotli: sent, gzip };
}

const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true, args });

async function once(which) {
  const context = await browser.newContext({ locale: 'ko-KR', timezoneId: 'Asia/Seoul', viewport: { width: 1180, height: 820 } });
  const page = await context.newPage();
  await page.addInitScript(PAGE_MARKS);
  await page.goto(await startUrl(which));
  await page.waitForFunction(() => window.__bench.rendered && window.__bench.answered, null, { timeout: 20000 });
  const t = await page_marks(page);
  await context.close();
  return t;
}

// Rounds of interleaved loads (the order flips every pair); each round gives
// its own ratio of medians, so a busy spell shows up as one odd round.
const samples = { real: [], minimal: [] };
const perRound = [];
const loads = [];
await once('real');
await once('minimal');
for (let r = 0; r < rounds; r++) {
  const round = { real: [], minimal: [] };
  for (let i = 0; i < runs; i++) {
    for (const which of i % 2 ? ['minimal', 'real'] : ['real', 'minimal']) round[which].push(await once(which));
  }
  perRound.push(round);
  loads.push(loadavg()[0].toFixed(1));
  samples.real.push(...round.real);
  samples.minimal.push(...round.minimal);
}
const sizes = { real: await bundle(await startUrl('real')), minimal: await bundle(await startUrl('minimal')) };

await browser.close();
host.stdin.end();
await new Promise((r) => host.once('exit', r));
rmSync(runtimeDir, { recursive: true, force: true });

const kb = (n) => (n / 1024).toFixed(1) + ' KB';
const ms = (n) => n.toFixed(1) + ' ms';
const ratioOf = (set, key) => median(set.real.map((s) => s[key])) / median(set.minimal.map((s) => s[key]));
const row = (label, key) => {
  const r = median(samples.real.map((s) => s[key]));
  const m = median(samples.minimal.map((s) => s[key]));
  const each = perRound.map((set) => ratioOf(set, key).toFixed(2)).join(' / ');
  return `| ${label} | ${ms(r)} | ${ms(m)} | ${(r / m).toFixed(2)}× | ${each} |`;
};
console.log(`\npage benchmark: ${rounds} rounds of ${runs} cold loads each (fresh browser context), medians; load average after each round ${loads.join(' / ')} (other work on the machine shows here)`);
console.log('| | page | minimal React page | ratio | ratio per round |');
console.log('|---|---|---|---|---|');
console.log(row('navigation → script received', 'script'));
console.log(row('navigation → socket made', 'created'));
console.log(row('navigation → socket open', 'opened'));
console.log(row('navigation → first command written', 'sent'));
console.log(row('navigation → first render of the frame', 'rendered'));
console.log(row('navigation → first answered command', 'answered'));
console.log(`| script + stylesheet, raw | ${kb(sizes.real.raw)} | ${kb(sizes.minimal.raw)} | |`);
console.log(`| as sent (Brotli) | ${kb(sizes.real.brotli)} | ${kb(sizes.minimal.brotli)} | |`);
console.log(`| gzip -9, for comparison | ${kb(sizes.real.gzip)} | ${kb(sizes.minimal.gzip)} | |`);
const ratio = (key) => ratioOf(samples, key);
const ok = ratio('rendered') <= 1.3 && ratio('answered') <= 1.3 && sizes.real.brotli < 400 * 1024;
console.log(ok ? 'goal met: ≤ 1.3× the minimal page, < 400 KB compressed' : 'goal missed: ≤ 1.3× the minimal page, < 400 KB compressed');
