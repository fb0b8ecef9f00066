// Native windows under a private X display: the main window, its limits,
// consultation windows, the file chooser, a second start, and closing.
// Screenshots of the real windows go next to the binary, in screenshots/.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { BIN, openPage, runQedrin, startNativeQedrin } from './harness.mjs';
import { colourCount, nativeUnavailable, startDisplay } from './xvfb.mjs';

const skip = nativeUnavailable(BIN);
const shots = path.join(path.dirname(BIN), 'screenshots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MAIN = '^Qedrin 콜센터$';

// The engine's web processes under the program's process.
function webProcesses(root) {
  const rows = execFileSync('ps', ['-eo', 'pid=,ppid=,comm=']).toString().trim().split('\n')
    .map((l) => l.trim().split(/\s+/)).map(([pid, ppid, comm]) => ({ pid: Number(pid), ppid: Number(ppid), comm }));
  const mine = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const r of rows) if (mine.has(r.ppid) && !mine.has(r.pid)) { mine.add(r.pid); grew = true; }
  }
  return rows.filter((r) => mine.has(r.pid) && r.comm.startsWith('WebKitWebProces')).map((r) => r.pid);
}

describe('native windows', { skip: skip ?? false }, () => {
  let x;
  let q;
  let home;
  let main;
  before(async () => {
    mkdirSync(shots, { recursive: true });
    x = await startDisplay();
    q = await startNativeQedrin(x);
    home = q.home;
    main = await x.waitWindow(MAIN);
  });
  after(async () => {
    await q?.stop();
    await x?.stop();
  });

  // The page has drawn once the window shows more than a few colours.
  async function waitDrawn(id, file) {
    for (let i = 0; i < 100; i++) {
      const image = await x.screenshot(id, file);
      if (colourCount(image) > 8) return image;
      await sleep(300);
    }
    throw new Error(`window ${id} stayed blank`);
  }

  test('the main window opens at 1180×820 on the page and is held at 900×640', async () => {
    assert.deepEqual(await x.size(main), { width: 1180, height: 820 });
    await waitDrawn(main, path.join(shots, 'main-1180x820.png'));
    await sleep(1500);  // the page's socket has connected
    await x.screenshot(main, path.join(shots, 'main-1180x820.png'));
    await x.screenshot(await x.frameOf(main), path.join(shots, 'main-with-title-bar.png'));
    await x.xdotool('windowsize', '--sync', main, '600', '400').catch(() => {});
    await sleep(500);
    assert.deepEqual(await x.size(main), { width: 900, height: 640 });
    await x.screenshot(main, path.join(shots, 'main-at-minimum-900x640.png'));
    await x.xdotool('windowsize', main, '1180', '820');
    await sleep(300);
    // The website data lives in the per-user folder named by the identifier.
    assert.ok((await import('node:fs')).existsSync(path.join(home, 'data', 'kr.morvanite.qedrin-callcenter')));
  });

  test('a consultation window is a native window, counted while it is open', async () => {
    const page = openPage(q);
    await page.opened;
    const opened = await page.call('open_consultation_window', { phone: '010-1234-5678', contactName: '홍길동' });
    assert.equal(opened.ok, true, opened.error);
    const consult = await x.waitWindow('^상담 — 홍길동$');
    assert.deepEqual(await x.size(consult), { width: 620, height: 780 });
    await waitDrawn(consult, path.join(shots, 'consultation-620x780.png'));
    await sleep(1000);
    await x.screenshot(consult, path.join(shots, 'consultation-620x780.png'));
    await x.screenshot(await x.frameOf(consult), path.join(shots, 'consultation-with-title-bar.png'));
    assert.equal((await page.call('count_consultation_windows')).value, 1);

    // A second start raises the main window over it and opens nothing new.
    assert.equal((await x.stacking()).at(-1), Number(consult));
    const second = await runQedrin([], { ...x.env, VEY_CC_RUNTIME_DIR: q.runtimeDir });
    assert.equal(second.code, 0, second.stderr);
    let top;
    for (let i = 0; i < 50 && top !== Number(main); i++) {
      await sleep(100);
      top = (await x.stacking()).at(-1);
    }
    assert.equal(top, Number(main));
    assert.equal(await x.active(), Number(main));
    assert.deepEqual(await x.windows(MAIN), [main]);

    await x.xdotool('windowactivate', '--sync', consult);
    await x.xdotool('key', 'alt+F4');
    for (let i = 0; i < 50 && (await x.windows('^상담 — 홍길동$')).length > 0; i++) await sleep(100);
    assert.equal((await page.call('count_consultation_windows')).value, 0);
    page.close();
  });

  test('the file chooser sits over the calling window: a typed path is answered, Escape is null', async () => {
    const file = path.join(home, 'call-0101.m4a');  // xdotool types ASCII only
    writeFileSync(file, 'x');
    const page = openPage(q);
    await page.opened;
    const cancelled = page.call('plugin:dialog|open', { options: { directory: true } });
    const chooser = await x.waitWindow('^폴더 선택$');
    assert.equal(await x.transientFor(chooser), Number(main));
    await sleep(500);
    await x.screenshot(chooser, path.join(shots, 'folder-chooser.png'));
    await x.xdotool('windowactivate', '--sync', chooser);
    await x.xdotool('key', 'Escape');
    assert.equal((await cancelled).value, null);

    const picked = page.call('plugin:dialog|open', {
      options: { title: '녹음 파일 선택', filters: [{ name: '통화 녹음', extensions: ['m4a', 'mp3'] }] },
    });
    const fileChooser = await x.waitWindow('^녹음 파일 선택$');
    await sleep(500);
    await x.xdotool('windowactivate', '--sync', fileChooser);
    await x.xdotool('key', 'ctrl+l');
    await x.xdotool('type', file);
    await sleep(300);
    await x.xdotool('key', 'Return');
    assert.equal((await picked).value, file);

    // A name that is not UTF-8 ("통화" in CP949, as a Windows zip unpacks it)
    // would reach the page as another name: the chooser says so and stays.
    const odd = path.join(home, 'odd');
    mkdirSync(odd, { recursive: true });
    writeFileSync(Buffer.concat([Buffer.from(odd + '/'), Buffer.from([0xc5, 0xeb, 0xc8, 0xad]), Buffer.from('.m4a')]), 'x');
    const refused = page.call('plugin:dialog|open', { options: { title: '이름 확인', defaultPath: odd } });
    const oddChooser = await x.waitWindow('^이름 확인$');
    await sleep(500);
    await x.xdotool('windowactivate', '--sync', oddChooser);
    await x.xdotool('key', 'Down');
    await sleep(200);
    await x.xdotool('key', 'Return');
    const note = await x.waitWindow('^이름을 읽을 수 없습니다$');
    await x.xdotool('windowactivate', '--sync', note);
    await x.xdotool('key', 'Return');
    await sleep(300);
    assert.deepEqual(await x.windows('^이름 확인$'), [oddChooser]);
    await x.xdotool('windowactivate', '--sync', oddChooser);
    await x.xdotool('key', 'Escape');
    assert.equal((await refused).value, null);
    page.close();
  });

  test('a window whose web process dies says so above the page and shows the page again', async () => {
    const first = await waitDrawn(main, path.join(shots, 'main-before-web-process-ends.png'));
    const ended = webProcesses(q.proc.pid);
    assert.ok(ended.length > 0, 'no web process found');
    for (const pid of ended) process.kill(pid, 'SIGKILL');
    const said = /화면 프로세스가 끝났습니다\(오류로 끝남\): 화면을 다시 불러옵니다/;
    // Generous waits: on a busy machine a new web process takes its time.
    for (let i = 0; i < 150 && !said.test(q.stderr()); i++) await sleep(100);
    assert.match(q.stderr(), said);
    let fresh = [];
    for (let i = 0; i < 300 && fresh.length === 0; i++) {
      await sleep(100);
      fresh = webProcesses(q.proc.pid).filter((pid) => !ended.includes(pid));
    }
    assert.ok(fresh.length > 0, 'the page was not loaded again');
    // The message bar sits above the page, which is drawn below it.
    const band = ({ width, rgba }) => rgba.subarray(0, width * 4 * 40);
    const below = ({ width, height, rgba }) => ({ width, height: height - 80, rgba: rgba.subarray(width * 4 * 80) });
    let again;
    // The bar slides in, so the page may be drawn again before the bar shows.
    for (let i = 0; i < 120; i++) {
      again = await x.screenshot(main, path.join(shots, 'main-after-web-process-ended.png'));
      if (colourCount(below(again)) > 8 && !band(again).equals(band(first))) break;
      await sleep(250);
    }
    assert.ok(colourCount(below(again)) > 8, 'the page was not drawn again');
    assert.ok(!band(again).equals(band(first)), 'no message above the page');
  });

  test('a consultation window outlives the main window, and a second start opens the main window again', async () => {
    const page = openPage(q);
    await page.opened;
    const opened = await page.call('open_consultation_window', { phone: '010-7777-8888', contactName: '이영희' });
    assert.equal(opened.ok, true, opened.error);
    const consult = await x.waitWindow('^상담 — 이영희$');
    await waitDrawn(consult, path.join(shots, 'consultation-alone.png'));
    await x.xdotool('windowactivate', '--sync', main);
    await x.xdotool('key', 'alt+F4');
    for (let i = 0; i < 50 && (await x.windows(MAIN)).length > 0; i++) await sleep(100);
    assert.deepEqual(await x.windows(MAIN), []);
    await sleep(2500);  // longer than a closing program waits for its pages
    assert.equal(q.proc.exitCode, null, `the program ended with the main window:\n${q.stderr()}`);
    assert.deepEqual(await x.windows('^상담 — 이영희$'), [consult]);
    assert.equal((await page.call('count_consultation_windows')).value, 1);

    const second = await runQedrin([], { ...x.env, VEY_CC_RUNTIME_DIR: q.runtimeDir });
    assert.equal(second.code, 0, second.stderr);
    main = await x.waitWindow(MAIN);
    await waitDrawn(main, path.join(shots, 'main-opened-again.png'));

    await x.xdotool('windowactivate', '--sync', consult);
    await x.xdotool('key', 'alt+F4');
    for (let i = 0; i < 50 && (await x.windows('^상담 — 이영희$')).length > 0; i++) await sleep(100);
    assert.equal((await page.call('count_consultation_windows')).value, 0);
    page.close();
  });

  test('closing the main window ends the program', async () => {
    // Listen before the key: the program can end before xdotool's own exit is seen.
    const exited = new Promise((r) => q.proc.once('exit', (c) => r(c)));
    await x.xdotool('windowactivate', '--sync', main);
    await x.xdotool('key', 'alt+F4');
    const code = await Promise.race([exited, sleep(10000).then(() => 'running')]);
    assert.equal(code, 0, `still open: ${(await x.windows(MAIN)).length} main window(s)\n${q.stderr()}`);
  });
});

