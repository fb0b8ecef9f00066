// The command line, one program per runtime folder, restart, and the file
// picker of browser mode, against the real binary.
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, renameSync, rmSync,
  writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { build } from '../../web/node_modules/esbuild/lib/main.js';
import { BIN, freePort, launchBrowser, openPage, request, runQedrin, startQedrin } from './harness.mjs';
import { archiveSql, makeRecording, placeStandins } from './page_harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const alive = (proc) => proc.exitCode === null && proc.signalCode === null;
// No desktop: the default opener falls back to $BROWSER, which writes down
// the address it was given instead of opening anything.
function browserRecorder() {
  const dir = mkdtempSync(path.join(tmpdir(), 'qedrin-opener-'));
  const log = path.join(dir, 'opened.txt');
  const script = path.join(dir, 'browser.sh');
  // The program hands the opener a private file that forwards to the start
  // address; the recorder notes the address inside.
  writeFileSync(script, `#!/bin/sh
if [ -f "$1" ]; then sed -n 's/.*content="0;url=\\([^"]*\\)".*/\\1/p' "$1" | sed 's/&amp;/\\&/g' >> "${log}"
else echo "$1" >> "${log}"; fi
`);
  chmodSync(script, 0o755);
  return {
    env: { BROWSER: script, DISPLAY: '', WAYLAND_DISPLAY: '', XDG_CURRENT_DESKTOP: '' },
    opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
    async waitFor(n, ms = 5000) {
      const deadline = Date.now() + ms;
      while (this.opened().length < n) {
        if (Date.now() > deadline) throw new Error(`opened ${this.opened().length} pages, wanted ${n}`);
        await sleep(50);
      }
      return this.opened();
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

describe('command line', () => {
  test('--help lists the options and variables, --version the version, a mistake names --help', async () => {
    const help = await runQedrin(['--help']);
    assert.equal(help.code, 0);
    for (const word of ['--window', '--browser', '--headless', '--port', 'QEDRIN_PORT', 'VEY_CC_RUNTIME_DIR'])
      assert.ok(help.stdout.includes(word), word);
    const version = await runQedrin(['--version']);
    assert.equal(version.code, 0);
    assert.equal(version.stdout.trim(), 'Qedrin 콜센터 0.2.22');
    const wrong = await runQedrin(['--frobnicate']);
    assert.equal(wrong.code, 2);
    assert.match(wrong.stderr, /알 수 없는 옵션입니다: --frobnicate.*--help/);
  });
});

describe('one program per runtime folder', () => {
  test('a second start hands over: a new page in browser mode, the address in headless mode', async () => {
    const opener = browserRecorder();
    const q = await startQedrin({ args: ['--browser', '--port', '0'], env: opener.env });
    try {
      await opener.waitFor(1);
      const env = { VEY_CC_RUNTIME_DIR: q.runtimeDir, ...opener.env };
      const second = await runQedrin(['--browser', '--port', '0'], env);
      assert.equal(second.code, 0, second.stderr);
      // Handed over and gone, not waiting out a time-out; the bound leaves room for a loaded machine.
      assert.ok(second.ms < 10000, `took ${second.ms} ms`);
      const pages = await opener.waitFor(2);
      // The new page's start address belongs to the first program and works.
      const fresh = new URL(pages[1]);
      assert.equal(Number(fresh.port), q.port);
      const start = await request(q, fresh.pathname + fresh.search, { Cookie: '' });
      assert.equal(start.status, 303);
      assert.match(String(start.headers['set-cookie']), new RegExp(`qedrin_session_${q.port}=`));

      const headless = await runQedrin(['--headless', '--port', '0'], env);
      assert.notEqual(headless.code, 0);
      assert.match(headless.stderr, /이미 실행 중입니다/);
      assert.ok(headless.stderr.includes(`http://127.0.0.1:${q.port}/`), headless.stderr);
      assert.equal(opener.opened().length, 2);
      const page = openPage(q);
      await page.opened;
      assert.equal((await page.call('test_echo', { text: '살아 있음' })).value, '살아 있음');
      page.close();
    } finally {
      await q.stop();
      opener.remove();
    }
  });

  test('a second start with a window, beside one run without: says it cannot open one, and fails', async () => {
    const q = await startQedrin();
    try {
      const opener = browserRecorder();
      const second = await runQedrin(['--browser', '--port', '0'], { VEY_CC_RUNTIME_DIR: q.runtimeDir, ...opener.env });
      assert.notEqual(second.code, 0);
      assert.match(second.stderr, /창 없이\(--headless\) 실행 중인 프로그램이 있어 화면을 열 수 없습니다/);
      assert.ok(second.stderr.includes(`http://127.0.0.1:${q.port}/`), second.stderr);
      assert.doesNotMatch(second.stdout, /앞으로 가져왔습니다/);
      assert.equal(opener.opened().length, 0);
      opener.remove();
    } finally {
      await q.stop();
    }
  });

  test('a killed program leaves no lock behind', async () => {
    const runtimeDir = mkdtempSync(path.join(tmpdir(), 'qedrin-e2e-'));
    const first = await startQedrin({ runtimeDir });
    first.proc.kill('SIGKILL');
    await new Promise((r) => first.proc.once('exit', r));
    const second = await startQedrin({ runtimeDir });
    try {
      const page = openPage(second);
      await page.opened;
      assert.equal((await page.call('test_echo', { text: '다시' })).value, '다시');
      page.close();
    } finally {
      await second.stop();
    }
  });

  test('two starts at the same moment leave exactly one program running', async () => {
    const runtimeDir = mkdtempSync(path.join(tmpdir(), 'qedrin-e2e-'));
    const starts = await Promise.allSettled([startQedrin({ runtimeDir }), startQedrin({ runtimeDir })]);
    const running = starts.filter((s) => s.status === 'fulfilled').map((s) => s.value);
    const refused = starts.filter((s) => s.status === 'rejected').map((s) => String(s.reason));
    try {
      assert.equal(running.length, 1, refused.join('\n'));
      assert.match(refused[0], /이미 실행 중입니다/);
      await sleep(300);
      assert.ok(alive(running[0].proc));
    } finally {
      for (const q of running) await q.stop();
      rmSync(runtimeDir, { recursive: true, force: true });
    }
  });

  test('a runtime folder that cannot hold the lock is reported in Korean', { skip: process.getuid?.() === 0 && 'root writes anywhere' }, async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'qedrin-ro-'));
    chmodSync(dir, 0o500);
    const r = await runQedrin(['--headless', '--port', '0'], { VEY_CC_RUNTIME_DIR: dir });
    chmodSync(dir, 0o700);
    rmSync(dir, { recursive: true, force: true });
    assert.equal(r.code, 101);
    assert.match(r.stderr, /잠금 파일을 만들 수 없습니다/);
  });
});

