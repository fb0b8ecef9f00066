// Call detail benchmark, in a real browser against the real back end (the
// transcript and the reads in chromium without Playwright, as the dashboard):
// - waveform: peak memory of the page's process and time to fetch, decode and
//   reduce a 60- and an 80-minute recording to 240 bars, decoding at the
//   waveform's low rate beside decoding at the file's own rate;
// - transcript: time to render a 2,000-line transcript and to move its lit
//   line; opening a 2,000- and a 10,000-line call from the list, with the
//   longest task meanwhile; the opened detail's reads beside the same bare;
// - playback: the frames dropped in six seconds of playing a 10,000-line
//   call, beside a plain page in the same browser.
// Usage: node bench/page/call_detail_bench.mjs [build dir]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

const root = path.resolve(import.meta.dirname, '../..');
const build = path.resolve(root, process.argv[2] ?? 'build');
process.env.QEDRIN_BIN ??= path.join(build, 'qedrin');
const { chromium } = createRequire(path.join(root, 'tests/e2e/package.json'))('playwright-core');
const { openPage, startQedrin } = await import(path.join(root, 'tests/e2e/harness.mjs'));
const { openCallByNumber, seedInstalled } = await import(path.join(root, 'tests/e2e/page_harness.mjs'));
const { copied_runtime, PAGE_MARKS, page_commands, pin_cpus, write_report } = await import('./marks.mjs');
const { launch_plain } = await import('./plain_browser.mjs');
pin_cpus();

const FILE_RATE = 16000;

const dir = mkdtempSync(path.join(tmpdir(), 'qedrin-detail-bench-'));
// On a copy of a generated archive when one is named, beside its calls.
const runtimeDir = copied_runtime('qedrin-detail-bench-runtime-');
const q = await startQedrin(runtimeDir ? { runtimeDir } : {});
// Engines and models in place, so the page opens on its screens, not on the first-run setup.
seedInstalled(q);
const db = path.join(q.runtimeDir, 'archive.db');
const sqlText = (s) => `'${String(s).replace(/'/g, "''")}'`;
function fileCall(file, phone, transcript, duration, summary = '벤치마크 통화') {
  execFileSync('sqlite3', ['-cmd', '.timeout 5000', db], { input:
    `INSERT INTO calls(file_path, file_name, phone, contact_type, called_at, duration_sec, transcript, summary, status)
     VALUES(${sqlText(file)}, ${sqlText(path.basename(file))}, '${phone}', 'phone', '2026-05-04 14:30:05', ${duration},
            ${sqlText(transcript)}, ${sqlText(summary)}, 'done');` });
}

// Phone-call recordings as they usually arrive: AAC in m4a, mono, 16 kHz,
// Opus in Ogg (the copies the program makes) and plain 16-bit WAV.
function recording(minutes, kind) {
  const file = path.join(dir, `call-${minutes}min.${kind}`);
  const codec = { wav: ['-c:a', 'pcm_s16le'], m4a: ['-c:a', 'aac', '-b:a', '32k'], opus: ['-c:a', 'libopus', '-b:a', '24k'] }[kind];
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    `anoisesrc=c=pink:a=0.3:r=${FILE_RATE}:d=${minutes * 60}`, '-ac', '1', ...codec, file]);
  return file;
}

