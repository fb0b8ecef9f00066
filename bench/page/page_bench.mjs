// Page benchmark: bundle size (raw and as the program sends it) and, in a
// real browser, the time from navigation to the frame's first render and to
// the first answered command, beside a minimal React page served by the same
// process in the same run. Usage: node bench/page/page_bench.mjs [build dir] [runs]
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
const { chromium } = createRequire(path.join(root, 'tests/e2e/package.json'))('playwright-core');

// The minimal page, built with the page's own tools.
const minimalDir = path.join(build, 'bench-page-minimal');
execFileSync(path.join(root, 'web/node_modules/.bin/vite'), ['build', '--config', path.join(import.meta.dirname, 'minimal/vite.config.mjs')],
             { cwd: path.join(root, 'web'), env: { ...process.env, MINIMAL_OUT: minimalDir }, stdio: 'inherit' });

const runtimeDir = mkdtempSync(path.join(tmpdir(), 'qedrin-page-bench-'));
const host = spawn(path.join(build, 'bench/page_host'), [minimalDir], {
  env: { ...process.env, VEY_CC_RUNTIME_DIR: runtimeDir, TZ: 'Asia/Seoul' }, stdio: ['pipe', 'pipe', 'inherit'],
});
const urls = await new Promise((resolve, reject) => {
  let out = '';
  host.stdout.on('data', (d) => {
    out += d;
    const real = out.match(/^real (\S+)$/m);
    const minimal = out.match(/^minimal (\S+)$/m);
    if (real && minimal) resolve({ real: real[1], minimal: minimal[1] });
  });
  host.on('exit', (code) => reject(new Error(`page_host exited with ${code}`)));
});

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

const MARKS = `
  window.__bench = {};
  new MutationObserver(() => {
    if (!window.__bench.rendered && document.getElementById('root')?.firstElementChild) window.__bench.rendered = performance.now();
  }).observe(document, { childList: true, subtree: true });
  const Socket = window.WebSocket;
  window.WebSocket = class extends Socket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        if (!window.__bench.answered && typeof e.data === 'string' && /"ok":/.test(e.data)) window.__bench.answered = performance.now();
      });
    }
  };`;

const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true, args });

async function once(startUrl) {
  const context = await browser.newContext({ locale: 'ko-KR', timezoneId: 'Asia/Seoul', viewport: { width: 1180, height: 820 } });
  const page = await context.newPage();
  await page.addInitScript(MARKS);
  await page.goto(startUrl);
  await page.waitForFunction(() => window.__bench.rendered && window.__bench.answered, null, { timeout: 20000 });
  const t = await page.evaluate(() => window.__bench);
  await context.close();
  return t;
}

const samples = { real: [], minimal: [] };
await once(urls.real);
await once(urls.minimal);
for (let i = 0; i < runs; i++) {
  for (const which of i % 2 ? ['minimal', 'real'] : ['real', 'minimal']) samples[which].push(await once(urls[which]));
}
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const sizes = { real: await bundle(urls.real), minimal: await bundle(urls.minimal) };

await browser.close();
host.stdin.end();
await new Promise((r) => host.once('exit', r));
rmSync(runtimeDir, { recursive: true, force: true });

const kb = (n) => (n / 1024).toFixed(1) + ' KB';
const ms = (n) => n.toFixed(1) + ' ms';
const row = (label, key) => {
  const r = median(samples.real.map((s) => s[key]));
  const m = median(samples.minimal.map((s) => s[key]));
  return `| ${label} | ${ms(r)} | ${ms(m)} | ${(r / m).toFixed(2)}× |`;
};
console.log(`\npage benchmark: ${runs} cold loads each (fresh browser context), medians; load average ${loadavg()[0].toFixed(1)}`);
console.log('| | page | minimal React page | ratio |');
console.log('|---|---|---|---|');
console.log(row('navigation → first render of the frame', 'rendered'));
console.log(row('navigation → first answered command', 'answered'));
console.log(`| script + stylesheet, raw | ${kb(sizes.real.raw)} | ${kb(sizes.minimal.raw)} | |`);
console.log(`| as sent (Brotli) | ${kb(sizes.real.brotli)} | ${kb(sizes.minimal.brotli)} | |`);
console.log(`| gzip -9, for comparison | ${kb(sizes.real.gzip)} | ${kb(sizes.minimal.gzip)} | |`);
const ratio = (key) => median(samples.real.map((s) => s[key])) / median(samples.minimal.map((s) => s[key]));
const ok = ratio('rendered') <= 1.3 && ratio('answered') <= 1.3 && sizes.real.brotli < 400 * 1024;
console.log(ok ? 'goal met: ≤ 1.3× the minimal page, < 400 KB compressed' : 'goal missed: ≤ 1.3× the minimal page, < 400 KB compressed');
