// Self-update against the real program: a loopback manifest server, keys and
// signatures made by minisign in the test, and a copy of the built program
// that the install may replace (build/qedrin itself is never touched).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { BIN, freePort, openPage, startQedrin } from './harness.mjs';
import { openMockedPage, openRealPage, seedInstalled, sessionContext, SIZES, withQedrin } from './page_harness.mjs';

const PLATFORM = `linux-${process.arch === 'x64' ? 'x86_64' : process.arch === 'arm64' ? 'aarch64' : 'unknown'}`;
const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
const KEY = 'derir.updateCheckedAt';

const SHOTS = path.join(import.meta.dirname, 'screenshots');
mkdirSync(SHOTS, { recursive: true });
const work = mkdtempSync(path.join(tmpdir(), 'qedrin-update-e2e-'));
const minisign = (...args) => execFileSync('minisign', args, { stdio: ['ignore', 'ignore', 'pipe'] });
function makeKey(name) {
  minisign('-G', '-W', '-p', path.join(work, `${name}.pub`), '-s', path.join(work, `${name}.key`));
  return path.join(work, `${name}.pub`);
}
// The trusted comment names the build, as the release script writes it.
function signature(name, file, comment = `qedrin 0.2.23 ${PLATFORM}`) {
  const sig = path.join(work, `${path.basename(file)}.${name}.minisig`);
  minisign('-S', '-s', path.join(work, `${name}.key`), '-m', file, '-x', sig, '-t', comment);
  return readFileSync(sig).toString('base64');
}

// The built program with its version text changed: what a 0.2.23 would be.
function newerProgram() {
  const bytes = readFileSync(BIN);
  const from = Buffer.from('0.2.22');
  let n = 0;
  for (let at = bytes.indexOf(from); at !== -1; at = bytes.indexOf(from, at + 1), n++) bytes.write('0.2.23', at);
  assert.ok(n > 0, 'the version text is in the program');
  const file = path.join(work, 'qedrin-0.2.23');
  writeFileSync(file, bytes, { mode: 0o755 });
  return file;
}

// Serves /m.json and /q.bin from `state`; `cut` sends half the artefact
// under the full length and drops the connection.
function manifestServer() {
  const state = { manifest: null, body: Buffer.alloc(0), cut: false, hits: [] };
  const server = http.createServer((req, res) => {
    state.hits.push(req.url);
    if (req.url === '/m.json' && state.manifest) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(state.manifest));
    }
    if (req.url === '/q.bin') {
      res.writeHead(200, { 'Content-Length': state.body.length });
      if (!state.cut) return res.end(state.body);
      res.write(state.body.subarray(0, state.body.length >> 1));
      return setTimeout(() => res.socket.destroy(), 50);
    }
    res.writeHead(404).end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    const base = `http://127.0.0.1:${server.address().port}`;
    resolve({
      state, url: `${base}/m.json`, close: () => new Promise((r) => server.close(r)),
      offer(version, body, sig, { cut = false } = {}) {
        state.body = body;
        state.cut = cut;
        state.manifest = { version, notes: '시험', pub_date: '2026-12-15T09:00:00Z',
                           platforms: { [PLATFORM]: { url: `${base}/q.bin`, signature: sig } } };
      },
    });
  }));
}

const nav = (page) => page.getByRole('navigation', { name: '메뉴' });
async function checkInSettings(page) {
  await nav(page).getByRole('button', { name: '설정' }).click();
  const section = page.getByRole('region', { name: '설정 · 상태' }).locator('[data-section="update"]');
  await section.getByRole('button', { name: '업데이트 확인' }).click();
  return section;
}
const banner = (page) => page.locator('.update-banner');

let srv;
let ourKey;
let newer;
before(async () => {
  ourKey = makeKey('ours');
  makeKey('theirs');
  newer = newerProgram();
  srv = await manifestServer();
});
after(async () => {
  await srv?.close();
  rmSync(work, { recursive: true, force: true });
});

// A copy of the program in a folder of its own, pointed at the test server.
async function startCopy(endpoint) {
  const dir = mkdtempSync(path.join(work, 'bin-'));
  const bin = path.join(dir, 'qedrin');
  copyFileSync(BIN, bin);
  const q = await startQedrin({ bin, env: { QEDRIN_UPDATE_ENDPOINT: endpoint, QEDRIN_UPDATE_PUBKEY_FILE: ourKey } });
  seedInstalled(q);
  return { q, dir, bin, original: sha(bin) };
}

