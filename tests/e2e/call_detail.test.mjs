// The call detail against the real back end: recordings made here with
// ffmpeg, calls filed straight into the runtime database, the page opened
// through the top bar's search and the first row of the browse screen.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, startQedrin } from './harness.mjs';
import { openCallByNumber, openRealPage, seedInstalled, sessionContext, settled, SIZES } from './page_harness.mjs';

const SHOTS = path.join(import.meta.dirname, 'screenshots');
let q;
let browser;
let audioDir;

const ff = (...args) => execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
// A 20-second tone that swells every 4 seconds, so the waveform has a shape.
const TONE = 'aevalsrc=0.9*sin(2*PI*330*t)*(0.15+0.85*mod(t\\,4)/4):s=16000:d=20';

function makeAudio(dir) {
  const wav = path.join(dir, 'tone.wav');
  ff('-f', 'lavfi', '-i', TONE, '-ac', '1', wav);
  ff('-i', wav, '-c:a', 'aac', '-b:a', '48k', path.join(dir, 'tone.m4a'));
  ff('-i', wav, '-c:a', 'libopus', '-b:a', '24k', path.join(dir, 'phone.opus'));
  // AMR-NB storage format of 10 s of "no data" frames: no AMR encoder here,
  // and the web engine cannot play AMR whatever its frames hold.
  writeFileSync(path.join(dir, 'phone.amr'), Buffer.concat([Buffer.from('#!AMR\n'), Buffer.alloc(500, 0x7c)]));
}

const lines = [];
for (let s = 0; s < 20; s++) lines.push(`[00:${String(s).padStart(2, '0')}] 화자${s % 4 < 2 ? 1 : 2}: ${s}초 줄입니다. 배송 문의와 환불 안내를 차례로 이야기합니다.`);
const TRANSCRIPT = lines.join('\n');

const sql = (s) => (s === null ? 'NULL' : `'${String(s).replace(/'/g, "''")}'`);
function fileCall(c) {
  const db = path.join(q.runtimeDir, 'archive.db');
  const cols = ['file_path', 'file_name', 'phone', 'contact_name', 'contact_type', 'called_at', 'duration_sec', 'transcript', 'summary', 'status', 'stream_path'];
  const values = [c.file, path.basename(c.file), c.phone, c.name ?? null, c.name ? 'contact_name' : 'phone', '2026-05-04 14:30:05',
    c.duration ?? 20, c.transcript ?? TRANSCRIPT, c.summary ?? '배송 문의 후 환불 안내', c.status ?? 'done', c.stream ?? null];
  execFileSync('sqlite3', ['-cmd', '.timeout 5000', db],
    { input: `INSERT INTO calls(${cols.join(',')}) VALUES(${values.map((v) => (typeof v === 'number' ? v : sql(v))).join(',')});` });
}

before(async () => {
  q = await startQedrin();
  seedInstalled(q);
  browser = await sessionContext(q);
  audioDir = mkdtempSync(path.join(tmpdir(), 'qedrin-audio-'));
  mkdirSync(SHOTS, { recursive: true });
  makeAudio(audioDir);
  fileCall({ file: path.join(audioDir, 'tone.wav'), phone: '01011110001', name: '김민수' });
  fileCall({ file: path.join(audioDir, 'tone.m4a'), phone: '01011110002' });
  fileCall({ file: path.join(audioDir, 'phone.amr'), phone: '01011110003', stream: path.join(audioDir, 'phone.opus') });
  fileCall({ file: path.join(audioDir, 'gone.wav'), phone: '01011110004' });
  // Fits its box: nothing in the transcript to scroll.
  copyFileSync(path.join(audioDir, 'tone.wav'), path.join(audioDir, 'short.wav'));
  fileCall({ file: path.join(audioDir, 'short.wav'), phone: '01011110005', transcript: lines.slice(0, 5).join('\n') });
  // A long call: 10,000 lines, ten to a second, over a recording of 1,000 s.
  ff('-f', 'lavfi', '-i', 'sine=f=300:d=1000:r=8000', '-ac', '1', path.join(audioDir, 'long.wav'));
  const long = [];
  for (let i = 0; i < 10000; i++) {
    const t = Math.floor(i / 10);
    long.push(`[${String(Math.floor(t / 60)).padStart(2, '0')}:${String(t % 60).padStart(2, '0')}] 화자${(i % 7) < 3 ? 1 : 2}: ${i}번째 줄 배송 문의와 환불 안내`);
  }
  fileCall({ file: path.join(audioDir, 'long.wav'), phone: '01011110006', duration: 1000, transcript: long.join('\n') });
});
after(async () => {
  await browser?.close();
  await q?.stop();
  if (audioDir) rmSync(audioDir, { recursive: true, force: true });
});