function descendants(pid) {
  const kids = new Map();
  for (const p of readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
    try {
      const ppid = Number(readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(p));
    } catch { /* gone */ }
  }
  const out = [];
  const walk = (x) => (kids.get(x) ?? []).forEach((k) => { out.push(k); walk(k); });
  walk(pid);
  return out;
}
const statusKb = (pid, field) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+)`))?.[1] ?? 0);
const isRenderer = (pid) => { try { return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer'); } catch { return false; } };

async function launch() {
  const userDataDir = mkdtempSync(path.join(tmpdir(), 'qedrin-bench-chromium-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage', '--no-sandbox'];
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true, args,
  });
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(q.startUrl);
  await page.waitForLoadState('domcontentloaded');
  // The browser process is the one whose command line names our profile.
  const browserPid = Number(readdirSync('/proc').find((p) => {
    try {
      const cmd = readFileSync(`/proc/${p}/cmdline`, 'utf8');
      return cmd.includes(userDataDir) && !cmd.includes('--type=');
    } catch { return false; }
  }));
  return { context, page, browserPid, close: async () => { await context.close(); rmSync(userDataDir, { recursive: true, force: true }); } };
}

// Lets the page's own start-up work and its garbage go before measuring.
async function settle(page) {
  await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
  await page.requestGC?.();
}

// One fresh browser per measurement, so the renderer's peak belongs to it alone.
// 'detail' opens the call in the page and waits for its waveform; a number
// decodes the whole file at that rate the plain way, for comparison.
async function waveform(file, phone, how) {
  const b = await launch();
  await b.page.goto(q.origin + '/');
  await b.page.locator('[data-connected="1"]').waitFor({ state: 'attached' });
  await b.page.getByRole('searchbox', { name: '통화 검색' }).waitFor();
  const renderers = () => descendants(b.browserPid).filter(isRenderer);
  const rss = (field) => Math.max(...renderers().map((p) => statusKb(p, field)));
  // Loading the page has its own peak; start the peak afresh from the page
  // at rest so only what the step adds is counted.
  await settle(b.page);
  for (const p of renderers()) {
    try {
      writeFileSync(`/proc/${p}/clear_refs`, '5');
    } catch {
      console.log(`(peak of renderer ${p} not reset: the page's start-up may hide in its figure)`);
    }
  }
  const before = rss('VmRSS');
  let ms;
  if (how === 'detail') {
    const t0 = Date.now();
    await openCallByNumber(b.page, phone);
    await b.page.locator('.wave').waitFor();
    await b.page.waitForFunction(() => !document.querySelector('.wave-note'), null, { timeout: 300000, polling: 100 });
    ms = Date.now() - t0;
  } else {
    ms = await b.page.evaluate(async ({ url, rate }) => {
      const t0 = performance.now();
      const data = await (await fetch(url)).arrayBuffer();
      const audio = await new OfflineAudioContext(1, 1, rate).decodeAudioData(data);
      const s = audio.getChannelData(0);
      const d = s.length;
      const peaks = [];
      for (let f = 0; f < 240; f++) {
        let m = 0;
        for (let i = Math.floor((f * d) / 240); i < Math.floor(((f + 1) * d) / 240); i++) m = Math.max(m, Math.abs(s[i]));
        peaks.push(m);
      }
      return performance.now() - t0;
    }, { url: '/local-file?path=' + encodeURIComponent(file) + '&token=' + q.token, rate: how });
  }
  const peak = rss('VmHWM');
  await b.close();
  return { ms, mb: (peak - before) / 1024 };
}