describe('restart and the page in a browser', () => {
  let q;
  let browser;
  before(async () => {
    const port = await freePort();
    q = await startQedrin({ args: ['--headless', '--port', String(port)] });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
  });

  // The page's own shell module (with the picker) bundled for the test and
  // run inside the real page, where it talks to the real back end.
  async function loadShell(page) {
    const out = await build({ entryPoints: [path.resolve(import.meta.dirname, '../../web/src/shell/index.ts')],
                              bundle: true, format: 'iife', globalName: 'qedrinShell', write: false,
                              outdir: 'out', logLevel: 'silent' });
    for (const f of out.outputFiles) {
      if (f.path.endsWith('.css')) await page.addStyleTag({ content: f.text });
      else await page.evaluate(`${f.text}\nwindow.qedrinShell = qedrinShell;`);
    }
  }

  test('restart keeps local storage, the port and the session; the page reloads', async () => {
    const page = await browser.context.newPage();
    await page.goto(q.startUrl);
    await page.waitForSelector('[data-connected="1"]', { state: 'attached' });
    await page.evaluate(() => { localStorage.setItem('nav_collapsed', '1'); window.beforeRestart = true; });
    const socket = openPage(q);
    await socket.opened;
    assert.equal((await socket.call('plugin:process|restart')).ok, true);
    // Reloaded: the marker is gone, the socket is back, the value is still there.
    await page.waitForFunction(() => window.beforeRestart === undefined, null, { timeout: 20000 });
    await page.waitForSelector('[data-connected="1"]', { state: 'attached', timeout: 20000 });
    assert.equal(await page.evaluate(() => localStorage.getItem('nav_collapsed')), '1');
    const again = openPage(q);
    await again.opened;
    assert.equal((await again.call('test_echo', { text: '같은 포트' })).value, '같은 포트');
    again.close();
    socket.close();
    await page.close();
  });

  test('the program stopped under a running batch: the page says the back end is gone; started again, its new address opens a usable page with nothing lost', async () => {
    const runtimeDir = mkdtempSync(path.join(tmpdir(), 'qedrin-lost-'));
    const inbox = path.join(runtimeDir, 'inbox');
    mkdirSync(inbox);
    placeStandins(runtimeDir, { 'bin/whisper/whisper-server': { delay_ms: 4000 } });
    makeRecording(path.join(inbox, '수신_01012121212_20260504_101500.wav'), 2);
    const port = await freePort();
    const start = () => startQedrin({ args: ['--headless', '--port', String(port)], runtimeDir });
    let p = await start();
    const ctx = await launchBrowser();
    try {
      const page = await ctx.context.newPage();
      await page.goto(p.startUrl);
      await page.locator('[data-connected="1"]').waitFor({ state: 'attached' });
      await page.getByRole('navigation', { name: '메뉴' }).getByRole('button', { name: '통화 작업', exact: true }).click();
      const work = page.getByRole('region', { name: '통화 작업 (일괄)' });
      await work.getByRole('button', { name: '폴더 선택' }).click();
      await page.getByRole('dialog').getByLabel('폴더 경로').fill(inbox);
      await page.getByRole('dialog').getByRole('button', { name: '이동' }).click();
      await page.waitForFunction((d) => document.querySelector('.qp-path')?.value === d, inbox);
      await page.getByRole('dialog').getByRole('button', { name: '이 폴더 선택' }).click();
      await work.getByRole('button', { name: '스캔', exact: true }).click();
      await work.getByText('1개를 보관함에 가져왔습니다.', { exact: false }).waitFor({ timeout: 10000 });
      await work.getByRole('button', { name: '이번 스캔분 처리' }).click();
      await work.getByRole('button', { name: '취소 (전체 중단)' }).waitFor();

      await p.stop();
      await page.getByText('백엔드와의 연결이 끊겼습니다', { exact: false }).first().waitFor({ timeout: 10000 });
      const lost = '백엔드와의 연결이 끊겼습니다 — 다시 연결하는 중입니다. 계속되면 프로그램을 다시 열어 주세요.';
      await page.getByRole('status').filter({ hasText: lost }).waitFor({ timeout: 10000 });

      // Started again, the program gives a new start address; the browser opens it.
      p = await start();
      const again = await ctx.context.newPage();
      await again.goto(p.startUrl);
      await again.locator('[data-connected="1"]').waitFor({ state: 'attached', timeout: 10000 });
      // The page left open belongs to the old session: it keeps saying what to do.
      assert.equal(await page.locator('.conn-line').textContent(), lost);
      const work2 = again.getByRole('region', { name: '통화 작업 (일괄)' });
      await again.getByRole('navigation', { name: '메뉴' }).getByRole('button', { name: '통화 작업', exact: true }).click();
      await work2.getByText(inbox, { exact: true }).waitFor();
      // The call interrupted on the way is still there and is processed now.
      assert.equal(archiveSql(p, 'SELECT count(*) FROM calls'), '1');
      await work2.getByRole('button', { name: '보관함 전체 처리 (녹음 폴더와 무관)' }).click();
      await again.locator('.dlg-yes').click();
      await work2.getByText('1건 처리 완료. [조회] 화면에서 확인하세요.').waitFor({ timeout: 30000 });
      assert.equal(archiveSql(p, 'SELECT status FROM calls'), 'done');
    } finally {
      await ctx.close();
      await p.stop();
      rmSync(runtimeDir, { recursive: true, force: true });
    }
  });

  test('a restart after the program file was replaced runs the new file on the same port', async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'qedrin-update-'));
    const bin = path.join(dir, 'qedrin');
    copyFileSync(BIN, bin);
    const p = await startQedrin({ bin });
    try {
      // An update writes the new program beside the old one and renames it over.
      copyFileSync(BIN, bin + '.new');
      renameSync(bin + '.new', bin);
      const socket = openPage(p);
      await socket.opened;
      assert.equal((await socket.call('plugin:process|restart')).ok, true);
      let exe = '';
      for (let i = 0; i < 100 && !(exe === bin); i++) {
        await sleep(100);
        exe = readlinkSync(`/proc/${p.proc.pid}/exe`);
      }
      assert.equal(exe, bin);  // not "… (deleted)": the old file is gone
      // Started with --port 0, it still answers where it did.
      let again;
      for (let i = 0; i < 50 && !again; i++) {
        const page = openPage(p);
        again = await page.opened.then(() => page, () => null);
        if (!again) await sleep(200);
      }
      assert.equal((await again.call('test_echo', { text: '새 프로그램' })).value, '새 프로그램');
      again.close();
      socket.close();
    } finally {
      await p.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('the in-page picker walks folders and answers a path, or null on cancel', async () => {
    const root = mkdtempSync(path.join(tmpdir(), 'qedrin-pick-'));
    mkdirSync(path.join(root, '녹음', '2024'), { recursive: true });
    for (const f of ['a.m4a', 'b.MP3', 'c.txt']) writeFileSync(path.join(root, '녹음', f), 'x');
    const page = await browser.context.newPage();
    await page.goto(q.startUrl);
    await page.waitForSelector('[data-connected="1"]', { state: 'attached' });
    await loadShell(page);
    try {
      const pick = (options) => page.evaluate((o) => {
        window.picked = 'waiting';
        window.qedrinShell.invoke('plugin:dialog|open', { options: o }).then((v) => { window.picked = v; });
      }, options);
      const picked = () => page.evaluate(() => window.picked);

      // A folder: type the place, walk into a sub-folder with the keyboard, choose it.
      await pick({ directory: true });
      await page.waitForSelector('.qp-dialog');
      await page.fill('.qp-path', path.join(root, '녹음'));
      await page.press('.qp-path', 'Enter');
      await page.waitForSelector('.qp-item:has-text("2024")');
      assert.deepEqual(await page.$$eval('.qp-item', (els) => els.map((e) => e.textContent)), ['2024']);
      await page.focus('.qp-list');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelector('.qp-path').value.endsWith('2024'));
      await page.click('.qp-choose');
      await page.waitForFunction(() => window.picked !== 'waiting');
      assert.equal(await picked(), path.join(root, '녹음', '2024'));

      // A recording: only the filter's extensions are offered.
      await pick({ multiple: false, filters: [{ name: '통화 녹음', extensions: ['m4a', 'mp3', 'wav'] }],
                   defaultPath: path.join(root, '녹음') });
      await page.waitForSelector('.qp-item:has-text("a.m4a")');
      assert.deepEqual(await page.$$eval('.qp-item', (els) => els.map((e) => e.textContent)),
                       ['2024', 'a.m4a', 'b.MP3']);
      mkdirSync(path.join(path.dirname(BIN), 'screenshots'), { recursive: true });
      await page.screenshot({ path: path.join(path.dirname(BIN), 'screenshots', 'browser-file-picker.png') });
      await page.dblclick('.qp-item:has-text("b.MP3")');
      await page.waitForFunction(() => window.picked !== 'waiting');
      assert.equal(await picked(), path.join(root, '녹음', 'b.MP3'));

      // Cancel, with Escape.
      await pick({ directory: true });
      await page.waitForSelector('.qp-dialog');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => window.picked !== 'waiting');
      assert.equal(await picked(), null);
      assert.equal(await page.$('.qp-dialog'), null);
    } finally {
      await page.close();
      rmSync(root, { recursive: true, force: true });
    }
  });

  test('the in-page picker as a widget: up and Backspace, a typed path, arrows and Enter, 취소 and Escape, the filter, no hidden entries, its notes', async () => {
    const root = mkdtempSync(path.join(tmpdir(), 'qedrin-widget-'));
    const rec = path.join(root, '통화 녹음'); // a space and a plus, as users name folders
    for (const d of ['2024', '2025 +백업', '.숨김폴더']) mkdirSync(path.join(rec, d), { recursive: true });
    mkdirSync(path.join(root, '빈폴더'));
    for (const f of ['a.m4a', 'b.MP3', 'c.txt', '.hidden.m4a', '2025 +백업/x.wav']) writeFileSync(path.join(rec, f), 'x');
    const page = await browser.context.newPage();
    await page.goto(q.startUrl);
    await page.waitForSelector('[data-connected="1"]', { state: 'attached' });
    await loadShell(page);
    const pick = (options) => page.evaluate((o) => {
      window.picked = 'waiting';
      window.qedrinShell.invoke('plugin:dialog|open', { options: o }).then((v) => { window.picked = v; });
    }, options);
    const picked = async () => {
      await page.waitForFunction(() => window.picked !== 'waiting');
      return page.evaluate(() => window.picked);
    };
    const dialog = page.getByRole('dialog');
    const items = () => page.$$eval('.qp-item', (els) => els.map((e) => e.textContent));
    const selected = () => page.$eval('.qp-item[aria-selected="true"]', (e) => e.textContent);
    const at = (p) => page.waitForFunction((want) => document.querySelector('.qp-path')?.value === want
      && document.querySelector('.qp-status')?.textContent !== '불러오는 중…', p);
    const note = () => page.locator('.qp-status').textContent();
    try {
      // Folders only, hidden ones left out; the arrows move, Enter opens.
      await pick({ directory: true, defaultPath: rec });
      await at(rec);
      assert.deepEqual(await items(), ['2024', '2025 +백업']);
      assert.equal(await selected(), '2024');
      await page.keyboard.press('ArrowDown');
      assert.equal(await selected(), '2025 +백업');
      await page.keyboard.press('ArrowDown');
      assert.equal(await selected(), '2025 +백업');
      await page.keyboard.press('Enter');
      await at(path.join(rec, '2025 +백업'));
      assert.equal(await note(), '하위 폴더가 없습니다');
      // Backspace and ↑ 상위 폴더 go up one folder each.
      await page.keyboard.press('Backspace');
      await at(rec);
      await dialog.getByRole('button', { name: '↑ 상위 폴더' }).click();
      await at(root);
      assert.deepEqual((await items()).sort(), ['빈폴더', '통화 녹음'].sort());
      // A typed place that cannot be opened: its note, the path put back.
      await dialog.getByLabel('폴더 경로').fill(path.join(root, '없는 폴더'));
      await dialog.getByRole('button', { name: '이동' }).click();
      await page.waitForFunction(() => document.querySelector('.qp-status').textContent.startsWith('폴더를 열 수 없습니다: '));
      assert.equal(await dialog.getByLabel('폴더 경로').inputValue(), root);
      await dialog.getByRole('button', { name: '취소' }).click();
      assert.equal(await picked(), null);

      // An empty folder keeps the note of a failed open after it.
      await pick({ directory: true, defaultPath: path.join(root, '빈폴더') });
      await at(path.join(root, '빈폴더'));
      assert.equal(await note(), '하위 폴더가 없습니다');
      await dialog.getByLabel('폴더 경로').fill(path.join(root, '없는 폴더'));
      await dialog.getByLabel('폴더 경로').press('Enter');
      await page.waitForFunction(() => document.querySelector('.qp-status').textContent !== '불러오는 중…');
      assert.match(await note(), /^폴더를 열 수 없습니다: /);
      await page.keyboard.press('Escape');
      assert.equal(await picked(), null);

      // A file: the filter's extensions in any case, no hidden file; 열기 only on a file.
      await pick({ filters: [{ name: '통화 녹음', extensions: ['m4a', 'mp3'] }], defaultPath: path.join(root, '빈폴더') });
      await at(path.join(root, '빈폴더'));
      assert.equal(await note(), '보여 줄 파일이나 폴더가 없습니다');
      assert.equal(await page.locator('.qp-filter').textContent(), '통화 녹음 (m4a, mp3)');
      await dialog.getByLabel('폴더 경로').fill(rec);
      await dialog.getByRole('button', { name: '이동' }).click();
      await at(rec);
      assert.deepEqual(await items(), ['2024', '2025 +백업', 'a.m4a', 'b.MP3']);
      assert.equal(await dialog.getByRole('button', { name: '열기' }).isDisabled(), true);
      await page.focus('.qp-list');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      assert.equal(await selected(), 'a.m4a');
      assert.equal(await dialog.getByRole('button', { name: '열기' }).isDisabled(), false);
      await page.keyboard.press('Enter');
      assert.equal(await picked(), path.join(rec, 'a.m4a'));
    } finally {
      await page.close();
      rmSync(root, { recursive: true, force: true });
    }
  });

  test('the folder listing is gated and gives names only', async () => {
    const root = mkdtempSync(path.join(tmpdir(), 'qedrin list +'));
    writeFileSync(path.join(root, 'a.m4a'), 'RECORDING-BYTES');
    writeFileSync(path.join(root, 'b.txt'), 'TEXT-BYTES');
    try {
      const target = `/local-dir?path=${encodeURIComponent(root)}&files=1&ext=m4a`;
      // A form's encoding too (a space as "+"), as URLSearchParams writes it.
      for (const asked of [target, '/local-dir?' + new URLSearchParams({ path: root, files: '1', ext: 'm4a' })]) {
        const listed = await request(q, asked);
        assert.equal(listed.status, 200, asked);
        assert.equal(JSON.parse(listed.body.toString()).path, root);
      }
      const ok = await request(q, target);
      assert.equal(ok.status, 200);
      const listing = JSON.parse(ok.body.toString());
      assert.deepEqual(listing.files, ['a.m4a']);
      assert.ok(!ok.body.toString().includes('BYTES'));
      assert.equal((await request(q, target, { Cookie: '' })).status, 403);
      assert.equal((await request(q, target, { Origin: 'http://evil.example' })).status, 403);
      assert.equal((await request(q, '/local-dir?path=relative')).status, 404);
      const home = JSON.parse((await request(q, '/local-dir')).body.toString());
      assert.equal(home.path, (await import('node:fs')).realpathSync(process.env.HOME ?? '/'));
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  test('without native windows the dialog asks the page to pick; other keys keep the ACL text', async () => {
    const socket = openPage(q);
    await socket.opened;
    assert.deepEqual((await socket.call('plugin:dialog|open', { options: { directory: true } })).value,
                     { pickInPage: true });
    for (const key of ['plugin:window|close', 'plugin:webview|create_webview_window', 'plugin:shell|execute',
                       'plugin:fs|read_file'])
      assert.equal((await socket.call(key)).error, `Command ${key} not allowed by ACL`);
    socket.close();
  });
});