async function openCall(phone, viewport = SIZES.main) {
  const page = await openRealPage(q, browser.context, { viewport });
  return { page, detail: await openCallByNumber(page, phone) };
}

const clock = (detail) => detail.getByLabel('재생 위치', { exact: true }).textContent();
async function expectClockPast(detail, start, ms = 5000) {
  const deadline = Date.now() + ms;
  let now = await clock(detail);
  while (now === start && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 50));
    now = await clock(detail);
  }
  assert.notEqual(now, start);
}
// The clock is redrawn on the element's events, a moment after the action.
async function expectClock(detail, want, ms = 5000) {
  const deadline = Date.now() + ms;
  let now = await clock(detail);
  while (now !== want && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 50));
    now = await clock(detail);
  }
  assert.equal(now, want);
}
const total = (detail) => detail.getByLabel('전체 길이').textContent();
const audioState = (page) => page.evaluate(() => {
  const a = document.querySelector('audio');
  return { paused: a.paused, time: a.currentTime, src: decodeURIComponent(a.currentSrc) };
});
// How many bars are drawn in the played colour, read back from the canvas.
const playedBars = (page) => page.evaluate(() => {
  const c = document.querySelector('.wave canvas');
  const g = c.getContext('2d');
  const ratio = c.width / c.getBoundingClientRect().width;
  const s = c.getBoundingClientRect().width / 240;
  let n = 0;
  for (let i = 0; i < 240; i++) {
    const x = Math.floor((i * s + Math.max(1, s - 1) / 2) * ratio);
    // Bars are about a pixel wide and drawn smoothed: played ones are dark, the rest pale.
    const [r] = g.getImageData(x, Math.floor(c.height / 2), 1, 1).data;
    if (r < 150) n++;
  }
  return n;
});

// The canvas is drawn on the frame after the clock changes: read until the
// count is as wanted or a few seconds have passed, then return the last one.
const settledBars = (page, ok) => settled(() => playedBars(page), ok, 3000, 50);

// Each bar's drawn height in CSS pixels, read back from the canvas.
const barHeights = (page) => page.evaluate(() => {
  const c = document.querySelector('.wave canvas');
  const g = c.getContext('2d');
  const ratio = c.width / c.getBoundingClientRect().width;
  const s = c.getBoundingClientRect().width / 240;
  const out = [];
  const img = g.getImageData(0, 0, c.width, c.height).data;
  for (let i = 0; i < 240; i++) {
    // Bars are drawn smoothed at fractional pixels: their ink over their width is their height.
    const bar = Math.max(1, s - 1);
    let ink = 0;
    for (let x = Math.floor(i * s * ratio); x < Math.ceil((i * s + bar) * ratio); x++) {
      for (let y = 0; y < c.height; y++) ink += img[4 * (y * c.width + x) + 3] / 255;
    }
    out.push(ink / (bar * ratio * ratio));
  }
  return out;
});
// The bars a whole decode of the playing file gives, at 48 kHz, in CSS pixels.
const wholeDecodeHeights = (page) => page.evaluate(async () => {
  const data = await (await fetch(document.querySelector('audio').currentSrc)).arrayBuffer();
  const s = (await new OfflineAudioContext(1, 1, 48000).decodeAudioData(data)).getChannelData(0);
  const p = [];
  for (let f = 0; f < 240; f++) {
    let m = 0;
    for (let i = Math.floor((f * s.length) / 240); i < Math.floor(((f + 1) * s.length) / 240); i++) m = Math.max(m, Math.abs(s[i]));
    p.push(m);
  }
  const top = Math.max(...p);
  return p.map((v) => Math.max(2, (v / top) * 52));
});

