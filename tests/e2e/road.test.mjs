// The first day on a Linux machine, arranged the way the README's Components
// paragraph tells a user to: the system's ffmpeg, the engines on PATH (or
// under the runtime folder's bin/<folder>), the model files put into models/
// by hand. Nothing is placed for the program that a user would not place.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, describe, test } from 'node:test';
import { BIN, startQedrin } from './harness.mjs';
import { archiveSql, makeRecording, openCallByNumber, openRealPage, sessionContext, until } from './page_harness.mjs';

const STANDINS = path.join(path.dirname(BIN), 'standins');
const ENGINES = {
  whisper: ['whisper-cli', 'whisper-server'],
  llama: ['llama-server', 'llama-completion', 'llama-mtmd-cli'],
};
const SYSTEM_FFMPEG = { ffmpeg: '/usr/bin/ffmpeg', ffprobe: '/usr/bin/ffprobe' };
const MODELS = ['ggml-large-v3-turbo-q5_0.bin', 'gemma-4-E4B-it-Q4_K_M.gguf'];

const dirs = [];
function freshDir(prefix) {
  const d = mkdtempSync(path.join(tmpdir(), prefix));
  dirs.push(d);
  return d;
}
after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

// Copied, as a user copies or unpacks a build: a link would keep the
// program's own folder, and with it whatever sits beside it.
function put(program, at) {
  mkdirSync(path.dirname(at), { recursive: true });
  copyFileSync(program, at);
  chmodSync(at, 0o755);
  return at;
}

// A home of the user's own: their programs in ~/.local/bin (their builds of
// the engines: the stand-ins under the real names) and their folders, named
// as people name them.
function userHome() {
  const home = freshDir('qedrin-home-');
  const bin = path.join(home, '.local', 'bin');
  for (const names of Object.values(ENGINES)) for (const n of names) put(path.join(STANDINS, n), path.join(bin, n));
  return { home, bin };
}

// The three machines: engines on PATH with the system's ffmpeg; everything
// under bin/ and nothing on PATH; the engines on PATH and no ffmpeg at all.
function arrange(kind) {
  const runtimeDir = freshDir('qedrin-road-');
  mkdirSync(path.join(runtimeDir, 'bin'));
  const { home, bin } = userHome();
  const folders = (...names) => {
    const at = path.join(home, ...names);
    mkdirSync(at, { recursive: true });
    return at;
  };
  const inbox = folders('문서', '통화 녹음');
  const archive = folders('문서', '통화 보관함');
  if (kind === 'bin') {
    for (const [folder, names] of Object.entries(ENGINES))
      for (const n of names) put(path.join(STANDINS, n), path.join(runtimeDir, 'bin', folder, n));
    for (const [n, target] of Object.entries(SYSTEM_FFMPEG)) put(target, path.join(runtimeDir, 'bin', 'ffmpeg', n));
    return { runtimeDir, home, inbox, archive, PATH: freshDir('qedrin-emptypath-'),
      where: (folder, n) => path.join(runtimeDir, 'bin', folder, n) };
  }
  // Without /usr/bin nothing of the system's ffmpeg is left to find.
  const PATH = kind === 'path' ? `${bin}:${process.env.PATH}` : bin;
  return { runtimeDir, home, inbox, archive, PATH,
    where: (folder, n) => (folder === 'ffmpeg' ? SYSTEM_FFMPEG[n] : path.join(bin, n)) };
}

const sql = archiveSql;

const nav = (page) => page.getByRole('navigation', { name: '메뉴' });
const openTab = (page, label) => nav(page).getByRole('button', { name: label, exact: true }).click();

// The work screen's own picker in browser mode, as a user goes: to the home
// folder, then a double click on each folder on the way, then choose it.
async function pickFolder(page, button, home, folder) {
  await button.click();
  const picker = page.getByRole('dialog', { name: '폴더 선택' });
  const at = (p) => page.waitForFunction((want) => document.querySelector('.qp-path')?.value === want
    && document.querySelector('.qp-status')?.textContent !== '불러오는 중…', p);
  await picker.getByLabel('폴더 경로').fill(home);
  await picker.getByRole('button', { name: '이동' }).click();
  await at(home);
  let here = home;
  for (const name of path.relative(home, folder).split(path.sep)) {
    await picker.locator('.qp-item', { hasText: name }).dblclick();
    here = path.join(here, name);
    await at(here);
  }
  await picker.getByRole('button', { name: '이 폴더 선택' }).click();
  await picker.waitFor({ state: 'detached' });
}

