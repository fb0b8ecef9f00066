// Calls recorded as m4a (the usual phone format) and Opus, opened and played
// in the native window: the desktop web engine reads their sound shape and
// plays them without its web process dying. Made with the system's ffmpeg.
// The native page cannot be inspected: chromium at the same size says where
// the play button and the clock are, and the native window's pixels there
// show whether the clock runs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { BIN, openPage, startNativeQedrin, startQedrin } from './harness.mjs';
import { fileRows, placeStandins, sessionContext } from './page_harness.mjs';
import { colourCount, nativeUnavailable, startDisplay } from './xvfb.mjs';

const skip = nativeUnavailable(BIN);
const SHOTS = path.join(import.meta.dirname, 'screenshots', 'native');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A phone's recording: a voice-like tone, 25 s, in the format's usual settings.
const RECORDINGS = [
  { ext: 'm4a', phone: '01031112222', name: '한지민', codec: ['-c:a', 'aac', '-b:a', '32k', '-ar', '16000', '-ac', '1'] },
  { ext: 'opus', phone: '01044445555', name: '오세훈', codec: ['-c:a', 'libopus', '-b:a', '24k', '-ar', '48000', '-ac', '1'] },
];

// What the engine's error output shows when its web process dies.
const DIED = /free\(\)|double free|corrupted|Segmentation|화면 프로세스가 끝났습니다/;

describe('m4a and Opus calls in the native window', { skip: skip ?? false }, () => {
  let x;
  let q;
  let runtimeDir;
  let browser;

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    runtimeDir = mkdtempSync(path.join(tmpdir(), 'qedrin-playback-'));
    placeStandins(runtimeDir);
    mkdirSync(path.join(runtimeDir, 'recordings'));
    const calls = RECORDINGS.map((r, i) => {
      const file = path.join(runtimeDir, 'recordings', `${r.phone}_2026121${i}.${r.ext}`);
      execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-f', 'lavfi', '-i',
                              "sine=frequency=180:duration=25,volume='0.2+0.2*sin(2*t)':eval=frame", ...r.codec, file]);
      return {
        file_path: file, file_name: path.basename(file), phone: r.phone, contact_name: r.name, contact_type: 'contact_name',
        direction: 'inbound', called_at: `2026-12-1${i}T10:00:00+09:00`, duration_sec: 25, status: 'done',
        summary_line: `${r.ext} 통화`, summary: `${r.ext} 녹음 통화`, transcript: '[00:00] 화자1: 안녕하세요.\n[00:05] 화자2: 네 안녕하세요.',
      };
    });
    const seeder = await startQedrin({ runtimeDir });
    await fileRows(seeder, { calls });
    await seeder.stop();
    x = await startDisplay();
    q = await startNativeQedrin(x, { runtimeDir });
    await x.waitWindow('^Qedrin 콜센터$');
    browser = await sessionContext(q);
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
    await x?.stop();
    if (runtimeDir) rmSync(runtimeDir, { recursive: true, force: true });
  });

  // The pixels of one box of a screenshot.
  const crop = ({ width, rgba }, b) => {
    const rows = [];
    for (let y = Math.round(b.y); y < Math.round(b.y + b.height); y++)
      rows.push(rgba.subarray((y * width + Math.round(b.x)) * 4, (y * width + Math.round(b.x + b.width)) * 4));
    return Buffer.concat(rows);
  };

  for (const r of RECORDINGS) {
    test(`a ${r.ext} call opens with its sound shape and plays`, async () => {
      const sock = openPage(q);
      await sock.opened;
      const opened = await sock.call('open_consultation_window', { phone: r.phone, contactName: r.name });
      assert.equal(opened.ok, true, opened.error);
      const win = await x.waitWindow(`^상담 — ${r.name}$`);
      const size = await x.size(win);
      const popup = await browser.context.newPage();
      await popup.setViewportSize(size);
      await popup.goto(new URL(`/?consult=1&phone=${r.phone}&name=${encodeURIComponent(r.name)}`, q.origin).href);
      const play = popup.getByRole('button', { name: '재생', exact: true });
      await play.waitFor();
      await popup.getByText('소리 모양을 읽는 중…').waitFor({ state: 'detached' });
      const playBox = await play.boundingBox();
      const clockBox = await popup.getByLabel('재생 위치', { exact: true }).boundingBox();
      const waveBox = await popup.locator('.wave canvas').boundingBox();
      // Its held audio request would count against the back end's few file answers at a time.
      await popup.close();

      // The window has drawn and read the sound shape (the engine decodes it
      // a piece at a time; this is where its web process died).
      let shot;
      for (let i = 0; i < 60; i++) {
        shot = await x.screenshot(win, path.join(SHOTS, `playback-${r.ext}.png`));
        if (colourCount(shot) > 8) break;
        await sleep(250);
      }
      await sleep(3000);
      assert.doesNotMatch(q.stderr(), DIED);
      const still = await x.screenshot(win, path.join(SHOTS, `playback-${r.ext}.png`));
      assert.ok(colourCount({ ...still, rgba: crop(still, waveBox) }) > 2, 'the sound shape is drawn');

      await x.xdotool('mousemove', '--window', win, String(Math.round(playBox.x + playBox.width / 2)),
                      String(Math.round(playBox.y + playBox.height / 2)));
      await sleep(150);
      // The clock moves on while it plays: the window answers. The engine
      // may take some seconds to learn an Ogg file's length, and the button
      // waits for it, so it is pressed again until the clock runs.
      let moved = false;
      for (let i = 0; i < 60 && !moved; i++) {
        if (i % 4 === 0) await x.xdotool('click', '1');
        await sleep(250);
        const now = await x.screenshot(win, path.join(SHOTS, `playback-${r.ext}-playing.png`));
        moved = !crop(now, clockBox).equals(crop(still, clockBox));
      }
      assert.ok(moved, `the clock did not move\n${q.stderr()}`);
      await sleep(1500);
      assert.doesNotMatch(q.stderr(), DIED);

      await x.xdotool('windowactivate', '--sync', win);
      await x.xdotool('key', 'alt+F4');
      for (let i = 0; i < 50 && (await x.windows(`^상담 — ${r.name}$`)).length > 0; i++) await sleep(100);
      sock.close();
    });
  }
});