describe('waveform', () => {
  // The WAV is read as it arrives, the m4a and the Opus copy decoded a packet at a time.
  for (const [kind, phone] of [['WAV', '01011110001'], ['m4a', '01011110002'], ['Opus copy', '01011110003']]) {
    test(`${kind}: the bars have the shape of a whole decode of the same file`, async () => {
      const { page } = await openCall(phone);
      await page.waitForFunction(() => document.querySelector('audio').duration > 0 && !document.querySelector('.wave-note'),
        null, { timeout: 10000 });
      const want = await wholeDecodeHeights(page);
      // Drawn on the frame after the peaks come: read until they match or a few seconds pass.
      const worstOf = (g) => Math.max(...g.map((x, i) => Math.abs(x - want[i])));
      const got = await settled(() => barHeights(page), (g) => worstOf(g) <= 2, 3000, 50);
      const worst = worstOf(got);
      assert.ok(worst <= 2, `bars differ by up to ${worst.toFixed(1)} px: ${got.slice(0, 12).map((x) => x.toFixed(1))} vs ${want.slice(0, 12).map((x) => x.toFixed(1))}`);
      // The tone swells five times in 20 s: the shape is there, not a flat band.
      assert.ok(Math.min(...got) < 15 && Math.max(...got) > 50, `${Math.min(...got)}–${Math.max(...got)} px`);
      await page.close();
    });
  }
});