const fmt = (x) => x.toFixed(0).padStart(6);
try {
  console.log('waveform: the call detail drawing its waveform, beside decoding the whole file at its own rate');
  console.log('(renderer peak RSS above the page at rest, the peak reset there; fresh browser each)');
  console.log('recording             file MB | call detail: ms     MB | own rate: ms     MB | memory ratio');
  const kinds = process.env.WAVE_KINDS?.split(',') ?? ['m4a', 'opus', 'wav'];
  const minutesList = process.env.WAVE_MINUTES?.split(',').map(Number) ?? [60, 80];
  const cases = process.env.SKIP_WAVEFORM ? [] : kinds.flatMap((kind) => minutesList.map((m) => [m, kind]));
  for (const [minutes, kind] of cases) {
    const file = recording(minutes, kind);
    const phone = `01099${kinds.indexOf(kind) + 1}${String(minutes).padStart(4, '0')}`;
    fileCall(file, phone, '', minutes * 60);
    const low = await waveform(file, phone, 'detail');
    const own = await waveform(file, phone, FILE_RATE);
    console.log(`${String(minutes).padStart(2)} min ${kind.padEnd(4)} 16 kHz ${(statSync(file).size / 1048576).toFixed(1).padStart(6)} |     ${fmt(low.ms)} ${fmt(low.mb)} |  ${fmt(own.ms)} ${fmt(own.mb)} | ${(low.mb / own.mb).toFixed(2)}`);
  }

  // Transcript: a short call, then a 2,000-line one reached with "다음 통화".
  const wav = path.join(dir, 'short.wav');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=f=300:d=5:r=16000', wav]);
  const lines = [];
  for (let i = 0; i < 2000; i++) {
    const t = i * 2;
    lines.push(`[${String(Math.floor(t / 60)).padStart(2, '0')}:${String(t % 60).padStart(2, '0')}] 화자${(i % 3) + 1}: ${i}번째 줄, 배송 문의와 환불 안내를 이야기합니다.`);
  }
  const longer = [];
  for (let i = 0; i < 10000; i++) {
    const t = i * 2;
    longer.push(`[${String(Math.floor(t / 60)).padStart(2, '0')}:${String(t % 60).padStart(2, '0')}] 화자${(i % 3) + 1}: ${i}번째 줄, 배송 문의와 환불 안내를 이야기합니다.`);
  }
  // Their own summary word, so the search finds these and not the waveform's calls.
  fileCall(wav, '01077770000', lines.join('\n'), 4000, '전사 통화');
  fileCall(path.join(dir, 'short.m4a'), '01077770001', '[00:00] 화자1: 짧은 통화', 5, '전사 통화');
  fileCall(path.join(dir, 'longer.wav'), '01077770002', longer.join('\n'), 20000, '대용량 통화');
  // One that plays: the 10,000 lines over a recording of half a minute, so
  // the lit line moves every two seconds while it plays.
  const played = path.join(dir, 'played.wav');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=f=300:d=30:r=16000', played]);
  fileCall(played, '01077770003', longer.join('\n'), 30, '재생 통화');
  // Without Playwright from here: it copies every WebSocket frame to its
  // driver, work the page's thread does for each answer that no user's
  // window does (plain_browser.mjs).
  const plain = await launch_plain();
  const page = await plain.newPage({ width: 1180, height: 820 });
  await page.addInitScript(PAGE_MARKS);
  // Tasks that kept the page from answering input, as the page saw them.
  await page.addInitScript(`
    window.__longtasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longtasks.push([e.startTime, e.duration]);
    }).observe({ type: 'longtask', buffered: true });
    // The longest of them since t0 (0: none of 50 ms or more).
    window.__longestSince = (t0) => Math.max(0, ...window.__longtasks.filter(([at]) => at >= t0 - 1).map(([, d]) => d));
    // The list's row of the call with this number.
    window.__rowOf = (phone) => [...document.querySelectorAll('table[aria-label="통화 목록"] tbody tr')]
      .find((r) => r.textContent.includes(phone));`);
  await page.goto(q.startUrl);
  await page.waitForFunction(`document.querySelector('[aria-label="통화 검색"]')`);
  // The top bar's search as typed and sent with Enter; then the list's first row.
  const search = async (text) => {
    await page.evaluate((t) => {
      const box = document.querySelector('[aria-label="통화 검색"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(box, t);
      box.dispatchEvent(new Event('input', { bubbles: true }));
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    }, text);
    await page.waitForFunction(`document.querySelector('table[aria-label="통화 목록"] tbody tr')`, { timeout: 30000 });
    await page.evaluate(() => document.querySelector('table[aria-label="통화 목록"] tbody tr').click());
  };
  await search('전사');
  await page.waitForFunction(`document.querySelector('button[aria-label="다음 통화"]')`);
  const render = [];
  const move = [];
  // Goes back and forth between the two calls with whichever button is enabled.
  // React commits a click's update in a microtask queued during the click.
  const toggle = () => page.evaluate(async () => {
    const t0 = performance.now();
    const btn = [...document.querySelectorAll('button[aria-label="이전 통화"], button[aria-label="다음 통화"]')].find((x) => !x.disabled);
    const title = document.querySelector('.detail-title').textContent;
    btn.click();
    // The other call's title and its first line (a long text is read a task later).
    await new Promise((resolve) => {
      const seen = () => document.querySelector('.detail-title')?.textContent !== title && document.querySelector('.tv-line[data-line="0"]') !== null;
      if (seen()) return resolve();
      const mo = new MutationObserver(() => { if (seen()) { mo.disconnect(); resolve(); } });
      mo.observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    void document.body.offsetHeight;
    return { ms: performance.now() - t0, lines: document.querySelectorAll('.tv-line').length };
  });
  // The lines in the document: all of a short call, those near the view of a long one.
  while (render.length < 7) {
    const t = await toggle();
    if (t.lines === 0) throw new Error('no lines drawn');
    if (t.lines === 1) continue;
    render.push(t.ms);
    move.push(await page.evaluate(async (k) => {
      const btns = document.querySelectorAll('.tv-line');
      let total = 0;
      for (let i = 0; i < 20; i++) {
        const t0 = performance.now();
        btns[(k * 97 + i * 101) % btns.length].click();
        await new Promise((r) => queueMicrotask(r));
        void document.body.offsetHeight;
        total += performance.now() - t0;
      }
      return total / 20;
    }, render.length));
  }

  // Opening: a click on the long call's row in the list to its 2,000 lines in
  // the document and laid out, and to the next frame; then the commands the
  // opened detail sent, each with its round trip as the page saw it.
  const opening = { long: [], short: [], longer: [] };
  const sentAfter = [];
  const phones = { long: '01077770000', short: '01077770001', longer: '01077770002' };
  const openIn = async (which) => {
    // A page frozen by a long call may take a while to let go of it.
    await page.waitForFunction(`document.querySelector('button[aria-label="상세 닫기"]')`, { timeout: 300000 });
    await page.evaluate(() => document.querySelector('button[aria-label="상세 닫기"]').click());
    await page.waitForFunction(`!document.querySelector('.detail-pane')`, { timeout: 300000 });
    const before = (await page_commands(page)).length;
    const o = await page.evaluate(async ({ phone }) => {
      const row = window.__rowOf(phone);
      const t0 = performance.now();
      row.click();
      // Drawn: the call's first line in the document (a long call draws only what is near the view).
      await new Promise((resolve) => {
        const seen = () => document.querySelector('.detail-pane .tv-line[data-line="0"]') !== null
          && document.querySelector('.detail-title')?.textContent.includes(phone);
        if (seen()) return resolve();
        const mo = new MutationObserver(() => { if (seen()) { mo.disconnect(); resolve(); } });
        mo.observe(document.body, { childList: true, subtree: true });
      });
      void document.body.offsetHeight;
      const drawn = performance.now() - t0;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const frame = performance.now() - t0;
      // The page's answers and the waveform go on a moment more.
      await new Promise((r) => setTimeout(r, 300));
      const longest = window.__longestSince(t0);
      return { drawn, frame, longest };
    }, { phone: phones[which] });
    opening[which].push(o);
    if (which === 'long') sentAfter.push((await page_commands(page)).slice(before));
  };
  for (let i = 0; i < 14; i++) await openIn(i % 2 ? 'short' : 'long');
  await page.evaluate(() => document.querySelector('button[aria-label="상세 닫기"]').click());
  await search('대용량');
  for (let i = 0; i < 7; i++) await openIn('longer');
  // Playing: the frames the page drew in six seconds of playback (a frame
  // late by more than half an interval counts as dropped), beside a plain
  // page in the same browser.
  const FRAMES = `new Promise((resolve) => {
    const gaps = [];
    let last = performance.now();
    const end = last + 6000;
    // The clock, not the frame's own time: headless chromium stamps frames it drew late as if on time.
    const step = () => { const t = performance.now(); gaps.push(t - last); last = t; if (t < end) requestAnimationFrame(step); else resolve(gaps); };
    requestAnimationFrame(step);
  })`;
  const dropped = (gaps) => gaps.reduce((n, g) => n + Math.max(0, Math.round(g / (1000 / 60)) - 1), 0) / 6;
  await page.evaluate(() => document.querySelector('button[aria-label="상세 닫기"]').click());
  await search('재생');
  await page.evaluate(() => window.__rowOf('01077770003')?.click());
  await page.waitForFunction(`document.querySelector('.detail-title')?.textContent.includes('01077770003')
    && document.querySelector('.tv-line[data-line="0"]') && !document.querySelector('button[aria-label="재생"]').disabled`, { timeout: 30000 });
  // One expression: the page's policy allows no eval of the frames' counter.
  const playing = await page.evaluate(`(async () => {
    document.querySelector('button[aria-label="재생"]').click();
    const t0 = performance.now();
    const gaps = await ${FRAMES};
    const at = document.querySelector('.detail-pane audio').currentTime;
    const lit = Number(document.querySelector('.tv-line[aria-current="true"]')?.dataset.line ?? -1);
    document.querySelector('button[aria-label="일시정지"]').click();
    const longest = window.__longestSince(t0);
    return { gaps, at, lit, longest };
  })()`);
  if (playing.at < 3) throw new Error(`the recording did not play (at ${playing.at} s after six seconds)`);
  // Lines are two seconds apart: by then the lit line has moved on.
  if (playing.lit < 1) throw new Error(`the lit line did not follow the playback (line ${playing.lit} at ${playing.at} s)`);
  const quiet = await plain.newPage({ width: 1180, height: 820 });
  await quiet.goto('data:text/html,<p>plain</p>');
  await quiet.waitForFunction('document.readyState === "complete"');
  const plainGaps = await quiet.evaluate(FRAMES);
  await quiet.close();
  const playback = { page: dropped(playing.gaps), plain: dropped(plainGaps), longest: playing.longest, at: playing.at };
  console.log(`playing the 10,000-line call for 6 s (to ${playback.at.toFixed(1)} s, line ${playing.lit} lit): ${playback.page.toFixed(2)} frames dropped per second, longest task ${playback.longest.toFixed(0)} ms; a plain page in the same browser ${playback.plain.toFixed(2)} per second`);
  // The same reads from a plain socket of the same browser, seven at once as
  // the detail sends them: the browser's own round trip, without our page.
  const inBrowser = await page.evaluate(async ({ url, reads }) => {
    const ws = new WebSocket(url);
    await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
    const waiting = new Map();
    ws.onmessage = (e) => { const m = JSON.parse(e.data); waiting.get(m.id)?.(); };
    const times = Object.fromEntries(reads.map(([cmd]) => [cmd, []]));
    let id = 1;
    for (let i = 0; i < 7; i++) {
      const t0 = performance.now();
      await Promise.all(reads.map(([cmd, args]) => new Promise((resolve) => {
        const n = id++;
        waiting.set(n, () => { times[cmd].push(performance.now() - t0); resolve(); });
        ws.send(JSON.stringify({ id: n, cmd, args }));
      })));
    }
    ws.close();
    return times;
  }, { url: `ws://${q.host}/ws?label=main&token=${q.token}`, reads: sentAfter[0].map((c) => [c.cmd, c.args]) });
  await page.close();
  await plain.close();
  const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  console.log(`transcript of 2,000 lines: render ${median(render).toFixed(1)} ms, lit line moved by a seek ${median(move).toFixed(2)} ms (medians of 7)`);

  // The bare round trip of the call's own read, for scale.
  const id = Number(execFileSync('sqlite3', [db, "SELECT id FROM calls WHERE phone = '01077770000'"]).toString());
  const sock = openPage(q);
  await sock.opened;
  const bare = [];
  for (let i = 0; i < 7; i++) {
    const t0 = process.hrtime.bigint();
    const reply = await sock.call('get_call', { id });
    if (!reply.ok) throw new Error(reply.error);
    bare.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  sock.close();
  const opened = (list) => `lines drawn ${median(list.map((o) => o.drawn)).toFixed(1)} ms, next frame ${median(list.map((o) => o.frame)).toFixed(1)} ms, longest task ${median(list.map((o) => o.longest)).toFixed(0)} ms (worst ${Math.max(...list.map((o) => o.longest)).toFixed(0)})`;
  console.log(`opening from the list, click to the first lines (medians of 7); bare get_call of the 2,000-line call ${median(bare).toFixed(2)} ms`);
  console.log(`  2,000 lines: ${opened(opening.long)}`);
  console.log(`  10,000 lines: ${opened(opening.longer)}`);
  console.log(`  one line: ${opened(opening.short)}`);
  const byCmd = new Map();
  for (const list of sentAfter) {
    for (const c of list) {
      if (!byCmd.has(c.cmd)) byCmd.set(c.cmd, { args: c.args, t: [], at: [] });
      byCmd.get(c.cmd).t.push(c.answered - c.sent);
      byCmd.get(c.cmd).at.push(c.sent - list[0].sent);
    }
  }
  // The same reads on a bare socket, one at a time.
  const bareSock = openPage(q);
  await bareSock.opened;
  const bareOf = new Map();
  for (const [cmd, { args }] of byCmd) {
    const t = [];
    for (let i = 0; i < 7; i++) {
      const t0 = process.hrtime.bigint();
      await bareSock.call(cmd, args);
      t.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
    bareOf.set(cmd, median(t));
  }
  // And all of them at once, as the page sends them, each timed to its own answer.
  const togetherOf = new Map([...byCmd.keys()].map((cmd) => [cmd, []]));
  for (let i = 0; i < 7; i++) {
    const t0 = process.hrtime.bigint();
    await Promise.all([...byCmd].map(([cmd, { args }]) => bareSock.call(cmd, args).then(() => {
      togetherOf.get(cmd).push(Number(process.hrtime.bigint() - t0) / 1e6);
    })));
  }
  bareSock.close();
  console.log('the 2,000-line call detail\'s reads, round trip in the page beside the same reads bare, all at once and one at a time (medians of 7 openings):');
  for (const [cmd, { t, at }] of byCmd) {
    console.log(`  ${cmd} ×${(t.length / 7).toFixed(0)}: sent +${median(at).toFixed(1)} ms, page ${median(t).toFixed(1)} ms, the browser's plain socket ${median(inBrowser[cmd] ?? [NaN]).toFixed(2)} ms, bare at once ${median(togetherOf.get(cmd)).toFixed(2)} ms, alone ${bareOf.get(cmd).toFixed(2)} ms`);
  }
  write_report({
    long: median(opening.long.map((o) => o.drawn)), longer: median(opening.longer.map((o) => o.drawn)),
    short: median(opening.short.map((o) => o.drawn)), getCall: median(bare),
    longest: { long: Math.max(...opening.long.map((o) => o.longest)), longer: Math.max(...opening.longer.map((o) => o.longest)) },
    playback,
    reads: Object.fromEntries([...byCmd].map(([cmd, { t }]) => [cmd, { page: median(t), bare: bareOf.get(cmd), together: median(togetherOf.get(cmd)), browser: median(inBrowser[cmd] ?? [NaN]) }])),
  });
} finally {
  await q.stop();
  rmSync(dir, { recursive: true, force: true });
  if (runtimeDir) rmSync(runtimeDir, { recursive: true, force: true });
}