// The work screen: both folders picked, the scan, the batch; the lines of its log.
async function workDay(page, q, home, inbox, archive, count, outcome = /^\d+건 처리 완료\. \[조회\] 화면에서 확인하세요\.$/) {
  await openTab(page, '통화 작업');
  const work = page.getByRole('region', { name: '통화 작업 (일괄)' });
  await pickFolder(page, work.getByRole('button', { name: '폴더 선택' }), home, inbox);
  await work.getByRole('region', { name: '녹음 폴더' }).getByText(inbox, { exact: true }).waitFor();
  await pickFolder(page, work.getByRole('button', { name: '보관함 변경' }), home, archive);
  await work.getByRole('region', { name: '보관함 (여기로 이동·정리)' }).getByText(archive, { exact: true }).waitFor();
  await until(() => sql(q, "SELECT value FROM app_settings WHERE key='recordings_folder'"), inbox);
  await until(() => sql(q, "SELECT value FROM app_settings WHERE key='archive_folder'"), archive);
  await work.getByRole('button', { name: '스캔', exact: true }).click();
  await work.getByText(`${count}개를 보관함에 가져왔습니다.`, { exact: false }).waitFor({ timeout: 15000 });
  await work.getByRole('button', { name: '이번 스캔분 처리' }).click();
  await work.getByText(outcome).waitFor({ timeout: 60000 });
  await work.getByText(/^마지막 처리 로그 보기/).click();
  // The log is drawn a frame after it opens: read it once its lines are there.
  const log = work.getByRole('log', { name: '마지막 처리 로그' }).locator('.term-text');
  await log.first().waitFor();
  return log.allTextContents();
}