describe('playback', () => {
  test('the WAV plays, its clock moves; waveform drawn from its own decoding', async () => {
    const { page, detail } = await openCall('01011110001');
    await detail.getByRole('heading', { name: '김민수' }).waitFor();
    await page.waitForFunction(() => document.querySelector('.wave-note') === null);
    assert.equal(await total(detail), '00:20');
    assert.match(await detail.locator('.detail-sub').textContent(), /2026.*· 20초 완료$/);
    assert.equal(await playedBars(page), 0);
    await detail.getByRole('button', { name: '재생', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('audio').currentTime > 1.2);
    // The clock follows the element's time updates, which come a few times a second.
    await expectClockPast(detail, '00:00');
    await detail.getByRole('button', { name: '일시정지' }).click();
    assert.ok((await settledBars(page, (n) => n > 0)) > 0);
    assert.equal((await audioState(page)).paused, true);
    await page.close();
  });

  test('waveform click, slider and keys seek without starting playback; buttons keep within the recording', async () => {
    const { page, detail } = await openCall('01011110001');
    await page.waitForFunction(() => document.querySelector('audio').duration > 0 && !document.querySelector('.wave-note'));
    const wave = detail.getByRole('button', { name: '파형 - 눌러서 그 지점부터 듣기' });
    const r = await wave.locator('canvas').boundingBox();
    await page.mouse.click(r.x + r.width * 0.51, r.y + r.height / 2);
    await expectClock(detail, '00:10');
    let a = await audioState(page);
    assert.equal(a.paused, true);
    assert.ok(Math.abs(a.time - 10.2) < 0.1, `at ${a.time}`);
    const bars = await settledBars(page, (n) => Math.abs(n - 122) <= 1);
    assert.ok(Math.abs(bars - 122) <= 1, `played bars: ${bars}`);
    // The waveform has the focus now: arrows move 5 s.
    await page.keyboard.press('ArrowLeft');
    await expectClock(detail, '00:05');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await expectClock(detail, '00:15');
    await detail.getByRole('slider', { name: '재생 위치 옮기기' }).fill('3');
    await expectClock(detail, '00:03');
    await detail.getByRole('button', { name: '10초 전' }).click();
    await expectClock(detail, '00:00');
    await detail.getByRole('button', { name: '10초 후' }).press('Enter');
    await expectClock(detail, '00:10');
    await detail.getByRole('button', { name: '10초 후' }).press('Enter');
    await detail.getByRole('button', { name: '10초 후' }).press('Enter');
    await expectClock(detail, '00:20');
    await detail.getByRole('button', { name: '정지', exact: true }).press('Enter');
    await expectClock(detail, '00:00');
    assert.equal(await settledBars(page, (n) => n === 0), 0);
    a = await audioState(page);
    assert.equal(a.paused, true);
    await page.close();
  });

  test('the m4a loads and plays', async () => {
    const { page, detail } = await openCall('01011110002');
    await page.waitForFunction(() => document.querySelector('audio').duration > 0, null, { timeout: 10000 });
    assert.equal(await total(detail), '00:20');
    assert.equal(await detail.locator('.err-line').count(), 0);
    await page.close();
  });

  test('an AMR the web engine cannot play switches to its Opus copy without a message', async () => {
    const { page, detail } = await openCall('01011110003');
    await page.waitForFunction(() => document.querySelector('audio').duration > 0, null, { timeout: 10000 });
    assert.match((await audioState(page)).src, /phone\.opus(&token=[0-9a-f]+)?$/);
    await page.waitForFunction(() => document.querySelector('.wave-note') === null);
    assert.equal(await total(detail), '00:20');
    assert.equal(await detail.locator('.err-line').count(), 0);
    await detail.getByRole('button', { name: '재생', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('audio').currentTime > 0.5);
    await detail.getByRole('button', { name: '일시정지' }).click();
    await page.close();
  });

  test('a moved-away recording without a copy: waveform note, flat line, --:--, disabled slider and the error line', async () => {
    const { page, detail } = await openCall('01011110004');
    await detail.getByRole('alert').filter({ hasText: '재생 파일을 불러올 수 없습니다 (파일 이동·삭제 또는 형식 문제)' }).waitFor();
    await detail.getByText('소리 모양을 못 읽었습니다 — 재생은 그대로 됩니다').waitFor();
    assert.equal(await total(detail), '--:--');
    assert.equal(await detail.getByRole('slider', { name: '재생 위치 옮기기' }).isDisabled(), true);
    assert.equal(await detail.getByRole('button', { name: '재생', exact: true }).isDisabled(), true);
    assert.equal(await playedBars(page), 0);
    // Clicking the flat line does nothing before any metadata.
    await detail.getByRole('button', { name: '파형 - 눌러서 그 지점부터 듣기' }).click();
    await expectClock(detail, '00:00');
    await page.close();
  });
});

describe('transcript', () => {
  test('a click on a line seeks and lights it while paused; while playing the lit line follows and the box scrolls', async () => {
    const { page, detail } = await openCall('01011110001', { width: 1180, height: 640 });
    await page.waitForFunction(() => document.querySelector('audio').duration > 0);
    const box = detail.locator('.hl-box.transcript');
    const lit = () => detail.locator('.tv-line.on .tv-time').textContent();
    assert.equal(await detail.locator('.tv-speaker').count(), 10);
    await detail.getByRole('button', { name: /^00:07 7초 줄입니다/ }).click();
    await expectClock(detail, '00:07');
    assert.equal(await lit(), '00:07');
    assert.equal((await audioState(page)).paused, true);
    // Paused: the view stays where the user scrolled it.
    await box.evaluate((el) => { el.scrollTop = 0; });
    await page.waitForTimeout(400);
    assert.equal(await box.evaluate((el) => el.scrollTop), 0);
    await detail.getByRole('button', { name: /^00:14 / }).click();
    await detail.getByRole('button', { name: '재생', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('.tv-line.on .tv-time')?.textContent === '00:15', null, { timeout: 5000 });
    await detail.getByRole('button', { name: '일시정지' }).click();
    const { scrollTop, lineMid, boxMid } = await box.evaluate((el) => {
      const on = el.querySelector('.tv-line.on').getBoundingClientRect();
      const b = el.getBoundingClientRect();
      return { scrollTop: el.scrollTop, lineMid: on.top + on.height / 2, boxMid: b.top + b.height / 2 };
    });
    assert.ok(scrollTop > 0);
    assert.ok(Math.abs(lineMid - boxMid) < 40 || scrollTop === await box.evaluate((el) => el.scrollHeight - el.clientHeight));
    await page.close();
  });

  // A click on the waveform at a fraction of its width.
  const clickWave = async (detail, at) => {
    const canvas = detail.getByRole('button', { name: '파형 - 눌러서 그 지점부터 듣기' }).locator('canvas');
    const r = await canvas.boundingBox();
    await canvas.click({ position: { x: r.width * at, y: r.height / 2 } });
  };
  // Every element that scrolls around the detail, with its offset.
  const scrolledAround = (detail) => detail.evaluate((el) => {
    const out = [];
    for (let p = el; p; p = p.parentElement) if (p.scrollTop) out.push(`${p.className || p.tagName}: ${p.scrollTop}`);
    return out;
  });

  for (const [name, viewport] of Object.entries(SIZES)) {
    test(`at ${viewport.width}×${viewport.height} playback moves only the transcript box, never the detail around it`, async () => {
      for (const phone of ['01011110005', '01011110001']) {
        const { page, detail } = await openCall(phone, viewport);
        await page.waitForFunction(() => document.querySelector('audio').duration > 0);
        // Scrolled by the user to where the button shows.
        const play = detail.getByRole('button', { name: '재생', exact: true });
        await play.scrollIntoViewIfNeeded();
        const before = await scrolledAround(detail);
        await play.click();
        await page.waitForFunction(() => document.querySelector('.tv-line.on .tv-time')?.textContent === '00:03', null, { timeout: 6000 });
        // Past a smooth scroll's end.
        await page.waitForTimeout(400);
        assert.deepEqual(await scrolledAround(detail), before, phone);
        const pause = detail.getByRole('button', { name: '일시정지' });
        await pause.click();
        assert.equal(await pause.evaluate((b) => { const r = b.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; }), true);
        await page.close();
      }
    });
  }

  test('the transcript follows until the user scrolls it away; the next seek takes the following up again', async () => {
    const { page, detail } = await openCall('01011110001', { width: 1180, height: 640 });
    await page.waitForFunction(() => document.querySelector('audio').duration > 0 && !document.querySelector('.wave-note'));
    const box = detail.locator('.hl-box.transcript');
    const litAt = (t) => page.waitForFunction((want) => document.querySelector('.tv-line.on .tv-time')?.textContent === want, t, { timeout: 6000 });
    const top = () => box.evaluate((el) => el.scrollTop);
    await detail.getByRole('button', { name: /^00:08 / }).click();
    await detail.getByRole('button', { name: '재생', exact: true }).click();
    await litAt('00:09');
    await page.waitForTimeout(400);
    assert.ok(await top() > 0);
    // The user wheels back to the top while it plays.
    await box.hover({ position: { x: 100, y: 30 } });
    await page.mouse.wheel(0, -3000);
    await page.waitForFunction((el) => el.scrollTop === 0, await box.elementHandle(), { timeout: 5000 });
    await litAt('00:11');
    await page.waitForTimeout(400);
    assert.equal(await top(), 0);
    // A seek on the waveform: the box follows again, the lit line in its middle.
    await clickWave(detail, 0.78);
    await litAt('00:16');
    await page.waitForTimeout(400);
    await detail.getByRole('button', { name: '일시정지' }).click();
    const { scrollTop, lineMid, boxMid, end } = await box.evaluate((el) => {
      const on = el.querySelector('.tv-line.on').getBoundingClientRect();
      const b = el.getBoundingClientRect();
      return { scrollTop: el.scrollTop, lineMid: on.top + on.height / 2, boxMid: b.top + b.height / 2, end: el.scrollHeight - el.clientHeight };
    });
    assert.ok(scrollTop > 0);
    assert.ok(Math.abs(lineMid - boxMid) < 40 || scrollTop === end, `line at ${lineMid}, box middle ${boxMid}`);
    await page.close();
  });

  test('a 10,000-line call: its lines are drawn near the view only, scrolling shows the rest, the lit line follows a seek', async () => {
    const { page, detail } = await openCall('01011110006');
    const box = detail.locator('.hl-box.transcript');
    await detail.getByRole('button', { name: /^00:00 0번째 줄/ }).waitFor();
    const drawn = () => box.locator('.tv-line').count();
    assert.ok(await drawn() < 1000, `${await drawn()} lines in the document`);
    assert.equal(await detail.locator('.tv-speaker').first().textContent(), '화자1');
    await page.waitForFunction(() => document.querySelector('audio').duration > 0);
    await detail.getByRole('button', { name: '재생', exact: true }).click();
    await clickWave(detail, 0.8);
    // 800 s in: the last of that second's ten lines, in the box's view.
    await page.waitForFunction(() => /^13:2\d$/.test(document.querySelector('.tv-line.on .tv-time')?.textContent ?? ''), null, { timeout: 6000 });
    await page.waitForTimeout(400);
    await detail.getByRole('button', { name: '일시정지' }).click();
    const seen = await box.evaluate((el) => {
      const on = el.querySelector('.tv-line.on');
      const r = on.getBoundingClientRect();
      const b = el.getBoundingClientRect();
      return { inView: r.top >= b.top && r.bottom <= b.bottom, n: Number(on.dataset.line) };
    });
    assert.ok(seen.inView, 'the lit line is in the box');
    assert.ok(seen.n >= 7990 && seen.n < 8100 && seen.n % 10 === 9, `lit line ${seen.n}`);
    assert.ok(await drawn() < 1000);
    // The user scrolls to the very end: the last lines are there.
    await box.evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await detail.getByRole('button', { name: /^16:39 9999번째 줄/ }).waitFor();
    await page.close();
  });

  test('the editor asks before discarding only a changed text; a save stores it and shows the edit mark', async () => {
    const { page, detail } = await openCall('01011110001');
    assert.equal(await detail.getByText(/^사람이 고침/).count(), 0);
    await detail.getByRole('button', { name: '고치기' }).click();
    const area = detail.getByRole('textbox', { name: '자막 고치기' });
    assert.equal(await area.inputValue(), TRANSCRIPT);
    await area.press('End');
    await area.pressSequentially(' 추가');
    await detail.getByRole('button', { name: '그만두기' }).click();
    await detail.getByText('고친 내용을 버릴까요?', { exact: true }).waitFor();
    await detail.getByRole('button', { name: '계속 고침' }).click();
    assert.equal(await detail.getByText('고친 내용을 버릴까요?', { exact: true }).count(), 0);
    // Restored by hand: closing asks nothing.
    await area.fill(TRANSCRIPT);
    await detail.getByRole('button', { name: '그만두기' }).click();
    assert.equal(await area.count(), 0);
    await detail.getByRole('button', { name: '고치기' }).click();
    await area.fill(TRANSCRIPT.replace('0초 줄입니다', '고친 첫 줄'));
    await detail.getByRole('button', { name: '저장' }).click();
    await detail.getByText(/^사람이 고침 · \d\d-\d\d \d\d:\d\d$/).waitFor();
    await detail.getByRole('button', { name: /^00:00 고친 첫 줄/ }).waitFor();
    const sock = openPage(q);
    await sock.opened;
    const stored = await sock.call('get_call', { id: 1 });
    sock.close();
    assert.equal(stored.value.transcript, TRANSCRIPT.replace('0초 줄입니다', '고친 첫 줄'));
    // Put it back for the other tests.
    await detail.getByRole('button', { name: '고치기' }).click();
    await area.fill(TRANSCRIPT);
    await detail.getByRole('button', { name: '저장' }).click();
    await area.waitFor({ state: 'detached' });
    await page.close();
  });
});

describe('screenshots', () => {
  for (const [name, viewport] of Object.entries(SIZES)) {
    test(`call detail at ${viewport.width}×${viewport.height}`, async () => {
      const { page, detail } = await openCall('01011110001', viewport);
      await page.waitForFunction(() => document.querySelector('.wave-note') === null);
      await detail.getByRole('button', { name: /^00:06 / }).click();
      await page.evaluate(() => document.fonts.ready);
      await page.evaluate(() => document.querySelectorAll('*').forEach((el) => { if (el.scrollTop && !el.closest('.hl-box')) el.scrollTop = 0; }));
      await page.screenshot({ path: path.join(SHOTS, `call-detail-${name}.png`) });
      const missing = await openCall('01011110004', viewport);
      await missing.detail.getByRole('alert').waitFor();
      await missing.page.screenshot({ path: path.join(SHOTS, `call-detail-missing-${name}.png`) });
      await missing.page.close();
      await page.close();
    });
  }
});