describe('update against the real program', () => {
  test('the same version is no offer; settings says so and notes the time', async () => {
    srv.offer('0.2.22', readFileSync(BIN), signature('ours', BIN, `qedrin 0.2.22 ${PLATFORM}`));
    const { q } = await startCopy(srv.url);
    const browser = await sessionContext(q);
    try {
      const page = await openRealPage(q, browser.context);
      const section = await checkInSettings(page);
      await section.getByText('최신 버전입니다').waitFor();
      const at = Number(await page.evaluate((k) => localStorage.getItem(k), KEY));
      assert.ok(Math.abs(at - Date.now()) < 60000, `stored ${at}`);
      await section.getByText(/^마지막 확인 0분 전 · 세 시간마다 스스로 확인합니다$/).waitFor();
      assert.equal(await banner(page).count(), 0);
    } finally {
      await browser.close();
      await q.stop();
    }
  });

  test('server down: the page says it cannot reach the server and notes no check time', async () => {
    const { q } = await startCopy(`http://127.0.0.1:${await freePort()}/m.json`);
    const browser = await sessionContext(q);
    try {
      const page = await openRealPage(q, browser.context);
      const section = await checkInSettings(page);
      await section.getByText('업데이트 서버에 연결할 수 없습니다 (아직 미배포)').waitFor();
      assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEY), null);
      await section.getByText('아직 한 번도 확인하지 못했습니다 — 네트워크를 확인해 주세요').waitFor();
      assert.equal(await banner(page).count(), 0);
    } finally {
      await browser.close();
      await q.stop();
    }
  });

  test('unverified or older updates replace nothing; a good one installs, restarts and reconnects', async () => {
    const copy = await startCopy(srv.url);
    const { q, dir, bin } = copy;
    const browser = await sessionContext(q);
    try {
      const good = readFileSync(newer);
      const goodSig = signature('ours', newer);
      const tampered = Buffer.from(good);
      tampered[tampered.length >> 1] ^= 0xff;
      const cases = [
        { name: 'tampered', body: tampered, sig: goodSig },
        { name: 'another key', body: good, sig: signature('theirs', newer) },
        // Genuine signatures of ours, over this very file, for other builds.
        { name: 'an older build', body: good, sig: signature('ours', newer, `qedrin 0.2.10 ${PLATFORM}`) },
        { name: 'another platform', body: good, sig: signature('ours', newer, 'qedrin 0.2.23 linux-riscv64') },
        { name: 'truncated', body: good, sig: goodSig, cut: true },
      ];
      for (const c of cases) {
        srv.offer('0.2.23', c.body, c.sig, { cut: c.cut });
        const page = await openRealPage(q, browser.context);
        await banner(page).getByText('새 버전 0.2.23 이(가) 있습니다.').waitFor();
        const button = banner(page).getByRole('button');
        await button.click();
        await banner(page).getByRole('button', { name: '지금 설치' }).waitFor({ timeout: 30000 });
        assert.equal(await button.isEnabled(), true, c.name);
        assert.equal(sha(bin), copy.original, `${c.name}: the program is untouched`);
        assert.deepEqual(readdirSync(dir), ['qedrin'], `${c.name}: nothing left beside it`);
        await page.close();
      }

      // An older version in the manifest: no banner, and settings says current.
      srv.offer('0.2.21', good, goodSig);
      const older = await openRealPage(q, browser.context);
      const section = await checkInSettings(older);
      await section.getByText('최신 버전입니다').waitFor();
      assert.equal(await banner(older).count(), 0);
      await older.close();

      // The good one: installed, the file replaced, restarted on the new program.
      srv.offer('0.2.23', good, goodSig);
      const page = await openRealPage(q, browser.context);
      await page.evaluate(() => { window.beforeRestart = true; });
      await banner(page).getByText('새 버전 0.2.23 이(가) 있습니다.').waitFor();
      await banner(page).getByRole('button', { name: '지금 설치' }).click();
      await page.waitForFunction(() => window.beforeRestart === undefined, null, { timeout: 60000 });
      await page.locator('[data-connected="1"]').waitFor({ state: 'attached', timeout: 20000 });
      assert.equal(sha(bin), sha(newer));
      assert.deepEqual(readdirSync(dir), ['qedrin']);
      assert.equal(readlinkSync(`/proc/${q.proc.pid}/exe`), bin);
      const socket = openPage(q);
      await socket.opened;
      assert.equal((await socket.call('plugin:app|version')).value, '0.2.23');
      socket.close();
      // The new program finds itself current; no banner after the reload.
      const again = await checkInSettings(page);
      await again.getByText('최신 버전입니다').waitFor();
      assert.equal(await banner(page).count(), 0);
    } finally {
      await browser.close();
      await q.stop();
    }
  });
});