describe('the first day on a Linux machine', () => {
  let q;
  let browser;
  afterEach(async () => {
    await browser?.close();
    browser = null;
    await q?.stop();
    q = null;
  });

  for (const kind of ['path', 'bin']) {
    test(`engines ${kind === 'path' ? 'on PATH with the system\'s ffmpeg, an empty runtime bin/' : 'under bin/, nothing on PATH'}: setup, pickers, scan, batch, call detail, Opus copy`, async () => {
      const { runtimeDir, home, inbox, archive, PATH, where } = arrange(kind);
      makeRecording(path.join(inbox, '수신_01055551234_20260504_143005.wav'), 5);
      makeRecording(path.join(inbox, '발신_01077770000_20260504_150010.wav'), 3);
      q = await startQedrin({ runtimeDir, env: { PATH, HOME: home } });
      browser = await sessionContext(q);
      const page = await openRealPage(q, browser.context);

      // The engines count as installed; the models are left to the user.
      const setup = page.getByRole('region', { name: '설치 준비' });
      await setup.waitFor();
      const row = (label) => setup.getByRole('list', { name: '구성요소' }).locator('li', { hasText: label });
      for (const label of ['ffmpeg', 'whisper.cpp', 'llama.cpp']) await row(label).getByText('설치됨').waitFor();
      await row('Gemma4').getByText('직접 넣어야 함').waitFor();
      // 시작 with nothing to fetch names what is left and how, and stores nothing.
      await setup.getByRole('button', { name: '시작' }).click();
      const alert = setup.getByRole('alert');
      await alert.waitFor();
      const text = await alert.textContent();
      assert.match(text, /^설치 실패: 자동으로 받을 수 없는 구성요소가 남아 있습니다: /);
      for (const m of MODELS) assert.ok(text.includes(`${runtimeDir}/models/${m} 에 넣어 주세요`), text);
      assert.equal(sql(q, 'SELECT count(*) FROM app_settings'), '0');
      // The model files put into models/ by hand, then 다시 확인.
      mkdirSync(path.join(runtimeDir, 'models'));
      for (const m of MODELS) writeFileSync(path.join(runtimeDir, 'models', m), 'model');
      await setup.getByRole('button', { name: '다시 확인' }).click();
      await nav(page).waitFor({ timeout: 10000 });
      assert.equal(sql(q, "SELECT value FROM app_settings WHERE key='asr_model_file'"), MODELS[0]);
      // Everything in place now: a new load goes straight to the main screens.
      await page.reload();
      await nav(page).waitFor({ timeout: 10000 });
      assert.equal(await page.getByRole('region', { name: '설치 준비' }).count(), 0);

      const lines = await workDay(page, q, home, inbox, archive, 2);
      assert.equal(sql(q, 'SELECT group_concat(status) FROM calls'), 'done,done');
      assert.deepEqual(readdirSync(inbox), []);
      for (const f of sql(q, 'SELECT file_path FROM calls').split('\n')) {
        assert.ok(f.startsWith(archive + '/'), f);
        assert.ok(existsSync(f), f);
      }
      // The log names each program that ran by its full path.
      assert.ok(lines.includes(`실행 프로그램: ${where('ffmpeg', 'ffmpeg')}`), lines.join('\n'));
      assert.ok(lines.includes(`실행 프로그램: ${where('whisper', 'whisper-server')}`), lines.join('\n'));
      assert.ok(lines.includes(`실행 프로그램: ${where('llama', 'llama-server')}`), lines.join('\n'));
      assert.ok(lines.includes(`실행 프로그램: ${where('ffmpeg', 'ffprobe')}`), lines.join('\n'));

      await openTab(page, '통화 조회');
      const detail = await openCallByNumber(page, '01055551234');
      await detail.getByText('안녕하세요 고객센터입니다').first().waitFor();
      await detail.getByText('상담 요약: 제품 문의 통화입니다.').first().waitFor();
      // The Opus copy beside each recording, made by the same ffmpeg.
      for (const f of sql(q, 'SELECT stream_path FROM calls').split('\n')) {
        assert.match(f, /\.opus$/);
        const probe = spawnSync('/usr/bin/ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name', '-of', 'csv=p=0', f]);
        assert.equal(probe.stdout.toString().trim(), 'opus', f);
      }
      // The settings' 설치 상태 ticks what ran.
      await openTab(page, '설정');
      const state = page.getByRole('region', { name: '설치 상태' });
      for (const label of ['ffmpeg', 'llama.cpp', 'Gemma4'])
        await state.locator('li[data-present="1"]', { hasText: label }).waitFor();
      await page.close();
    });
  }

  test('everything put in place before the first start: the main screens at once; the scheduler switched on gets the speech model it reads', async () => {
    const { runtimeDir, home, PATH } = arrange('path');
    mkdirSync(path.join(runtimeDir, 'models'));
    for (const m of MODELS) writeFileSync(path.join(runtimeDir, 'models', m), 'model');
    q = await startQedrin({ runtimeDir, env: { PATH, HOME: home } });
    browser = await sessionContext(q);
    const page = await openRealPage(q, browser.context);
    await nav(page).waitFor({ timeout: 10000 });
    assert.equal(await page.getByRole('region', { name: '설치 준비' }).count(), 0);
    assert.equal(sql(q, "SELECT count(*) FROM app_settings WHERE key LIKE 'asr_%'"), '0');
    // The scheduler reads the speech model from the settings alone.
    await openTab(page, '설정');
    await page.getByRole('switch', { name: '녹음 폴더를 주기적으로 자동 스캔·처리' }).check();
    await until(() => sql(q, "SELECT value FROM app_settings WHERE key='schedule_enabled'"), 'true');
    await until(() => sql(q, "SELECT value FROM app_settings WHERE key='asr_model_file'"), MODELS[0]);
    assert.equal(sql(q, "SELECT value FROM app_settings WHERE key='asr_engine'"), 'whisper');
    assert.equal(sql(q, "SELECT value FROM app_settings WHERE key='schedule_gemma_model'"), MODELS[1]);
    await page.close();
  });

  test('no ffmpeg on PATH or under bin/: the call is marked error with the Korean text, the log says where it looked, nothing is lost', async () => {
    const { runtimeDir, home, inbox, archive, PATH } = arrange('none');
    mkdirSync(path.join(runtimeDir, 'models'));
    for (const m of MODELS) writeFileSync(path.join(runtimeDir, 'models', m), 'model');
    makeRecording(path.join(inbox, '수신_01033334444_20260505_091500.wav'), 3);
    q = await startQedrin({ runtimeDir, env: { PATH, HOME: home } });
    browser = await sessionContext(q);
    const page = await openRealPage(q, browser.context);
    const setup = page.getByRole('region', { name: '설치 준비' });
    const ffmpegRow = setup.getByRole('list', { name: '구성요소' }).locator('li', { hasText: 'ffmpeg' });
    await ffmpegRow.getByText('시스템 프로그램 필요').waitFor();
    assert.match(await ffmpegRow.locator('.comp-hint').textContent(), /sudo apt install ffmpeg/);
    await setup.getByRole('button', { name: '나중에 하고 계속' }).click();

    // The batch says that its one call failed, and why.
    const lines = await workDay(page, q, home, inbox, archive, 1, '0건 처리 완료, 1건 실패. 첫 실패: ffmpeg 가 설치되지 않았습니다');
    assert.equal(sql(q, "SELECT status || ' ' || error FROM calls"), 'error ffmpeg 가 설치되지 않았습니다');
    assert.ok(lines.includes(`프로그램을 찾지 못했습니다: ffmpeg — 찾아본 곳: ${runtimeDir}/bin/ffmpeg 아래, PATH(${PATH})`), lines.join('\n'));
    // The recording is filed in the archive and still whole; the call can be processed later.
    const file = sql(q, 'SELECT file_path FROM calls');
    assert.ok(file.startsWith(archive + '/') && existsSync(file), file);
    const probe = spawnSync('/usr/bin/ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]);
    assert.ok(Math.abs(Number(probe.stdout.toString().trim()) - 3) < 0.1, probe.stdout.toString());
    await openTab(page, '대시보드');
    const tile = page.getByRole('region', { name: '대시보드' }).locator('.kpi', { hasText: '처리 실패' }).locator('.kpi-num');
    await until(() => tile.textContent(), '1');
    await openTab(page, '설정');
    await page.getByRole('region', { name: '설치 상태' }).locator('li[data-present="0"]', { hasText: 'ffmpeg' }).waitFor();
    await page.close();
  });
});