// A screen lower than the windows' own sizes, under a window manager that
// neither places nor shrinks windows: each window fits the screen, frame and all.
describe('native windows on a low screen', { skip: skip ?? false }, () => {
  let x;
  let q;
  before(async () => {
    x = await startDisplay({ screen: '1024x700', wm: false });
    q = await startNativeQedrin(x);
  });
  after(async () => {
    await q?.stop();
    await x?.stop();
  });

  const inside = (g) => g.x >= 0 && g.y >= 0 && g.x + g.width <= 1024 && g.y + g.height <= 700;

  test('the main and a consultation window open fully on the screen', async () => {
    const main = await x.waitWindow(MAIN);
    const page = openPage(q);
    await page.opened;
    const opened = await page.call('open_consultation_window', { phone: '010-2222-3333', contactName: '박서준' });
    assert.equal(opened.ok, true, opened.error);
    const consult = await x.waitWindow('^상담 — 박서준$');
    await sleep(1000);
    for (const [name, id] of [['main', main], ['consultation', consult]]) {
      const g = await x.geometry(await x.frameOf(id));
      assert.ok(inside(g), `the ${name} window reaches past the screen: ${JSON.stringify(g)}`);
    }
    await x.screenshot(consult, path.join(shots, 'consultation-on-1024x700.png'));
    page.close();
  });
});