describe('update banner timing and screens', () => {
  let q;
  let browser;
  withQedrin((started) => ({ q, browser } = started));

  const T0 = new Date('2026-12-15T09:00:00+09:00').getTime();
  const MIN = 60_000;

  test('checked at start, not on focus at 10 minutes, on focus at 31, forced after 3 hours', async () => {
    const m = await openMockedPage(q, browser.context, { clock: T0, replies: { 'plugin:updater|check': null } });
    const checks = () => m.commands('plugin:updater|check').length;
    const focus = () => m.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await m.waitForCommand('plugin:updater|check');
    const stored = Number(await m.page.evaluate((k) => localStorage.getItem(k), KEY));
    assert.ok(stored >= T0 && stored < T0 + 10_000, `stored ${stored}`);
    await m.page.clock.fastForward(10 * MIN);
    await focus();
    await m.page.waitForTimeout(300);
    assert.equal(checks(), 1);
    await m.page.clock.fastForward(21 * MIN);
    await focus();
    await m.waitForCommand('plugin:updater|check', { count: 2 });
    await focus();  // the attempt just made counts: nothing more
    await m.page.waitForTimeout(300);
    assert.equal(checks(), 2);
    await m.page.clock.fastForward(180 * MIN - 31 * MIN);
    await m.waitForCommand('plugin:updater|check', { count: 3 });
    // The next page of this origin starts without a noted check.
    await m.page.evaluate((k) => localStorage.removeItem(k), KEY);
    await m.page.close();
  });

  test('a failing check writes no time; an offer stays when later checks find none; install failure re-enables', async () => {
    let answer = { error: 'offline' };
    const m = await openMockedPage(q, browser.context, {
      clock: T0,
      replies: {
        'plugin:updater|check': () => answer,
        'plugin:updater|download_and_install': { error: '서명이 맞지 않습니다' },
      },
    });
    await m.waitForCommand('plugin:updater|check');
    await m.page.waitForTimeout(200);
    assert.equal(await m.page.evaluate((k) => localStorage.getItem(k), KEY), null);
    answer = { rid: 7, version: '0.3.0', currentVersion: '0.2.22', date: null, body: null };
    await m.page.clock.fastForward(31 * MIN);
    await m.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await banner(m.page).getByText('새 버전 0.3.0 이(가) 있습니다.').waitFor();
    answer = null;
    await m.page.clock.fastForward(180 * MIN);
    await m.waitForCommand('plugin:updater|check', { count: 3 });
    await m.page.waitForTimeout(200);
    assert.equal(await banner(m.page).count(), 1);
    for (const size of Object.keys(SIZES)) {
      await m.page.setViewportSize(SIZES[size]);
      await m.page.screenshot({ path: path.join(SHOTS, `update-banner-${size}.png`) });
    }
    await banner(m.page).getByRole('button', { name: '지금 설치' }).click();
    const sent = await m.waitForCommand('plugin:updater|download_and_install');
    assert.equal(sent.args.rid, 7);
    await banner(m.page).getByRole('button', { name: '지금 설치' }).waitFor();
    assert.equal(await banner(m.page).getByRole('button').isEnabled(), true);
    // The user asked for the install: its failure says why.
    await m.page.locator('.toasts').getByText('업데이트 설치 실패: 서명이 맞지 않습니다', { exact: true }).waitFor();
    assert.equal(m.commands('plugin:process|restart').length, 0);
    await m.page.close();
  });

  test('an offer the settings check finds is offered by the banner at once', async () => {
    let answer = null;
    const m = await openMockedPage(q, browser.context, {
      clock: T0,
      replies: { 'plugin:updater|check': () => answer },
    });
    await m.waitForCommand('plugin:updater|check');
    await m.page.waitForTimeout(200);
    assert.equal(await banner(m.page).count(), 0);
    answer = { rid: 3, version: '0.3.1', currentVersion: '0.2.22', date: null, body: null };
    const section = await checkInSettings(m.page);
    await section.getByText('새 버전 0.3.1 이(가) 있습니다').waitFor();
    await banner(m.page).getByRole('button', { name: '지금 설치' }).waitFor();
    await m.page.close();
  });

  test('the settings section: status texts and screenshots', async () => {
    const m = await openMockedPage(q, browser.context, {
      clock: T0,
      replies: { 'plugin:updater|check': { rid: 1, version: '0.3.0', currentVersion: '0.2.22' } },
    });
    await m.page.evaluate((k) => localStorage.removeItem(k), KEY);
    const section = await checkInSettings(m.page);
    await section.getByText('새 버전 0.3.0 이(가) 있습니다').waitFor();
    await section.scrollIntoViewIfNeeded();
    for (const size of Object.keys(SIZES)) {
      await m.page.setViewportSize(SIZES[size]);
      await section.scrollIntoViewIfNeeded();
      await m.page.screenshot({ path: path.join(SHOTS, `update-section-${size}.png`) });
    }
    // Keyboard: Tab from the heading reaches the check button, with a ring.
    await section.getByRole('heading', { name: '업데이트' }).click();
    await m.page.keyboard.press('Tab');
    const ring = await section.getByRole('button', { name: '업데이트 확인' })
      .evaluate((el) => el.matches(':focus-visible') && getComputedStyle(el).outlineStyle);
    assert.ok(ring && ring !== 'none', `focus ring: ${ring}`);
    await m.page.close();
  });
});
