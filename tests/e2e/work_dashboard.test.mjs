// The first day's road: the work screen (folders, scan, batches, their live
// progress and log), the single-file test and the dashboard. Scripted
// replies and events for the rules; then the whole road against the real
// back end with the stand-in engines and recordings made by ffmpeg.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { openPage, startQedrin } from './harness.mjs';
import { openMockedPage, openRealPage, placeStandins, seedBackend, sessionContext, SIZES, until, withQedrin } from './page_harness.mjs';

const SHOTS = path.join(import.meta.dirname, 'screenshots');
let q;
let browser;
withQedrin((started) => ({ q, browser } = started), { prepare: () => mkdirSync(SHOTS, { recursive: true }) });

const T0 = new Date('2026-05-04T10:00:00+09:00');
const WHISPER = 'ggml-large-v3-turbo-q5_0.bin';
const GEMMA = 'gemma-4-E4B-it-Q4_K_M.gguf';
const nav = (page) => page.getByRole('navigation', { name: '메뉴' });
const settings = (values) => (args) => values[args.key] ?? null;
const toast = (page, text) => page.locator('.toasts').getByText(text, { exact: true });
const dialog = (page) => page.getByRole('alertdialog');
const current = (page) => nav(page).locator('[aria-current="page"]').textContent();

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

async function open(replies, tab, opts = {}) {
  const m = await openMockedPage(q, browser.context, { clock: T0, replies, ...opts });
  await nav(m.page).waitFor({ timeout: 10000 });
  if (tab) await nav(m.page).getByRole('button', { name: tab }).click();
  return m;
}

// Events reach a screen once it has asked for them.
async function listening(m, ...events) {
  const deadline = Date.now() + 5000;
  while (!events.every((e) => m.commands('plugin:event|listen').some((c) => c.args.event === e))) {
    if (Date.now() > deadline) throw new Error(`not listening to ${events.join(', ')}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const chips = (page) => page.locator('.proc-chip').evaluateAll((els) => els.map((e) => `${e.textContent}:${e.className.replace('proc-chip', '').trim()}`));
const logLines = (page, name = '처리 로그') => page.getByRole('log', { name }).locator('.term-line')
  .evaluateAll((els) => els.map((e) => [e.querySelector('.term-tag')?.textContent ?? '', e.querySelector('.term-text').textContent]));

describe('work screen', () => {
  test('folders: scan waits for a folder, the pick is stored, the scan counts, a new folder asks for a new scan', async () => {
    const work = () => m.page.getByRole('region', { name: '통화 작업 (일괄)' });
    let pick = '/srv/녹음/5월';
    const m = await open({
      'plugin:dialog|open': () => pick,
      archive_base_dir: '/home/user/.local/share/Vey/callcenter/runtime/archive/recordings',
      scan_recordings: (args) => (args.folder.endsWith('6월') ? [] : [11, 12, 13]),
    }, '통화 작업');
    const scan = work().getByRole('button', { name: '스캔', exact: true });
    await work().getByText('폴더를 선택하세요').waitFor();
    await work().getByText('/home/user/.local/share/Vey/callcenter/runtime/archive/recordings').waitFor();
    assert.equal(await scan.isDisabled(), true);
    await work().getByRole('button', { name: '이번 스캔분 처리' }).click();
    await toast(m.page, '먼저 폴더를 선택하고 [스캔]을 눌러주세요.').waitFor();

    await work().getByRole('button', { name: '폴더 선택' }).click();
    await work().getByText('/srv/녹음/5월').waitFor();
    assert.deepEqual(m.commands('plugin:dialog|open').at(-1).args, { options: { directory: true } });
    assert.deepEqual(m.commands('set_setting').at(-1).args, { key: 'recordings_folder', value: '/srv/녹음/5월' });
    await work().getByRole('checkbox', { name: '하위 폴더까지 포함' }).check();
    await scan.click();
    const count = work().getByText('3개를 보관함에 가져왔습니다. 아래 [일괄 처리]는 이번에 가져온 것만 처리합니다.');
    await count.waitFor();
    assert.deepEqual(m.commands('scan_recordings').at(-1).args, { folder: '/srv/녹음/5월', recursive: true });

    // Changing the archive keeps the scanned ids; a cancelled pick changes nothing.
    pick = '/mnt/보관';
    await work().getByRole('button', { name: '보관함 변경' }).click();
    await work().getByText('/mnt/보관').waitFor();
    assert.deepEqual(m.commands('set_setting').at(-1).args, { key: 'archive_folder', value: '/mnt/보관' });
    assert.equal(await count.isVisible(), true);
    pick = null;
    await work().getByRole('button', { name: '폴더 선택' }).click();
    await m.waitForCommand('plugin:dialog|open', { count: 3 });
    assert.equal(await count.isVisible(), true);

    pick = '/srv/녹음/6월';
    await work().getByRole('button', { name: '폴더 선택' }).click();
    await work().getByText('/srv/녹음/6월').waitFor();
    await count.waitFor({ state: 'detached' });
    await scan.click();
    await m.waitForCommand('scan_recordings', { count: 2 });
    await work().getByRole('button', { name: '이번 스캔분 처리' }).click();
    await toast(m.page, '먼저 폴더를 선택하고 [스캔]을 눌러주세요.').nth(0).waitFor();
    assert.equal(m.commands('process_batch').length, 0);

    // A failed scan leaves no earlier scan's line or ids behind.
    m.reply('scan_recordings', [21, 22]);
    await scan.click();
    const two = work().getByText(/^2개를 보관함에 가져왔습니다/);
    await two.waitFor();
    m.reply('scan_recordings', { error: '녹음 폴더와 보관함이 같은 폴더입니다. 보관함은 정리된 결과가 저장되는 곳이라 스캔 대상이 될 수 없습니다 — 녹음 폴더를 다른 곳으로 지정하세요.' });
    await scan.click();
    await toast(m.page, '스캔 실패: 녹음 폴더와 보관함이 같은 폴더입니다. 보관함은 정리된 결과가 저장되는 곳이라 스캔 대상이 될 수 없습니다 — 녹음 폴더를 다른 곳으로 지정하세요.').waitFor();
    await two.waitFor({ state: 'detached' });
    await work().getByRole('button', { name: '이번 스캔분 처리' }).click();
    await until(() => m.page.locator('.toasts > *').last().innerText(), '먼저 폴더를 선택하고 [스캔]을 눌러주세요.');
    assert.equal(m.commands('process_batch').length, 0);
    await m.page.close();
  });

  test('a scan that answers after the user left the screen still says what it filed', async () => {
    const scan = deferred();
    const m = await open({
      get_setting: settings({ recordings_folder: '/srv/녹음', archive_folder: '/srv/보관' }), scan_recordings: () => scan.promise,
    }, '통화 작업');
    await m.page.getByRole('button', { name: '스캔', exact: true }).click();
    await m.waitForCommand('scan_recordings');
    await nav(m.page).getByRole('button', { name: '대시보드' }).click();
    scan.resolve([4, 5, 6]);
    await toast(m.page, '3개를 보관함에 가져왔습니다. [통화 작업]의 [보관함 전체 처리]로 처리할 수 있습니다.').waitFor();
    await m.page.close();
  });

  // Stored [asr_engine, asr_model_file, asr_mmproj_file] → what the batch receives.
  for (const [what, stored, want] of [
    ['an empty model gives the whisper defaults as a whole', { asr_engine: 'qwen', asr_model_file: '', asr_mmproj_file: 'mm.gguf' },
      { asrEngine: 'whisper', asrModel: WHISPER, asrMmproj: '' }],
    ['a model without an engine runs on whisper', { asr_model_file: 'ggml-small.bin' },
      { asrEngine: 'whisper', asrModel: 'ggml-small.bin', asrMmproj: '' }],
    ['the stored qwen choice goes as stored', { asr_engine: 'qwen', asr_model_file: 'q.gguf', asr_mmproj_file: 'mm.gguf' },
      { asrEngine: 'qwen', asrModel: 'q.gguf', asrMmproj: 'mm.gguf' }],
  ]) {
    test(`"이번 스캔분 처리" sends the scanned ids with the stored engine choice: ${what}`, async () => {
      const m = await open({
        get_setting: settings({ recordings_folder: '/srv/녹음', archive_folder: '/srv/보관', ...stored }),
        scan_recordings: [7, 3, 9], process_batch: 3,
      }, '통화 작업');
      await m.page.getByText('/srv/보관').waitFor();
      assert.equal(m.commands('archive_base_dir').length, 0);
      await m.page.getByRole('button', { name: '스캔', exact: true }).click();
      await m.page.getByText(/^3개를 보관함에 가져왔습니다/).waitFor();
      await m.page.getByRole('button', { name: '이번 스캔분 처리' }).click();
      await m.page.getByText('3건 처리 완료. [조회] 화면에서 확인하세요.').waitFor();
      assert.deepEqual(m.commands('process_batch')[0].args, { ids: [7, 3, 9], ...want, gemmaModel: GEMMA });
      // The ids stay: a second press submits them again.
      await m.page.getByRole('button', { name: '이번 스캔분 처리' }).click();
      await m.waitForCommand('process_batch', { count: 2 });
      assert.deepEqual(m.commands('process_batch')[1].args.ids, [7, 3, 9]);
      await m.page.close();
    });
  }

  test('"보관함 전체 처리" asks about pending + failed calls; none left is a toast without a question', async () => {
    let stats = { total: 9, done: 4, error: 2, pending: 3, empty: 0 };
    const m = await open({ data_stats: () => stats, process_all: 5 }, '통화 작업');
    const all = m.page.getByRole('button', { name: '보관함 전체 처리 (녹음 폴더와 무관)' });
    await all.click();
    await dialog(m.page).waitFor();
    assert.deepEqual(await dialog(m.page).locator('.dlg-msg > div').allTextContents(), [
      '보관함에 있는 미처리 항목 5건을 전부 처리합니다.',
      '※ 이 작업은 "녹음 폴더" 설정과 무관하게, 과거에 등록됐던 것까지 보관함에 있는 모든 미처리 통화를 대상으로 합니다.',
      '계속할까요?',
    ]);
    await dialog(m.page).getByRole('button', { name: '취소' }).click();
    await dialog(m.page).waitFor({ state: 'detached' });
    assert.equal(m.commands('process_all').length, 0);

    await all.click();
    await dialog(m.page).getByRole('button', { name: '확인' }).click();
    await m.page.getByText('5건 처리 완료. [조회] 화면에서 확인하세요.').waitFor();
    assert.deepEqual(m.commands('process_all')[0].args, { asrEngine: 'whisper', asrModel: WHISPER, asrMmproj: '', gemmaModel: GEMMA });

    // None waiting, and not knowing how many wait, are told apart.
    for (const [answer, said] of [
      [{ total: 4, done: 4, error: 0, pending: 0, empty: 0 }, '보관함에 미처리 항목이 없습니다.'],
      [{ error: 'database is locked' }, '미처리 항목을 세지 못했습니다: database is locked'],
    ]) {
      stats = answer;
      const asked = m.commands('data_stats').length;
      await all.click();
      await m.waitForCommand('data_stats', { count: asked + 1 });
      await toast(m.page, said).first().waitFor();
      assert.equal(await dialog(m.page).count(), 0);
    }
    assert.equal(m.commands('process_all').length, 1);
    await m.page.close();
  });

  test('events fill the stage chips, the stage line and the log; the poll ends the running view; the log keeps 401 and shows 200 collapsed', async () => {
    let running = true;
    const m = await open({ is_batch_running: () => running }, '통화 작업');
    await m.page.getByRole('button', { name: '취소 (전체 중단)' }).waitFor();
    await listening(m, 'pipeline-log', 'pipeline-progress', 'batch-progress');
    await m.page.getByText('처리 준비 중…').waitFor();
    assert.deepEqual(await chips(m.page), ['오디오 변환:', '음성 인식(자막):', '요약 생성:']);

    m.emit('batch-progress', { index: 1, total: 3, file_name: '2024-05-03 김민수.m4a', stage: 'processing', message: '처리 중…' });
    await m.page.locator('.proc-line').getByText('2024-05-03 김민수.m4a · 처리 중…').waitFor();
    m.emit('pipeline-progress', { stage: 'transcribe', message: '자막 생성 중 (whisper)…' });
    await m.page.locator('.proc-line', { hasText: '1/3 · 2024-05-03 김민수.m4a · 자막 생성 중 (whisper)…' }).waitFor();
    assert.equal(await m.page.locator('.proc-line b').textContent(), '1/3');
    assert.deepEqual(await chips(m.page), ['오디오 변환:done', '음성 인식(자막):on', '요약 생성:']);
    assert.equal(await m.page.locator('.proc-chip.on svg.spin').count(), 1);
    m.emit('pipeline-log', { label: 'ffmpeg', line: 'size=  120kB time=00:00:04.00' });
    m.emit('pipeline-log', { label: 'diarize', line: '<b>화자</b> 2명' });
    await m.page.getByText('<b>화자</b> 2명').waitFor();
    assert.deepEqual(await logLines(m.page), [
      ['', '── [1/3] 2024-05-03 김민수.m4a 처리 시작 ──'], ['오디오 변환', 'size=  120kB time=00:00:04.00'], ['화자 분리', '<b>화자</b> 2명'],
    ]);
    for (const [stage, want] of [['extract', ['', '', '']], ['done', ['done', 'done', 'done']]]) {
      m.emit('pipeline-progress', { stage, message: stage });
      await m.page.locator('.proc-line', { hasText: ` · ${stage}` }).waitFor();
      assert.deepEqual((await chips(m.page)).map((c) => c.split(':')[1]), want);
    }
    // The next call drops the last call's stage: its own message shows.
    m.emit('batch-progress', { index: 2, total: 3, file_name: 'b.mp3', stage: 'processing', message: '처리 중…' });
    await m.page.locator('.proc-line', { hasText: '2/3 · b.mp3 · 처리 중…' }).waitFor();
    assert.deepEqual((await chips(m.page)).map((c) => c.split(':')[1]), ['', '', '']);

    for (let i = 1; i <= 450; i++) m.emit('pipeline-log', { label: i % 2 ? 'whisper' : 'llama', line: `줄 ${i}` });
    await m.page.getByRole('log', { name: '처리 로그' }).getByText('줄 450', { exact: true }).waitFor();
    const lines = await logLines(m.page);
    assert.equal(lines.length, 401);
    assert.deepEqual([lines[0], lines[399], lines[400]], [['요약 생성', '줄 50'], ['음성 인식', '줄 449'], ['요약 생성', '줄 450']]);
    const atBottom = await m.page.getByRole('log', { name: '처리 로그' })
      .evaluate((el) => el.scrollHeight > el.clientHeight && Math.abs(el.scrollTop + el.clientHeight - el.scrollHeight) <= 1);
    assert.equal(atBottom, true);

    // One poll while running, the page's: in 12 s a 3 s poll asks at most 5
    // times (with real time passing), a second poll of 2 s would add 6.
    const during = m.commands('is_batch_running').length;
    await m.page.clock.runFor(12000);
    assert.ok(m.commands('is_batch_running').length - during <= 5, `${m.commands('is_batch_running').length - during} polls`);

    running = false;
    const polls = m.commands('is_batch_running').length;
    await m.page.clock.runFor(3000);
    await m.waitForCommand('is_batch_running', { count: polls + 1 });
    await m.page.getByRole('button', { name: '이번 스캔분 처리' }).waitFor();
    assert.equal(await m.page.locator('.proc-line').count(), 0);
    const summary = m.page.getByText('마지막 처리 로그 보기 (401줄)');
    await summary.click();
    // The opened block draws its lines on the next frame.
    let shown = [];
    for (let i = 0; i < 50 && shown.length !== 200; i++) {
      if (i > 0) await new Promise((r) => setTimeout(r, 100));
      shown = await logLines(m.page, '마지막 처리 로그');
    }
    assert.equal(shown.length, 200);
    assert.deepEqual([shown[0][1], shown[199][1]], ['줄 251', '줄 450']);
    assert.ok(await m.page.getByRole('log', { name: '마지막 처리 로그' }).evaluate((el) => el.clientHeight <= 220));
    // No further polls of this screen once running is off: in 12 s the frame's
    // 3 s poll asks at most 5 times (with real time passing), a 2 s poll would add 6.
    const after = m.commands('is_batch_running').length;
    await m.page.clock.runFor(12000);
    assert.ok(m.commands('is_batch_running').length - after <= 5, `${m.commands('is_batch_running').length - after} polls`);
    await m.page.close();
  });

  test('a batch this screen starts: running view until it answers, cancel without asking, the refusal of a second batch', async () => {
    let batch = deferred();
    // The back end runs the batch until it answers.
    let running = false;
    const m = await open({
      get_setting: settings({ recordings_folder: '/srv/녹음' }), scan_recordings: [1, 2],
      process_batch: () => { running = true; return batch.promise.finally(() => { running = false; }); },
      cancel_batch: null, is_batch_running: () => running,
    }, '통화 작업');
    await m.page.getByRole('button', { name: '스캔', exact: true }).click();
    await m.page.getByText(/^2개를 보관함에 가져왔습니다/).waitFor();
    await m.page.getByRole('button', { name: '이번 스캔분 처리' }).click();
    const cancel = m.page.getByRole('button', { name: '취소 (전체 중단)' });
    await cancel.click();
    await m.waitForCommand('cancel_batch');
    assert.equal(await dialog(m.page).count(), 0);
    const polls = m.commands('is_batch_running').length;
    await m.page.clock.runFor(3000);
    await m.waitForCommand('is_batch_running', { count: polls + 1 });
    await m.page.clock.runFor(50);
    assert.equal(await cancel.isVisible(), true);
    batch.resolve(1);
    await m.page.getByText('1건 처리 완료. [조회] 화면에서 확인하세요.').waitFor();
    await cancel.waitFor({ state: 'detached' });

    batch = deferred();
    await m.page.getByRole('button', { name: '이번 스캔분 처리' }).click();
    await cancel.waitFor();
    assert.equal(await m.page.getByText('1건 처리 완료. [조회] 화면에서 확인하세요.').count(), 0);
    batch.resolve({ error: '이미 다른 일괄 처리가 진행 중입니다 — 완료 후 다시 시도하세요.' });
    await toast(m.page, '일괄 처리 실패: 이미 다른 일괄 처리가 진행 중입니다 — 완료 후 다시 시도하세요.').waitFor();
    await m.page.getByRole('button', { name: '이번 스캔분 처리' }).waitFor();
    await m.page.close();
  });

  test('a batch refused because the scheduler\'s runs: that batch shows at once, not at the next poll', async () => {
    // A browser of its own: the clock stands still here, and a clock is the
    // whole context's.
    const own = await sessionContext(q);
    try {
      const m = await openMockedPage(q, own.context, {
        clock: T0, paused: true,
        replies: {
          get_setting: settings({ recordings_folder: '/srv/녹음' }), scan_recordings: [1, 2],
          process_batch: { error: '이미 다른 일괄 처리가 진행 중입니다 — 완료 후 다시 시도하세요.' },
          is_batch_running: false,
        },
      });
      await nav(m.page).getByRole('button', { name: '통화 작업' }).click();
      await m.page.getByRole('button', { name: '스캔', exact: true }).click();
      await m.page.getByText(/^2개를 보관함에 가져왔습니다/).waitFor();
      // The scheduler starts its batch between the page's polls.
      m.reply('is_batch_running', true);
      const asked = m.commands('is_batch_running').length;
      await m.page.getByRole('button', { name: '이번 스캔분 처리' }).click();
      await toast(m.page, '일괄 처리 실패: 이미 다른 일괄 처리가 진행 중입니다 — 완료 후 다시 시도하세요.').waitFor();
      await m.waitForCommand('is_batch_running', { count: asked + 1 });
      await m.page.getByRole('button', { name: '취소 (전체 중단)' }).waitFor();
      await m.page.close();
    } finally {
      await own.close();
    }
  });

  test('a batch with failed calls: done and failed counts with the first failure in the error style, kept while the user was away', async () => {
    const batch = deferred();
    let running = false;
    const m = await open({
      get_setting: settings({ recordings_folder: '/srv/녹음' }), scan_recordings: [4, 5, 6],
      process_batch: () => { running = true; return batch.promise.finally(() => { running = false; }); },
      is_batch_running: () => running,
    }, '통화 작업');
    await m.page.getByRole('button', { name: '스캔', exact: true }).click();
    await m.page.getByText(/^3개를 보관함에 가져왔습니다/).waitFor();
    await listening(m, 'batch-progress');
    await m.page.getByRole('button', { name: '이번 스캔분 처리' }).click();
    await m.page.getByRole('button', { name: '취소 (전체 중단)' }).waitFor();
    m.emit('batch-progress', { index: 1, total: 3, file_name: 'a.m4a', stage: 'processing', message: '처리 중…' });
    await m.page.locator('.proc-line', { hasText: '1/3 · a.m4a' }).waitFor();

    // Away on the dashboard while the calls end.
    await nav(m.page).getByRole('button', { name: '대시보드' }).click();
    await m.page.locator('.batch-float').waitFor();
    m.emit('batch-progress', { index: 1, total: 3, file_name: 'a.m4a', stage: 'error', message: 'ffmpeg 가 설치되지 않았습니다' });
    m.emit('batch-progress', { index: 2, total: 3, file_name: 'b.mp3', stage: 'processing', message: '처리 중…' });
    m.emit('batch-progress', { index: 2, total: 3, file_name: 'b.mp3', stage: 'done', message: '완료' });
    m.emit('batch-progress', { index: 3, total: 3, file_name: 'c.wav', stage: 'error', message: '오디오 변환 실패: Invalid data' });
    await m.page.locator('.batch-float', { hasText: 'c.wav' }).waitFor();
    batch.resolve(1);
    await m.page.locator('.batch-float').waitFor({ state: 'detached' });

    await nav(m.page).getByRole('button', { name: '통화 작업' }).click();
    const line = m.page.getByRole('alert').filter({ hasText: '건 처리 완료' });
    await line.waitFor();
    assert.equal(await line.textContent(), '1건 처리 완료, 2건 실패. 첫 실패: ffmpeg 가 설치되지 않았습니다');
    assert.equal(await line.evaluate((el) => getComputedStyle(el).color), 'rgb(192, 57, 43)');
    assert.equal(await m.page.getByText('1건 처리 완료. [조회] 화면에서 확인하세요.').count(), 0);
    await m.page.close();
  });

  test('a batch of the scheduler fills the log of the idle view without switching to the running view', async () => {
    const m = await open({}, '통화 작업');
    await listening(m, 'pipeline-log', 'batch-progress');
    m.emit('batch-progress', { index: 1, total: 1, file_name: 'auto.m4a', stage: 'processing', message: '처리 중…' });
    m.emit('pipeline-log', { label: 'whisper', line: 'whisper_init' });
    await m.page.getByText('마지막 처리 로그 보기 (2줄)').waitFor();
    assert.equal(await m.page.getByRole('button', { name: '취소 (전체 중단)' }).count(), 0);
    await m.page.close();
  });

  test('the two passes over stored calls: busy while they run, their counts and failures', async () => {
    const gate = deferred();
    let relabel = 0;
    const m = await open({ reparse_all: () => gate.promise, relabel_speakers: () => relabel }, '통화 작업');
    await m.page.getByText('파일명을 다시 읽어 전화번호·이름 분류를 갱신합니다 (1588·070·107 등 보강). 자막·요약은 그대로 둡니다.').waitFor();
    await m.page.getByText('⚠ 저장된 자막의 시각은 초 단위라, 소급 교정은 새로 처리하는 것보다 정밀도가 조금 낮습니다. 완전히 정확하게 하려면 그 통화를 다시 처리하십시오.').waitFor();
    await m.page.getByRole('button', { name: '번호 분류 다시 매기기' }).click();
    const busy = m.page.getByRole('region', { name: '번호 분류 정리' }).getByRole('button', { name: '정리 중…' });
    assert.equal(await busy.isDisabled(), true);
    gate.resolve(42);
    await toast(m.page, '42건의 번호 분류를 다시 매겼습니다. [조회]에서 확인하세요.').waitFor();
    m.reply('reparse_all', { error: 'database is locked' });
    await m.page.getByRole('button', { name: '번호 분류 다시 매기기' }).click();
    await toast(m.page, '재분류 실패: database is locked').waitFor();

    const relabelBtn = m.page.getByRole('button', { name: '화자 이름표 다시 매기기' });
    await relabelBtn.click();
    await toast(m.page, '바뀐 통화가 없습니다. (화자분리 결과가 있는 통화가 없거나 이미 교정됨)').waitFor();
    relabel = 6;
    await relabelBtn.click();
    await toast(m.page, '6건의 화자 이름표를 다시 매겼습니다. [조회]에서 확인하세요.').waitFor();
    m.reply('relabel_speakers', { error: '디스크가 가득 찼습니다' });
    await relabelBtn.click();
    await toast(m.page, '화자 이름표 정리 실패: 디스크가 가득 찼습니다').waitFor();
    assert.equal(m.commands('set_setting').length, 0);
    await m.page.close();
  });
});

describe('single-file test', () => {
  test('pick, process with each key falling back on its own, cancel, a failure cleared by the next start, the editable result', async () => {
    let job = deferred();
    const m = await open({
      get_setting: settings({ asr_engine: 'qwen', asr_model_file: '' }),
      'plugin:dialog|open': '/home/user/녹음/상담.m4a',
      process_call: () => job.promise, cancel_call: null,
    }, '단일 테스트');
    const screen = m.page.getByRole('region', { name: '통화 처리' });
    await screen.getByText('녹음 파일을 골라 자막·요약을 만듭니다. 모든 처리는 이 PC에서 실행됩니다.').waitFor();
    await screen.getByText('선택된 파일 없음').waitFor();
    const start = screen.getByRole('button', { name: '처리 시작' });
    assert.equal(await start.isDisabled(), true);
    await screen.getByRole('button', { name: '파일 선택' }).click();
    await screen.getByText('/home/user/녹음/상담.m4a').waitFor();
    assert.deepEqual(m.commands('plugin:dialog|open')[0].args, {
      options: { multiple: false, filters: [{ name: '통화 녹음', extensions: ['m4a', 'mp3', 'wav', 'amr', '3gp', 'ogg', 'aac'] }] },
    });
    await listening(m, 'pipeline-progress');

    await start.click();
    const cancel = screen.getByRole('button', { name: '취소' });
    await cancel.waitFor();
    assert.deepEqual(m.commands('process_call')[0].args, {
      audioPath: '/home/user/녹음/상담.m4a', asrEngine: 'qwen', asrModel: WHISPER, asrMmproj: '', gemmaModel: GEMMA,
    });
    m.emit('pipeline-progress', { stage: 'transcribe', message: '자막 생성 중 (Qwen3-ASR)…' });
    await screen.getByText('자막 생성 중 (Qwen3-ASR)…').waitFor();
    await cancel.click();
    await m.waitForCommand('cancel_call');
    job.resolve({ error: 'Qwen3-ASR 실패 (code -9)' });
    await screen.getByText('처리 실패: Qwen3-ASR 실패 (code -9)').waitFor();
    assert.equal(await screen.getByText('자막 생성 중 (Qwen3-ASR)…').count(), 0);

    // Settings are read again at every start.
    m.reply('get_setting', settings({ asr_engine: 'whisper', asr_model_file: 'ggml-small.bin' }));
    job = deferred();
    await start.click();
    await screen.getByText('처리 실패: Qwen3-ASR 실패 (code -9)').waitFor({ state: 'detached' });
    await m.waitForCommand('process_call', { count: 2 });
    assert.equal(m.commands('process_call')[1].args.asrModel, 'ggml-small.bin');
    job.resolve({ transcript: '[00:00] 화자1: 안녕하세요\n[00:03] 화자2: <i>네</i>', summary: '', speakers: null, duration_sec: 5,
      category: null, summary_line: null, facts: null, score: null, tone: null });
    const summary = screen.getByRole('textbox', { name: '요약 (편집 가능)' });
    const transcript = screen.getByRole('textbox', { name: '자막 (편집 가능)' });
    await transcript.waitFor();
    await screen.getByText('검토 후 사용하세요 — 자동 생성 결과는 청구·CS 근거로 쓰기 전 사람이 교정해야 합니다.').waitFor();
    assert.equal(await summary.inputValue(), '');
    assert.equal(await transcript.inputValue(), '[00:00] 화자1: 안녕하세요\n[00:03] 화자2: <i>네</i>');
    assert.deepEqual([await summary.getAttribute('rows'), await transcript.getAttribute('rows')], ['4', '10']);
    await transcript.fill('고친 자막');
    assert.equal(await transcript.inputValue(), '고친 자막');
    const upload = screen.getByRole('button', { name: '서버 업로드 (준비 중)' });
    assert.equal(await upload.isDisabled(), true);
    assert.equal(await upload.getAttribute('title'), 'P3 후반: 서버 텍스트 업로드');
    assert.ok(!m.log.some((e) => /save|set_setting/.test(e.cmd)), 'nothing is stored');
    await m.page.close();
  });

  test('a failed settings read starts nothing and says so; a job still running when the tab is left is dropped', async () => {
    const job = deferred();
    const m = await open({ get_setting: { error: 'database is locked' }, 'plugin:dialog|open': '/r/a.wav', process_call: () => job.promise }, '단일 테스트');
    await m.page.getByRole('button', { name: '파일 선택' }).click();
    await m.page.getByText('/r/a.wav').waitFor();
    await m.page.getByRole('button', { name: '처리 시작' }).click();
    await m.waitForCommand('get_setting', { count: 3 });
    await m.page.locator('.toasts').getByText('설정을 불러오지 못했습니다: database is locked', { exact: true }).waitFor();
    await m.page.clock.runFor(200);
    assert.equal(m.commands('process_call').length, 0);
    assert.equal(await m.page.getByRole('button', { name: '처리 시작' }).isVisible(), true);
    assert.equal(await m.page.getByRole('alert').filter({ hasText: '처리 실패' }).count(), 0);

    m.reply('get_setting', null);
    await m.page.getByRole('button', { name: '처리 시작' }).click();
    await m.waitForCommand('process_call');
    await nav(m.page).getByRole('button', { name: '대시보드' }).click();
    job.resolve({ error: 'late' });
    await nav(m.page).getByRole('button', { name: '단일 테스트' }).click();
    await m.page.getByText('선택된 파일 없음').waitFor();
    assert.equal(await m.page.getByText('처리 실패: late').count(), 0);
    await m.page.close();
  });
});

const EMPTY = {
  data_stats: { total: 0, done: 0, error: 0, pending: 0, empty: 0 },
  list_callbacks: [], search_calls: [], keyword_alerts: [],
  ingest_state: { last_called_at: null, last_added_at: null, days_since: null, schedule_on: false },
  scoring_progress: { scored_calls: 0, fully_scored: 0, scorable: 0 },
  metrics_overview: {
    calls_total: 0, calls_counted: 0, avg_top_talk_ratio: 0, avg_silence_ratio: 0, avg_longest_monologue_sec: 0,
    max_longest_monologue_sec: 0, avg_interruptions: 0, avg_turns: 0, by_hour: [], by_duration: [], repeat_caller_ratio: 0,
    filler_ratio: null, filler_top: [],
  },
};
const METRICS = {
  ...EMPTY.metrics_overview, calls_total: 120, calls_counted: 96, avg_top_talk_ratio: 0.624, avg_silence_ratio: 0.118,
  avg_longest_monologue_sec: 41.6, max_longest_monologue_sec: 312.2, avg_interruptions: 2.25, avg_turns: 18.2,
  by_hour: [{ hour: 3, count: 1 }, { hour: 9, count: 40 }, { hour: 10, count: 100 }, { hour: 14, count: 62 }, { hour: 17, count: 12 }],
  by_duration: [{ label: '30초 미만', count: 14 }, { label: '1~3분', count: 70 }, { label: '10분 이상', count: 3 }],
  repeat_caller_ratio: 0.25, filler_ratio: null, filler_top: [['어', 31], ['그', 12]],
};
// What the dashboard sent since `from`, its own commands only (the frame polls meanwhile).
const DASH_CMDS = new Set(['data_stats', 'list_callbacks', 'search_calls', 'ingest_state', 'scoring_progress', 'metrics_overview', 'keyword_alerts']);
const sentSince = (m, from) => m.log.slice(from).filter((e) => DASH_CMDS.has(e.cmd)).map((e) => `${e.cmd} ${JSON.stringify(e.args)}`);
const tiles = (page) => page.locator('.kpi').evaluateAll((els) => els.map((e) => `${e.querySelector('.kpi-num').textContent} ${e.querySelector('.kpi-label').textContent}${e.classList.contains('warn') ? ' !' : e.classList.contains('ok') ? ' +' : ''}`));
const dash = (page) => page.getByRole('region', { name: '대시보드' });

describe('dashboard', () => {
  test('an empty archive: zero tiles, no banners, the no-metrics line and both empty lists', async () => {
    const m = await open(EMPTY);
    await dash(m.page).getByText('통화 0건 중 0건을 쟀습니다').waitFor();
    await dash(m.page).getByText('아직 지표를 낼 수 있는 통화가 없습니다. 화자 구분을 켜고 통화를 처리하면 여기에 나옵니다.').waitFor();
    await dash(m.page).getByText('통화 기록이 없습니다. [통화 작업]에서 녹음을 가져오세요.').waitFor();
    await dash(m.page).getByText('예약된 콜백이 없습니다.').waitFor();
    await dash(m.page).getByText('지켜보는 낱말이 나온 통화가 없습니다. 설정에서 낱말을 등록하면 여기에 모입니다.').waitFor();
    await m.page.waitForFunction(() => document.querySelector('.kpi-num')?.textContent === '0');
    assert.deepEqual(await tiles(m.page), ['0 전체 통화', '0 처리 완료 +', '0 처리 대기', '0 처리 실패 !', '0 콜백 예정']);
    assert.equal(await m.page.locator('.ing-wrap, .nudge-wrap').count(), 0);
    for (const cmd of ['data_stats', 'ingest_state', 'scoring_progress']) assert.deepEqual(m.commands(cmd)[0].args, {});
    assert.deepEqual(m.commands('list_callbacks')[0].args, { upcomingOnly: true });
    assert.deepEqual(m.commands('search_calls')[0].args, { query: '' });
    assert.equal(m.commands('search_calls')[0].take, 8, 'the latest calls ask only the rows they show');
    assert.deepEqual(m.commands('metrics_overview')[0].args, { days: 30 });
    assert.deepEqual(m.commands('keyword_alerts')[0].args, { days: 30, limit: 30 });
    await m.page.close();
  });

  test('answers already in when the dashboard opens are drawn with it; one still out shows as loading until it comes', async () => {
    // Notes every panel that ever says it is loading, from the first draw.
    const initScript = `
      window.__loading = new Set();
      new MutationObserver(() => {
        for (const p of document.querySelectorAll('.dash .dash-empty'))
          if (p.textContent === '불러오는 중…') window.__loading.add(p.closest('section').getAttribute('aria-label'));
      }).observe(document, { childList: true, subtree: true, characterData: true });`;
    const late = deferred();
    const m = await open({ ...EMPTY, keyword_alerts: () => late.promise }, null, { initScript });
    const metrics = dash(m.page).getByRole('region', { name: '통화 지표' });
    const watch = dash(m.page).getByRole('region', { name: '지켜보는 말이 나온 통화' });
    await metrics.getByText('통화 0건 중 0건을 쟀습니다').waitFor();
    await watch.getByText('불러오는 중…').waitFor();
    late.resolve([]);
    await watch.getByText('지켜보는 낱말이 나온 통화가 없습니다. 설정에서 낱말을 등록하면 여기에 모입니다.').waitFor();
    assert.deepEqual(await m.page.evaluate(() => [...window.__loading]), ['지켜보는 말이 나온 통화'],
      'only the panel whose answer was still out said it was loading');
    for (const cmd of ['data_stats', 'search_calls', 'metrics_overview', 'keyword_alerts']) assert.equal(m.commands(cmd).length, 1, cmd);
    await m.page.close();
  });

  test('failed reads: dash tiles, a zero callback tile, no banners, no list said to be empty', async () => {
    const fail = { error: 'database is locked' };
    const m = await open({ ...EMPTY, data_stats: fail, list_callbacks: fail, search_calls: fail, ingest_state: fail, scoring_progress: fail, keyword_alerts: fail });
    for (const card of ['최근 통화', '다가오는 콜백', '지켜보는 말이 나온 통화'])
      await dash(m.page).getByRole('region', { name: card }).getByText('불러오지 못했습니다.', { exact: true }).waitFor();
    for (const empty of ['통화 기록이 없습니다. [통화 작업]에서 녹음을 가져오세요.', '예약된 콜백이 없습니다.'])
      assert.equal(await dash(m.page).getByText(empty).count(), 0, empty);
    for (const [name, size] of Object.entries(SIZES)) {
      await m.page.setViewportSize(size);
      await dash(m.page).getByRole('region', { name: '최근 통화' }).scrollIntoViewIfNeeded();
      await m.page.screenshot({ path: path.join(SHOTS, `dashboard-failed-reads-${name}.png`) });
    }
    assert.deepEqual(await tiles(m.page), ['— 전체 통화', '— 처리 완료 +', '— 처리 대기', '— 처리 실패 !', '0 콜백 예정']);
    assert.equal(await m.page.locator('.ing-wrap, .nudge-wrap').count(), 0);
    assert.equal(await m.page.locator('.toast').count(), 0);
    await m.page.close();
  });

  for (const [what, state, title, line] of [
    ['2 days with scheduling on: no banner', { days_since: 2, schedule_on: true }, null, null],
    ['2 days with scheduling off', { days_since: 2, schedule_on: false }, '자동 처리가 꺼져 있습니다', '마지막 통화 2026-05-02 · 자동 처리 꺼짐'],
    ['3 days with scheduling on', { days_since: 3, schedule_on: true }, '3일째 새 통화가 들어오지 않았습니다', '마지막 통화 2026-05-02'],
  ]) {
    test(`freshness banner, ${what}`, async () => {
      const m = await open({ ...EMPTY, ingest_state: { last_called_at: '2026-05-02T16:20:00+09:00', last_added_at: '2026-05-01 07:00:00', ...state } });
      await m.waitForCommand('ingest_state');
      await dash(m.page).getByText('통화 0건 중 0건을 쟀습니다').waitFor();
      const banner = m.page.locator('.ing-wrap');
      if (title === null) {
        assert.equal(await banner.count(), 0);
      } else {
        assert.deepEqual([await banner.locator('.ing-title').textContent(), await banner.locator('.ing-line').textContent()], [title, line]);
        await banner.getByRole('button', { name: '통화 작업 열기' }).click();
        assert.equal(await current(m.page), '통화 작업');
      }
      await m.page.close();
    });
  }

  test('scoring nudge at 7 of 20 fills 35 %; the button goes to scoring', async () => {
    const m = await open({ ...EMPTY, scoring_progress: { scored_calls: 9, fully_scored: 7, scorable: 44 } });
    const nudge = m.page.locator('.nudge-wrap');
    await nudge.getByText('기계 채점이 사람과 얼마나 맞는지 아직 못 쟀습니다').waitFor();
    await nudge.getByText('통화 20건을 직접 매기면 값이 나옵니다 · 지금 7건').waitFor();
    const bar = nudge.getByRole('progressbar');
    assert.equal(await bar.getAttribute('aria-valuenow'), '35');
    assert.equal(await bar.locator('span').evaluate((el) => el.style.width), '35%');
    await nudge.getByRole('button', { name: '매기러 가기' }).click();
    assert.equal(await current(m.page), '빠른 채점');
    await m.page.close();
  });

  test('metrics: figures, the minimum hour bar, ticks, fillers and durations; an error without its "Error:"; chips re-query only their panel and drop a stale answer', async () => {
    const slow = deferred();
    const m = await open({
      ...EMPTY,
      metrics_overview: (args) => (args.days === 30 ? METRICS : args.days === 7 ? slow.promise : { error: 'Error: database is locked' }),
    });
    const panel = dash(m.page).getByRole('region', { name: '통화 지표' });
    await panel.getByText('통화 120건 중 96건을 쟀습니다').waitFor();
    const figures = await panel.locator('.metric-tile').evaluateAll((els) => els.map((e) => `${e.querySelector('.metric-label').textContent} ${e.querySelector('.metric-num').textContent}`));
    assert.deepEqual(figures, ['많이 말한 쪽 62%', '침묵 12%', '평균 최장 독백 42초', '가장 긴 독백 312초', '평균 끼어듦 2.3회', '되걸려 온 전화 25%', '군더더기 말 —']);
    const bars = await panel.locator('.hour-bars > span').evaluateAll((els) => els.map((e) => [e.title, e.style.height]));
    assert.equal(bars.length, 24);
    assert.deepEqual([bars[0], bars[3], bars[10], bars[14]], [['0시 · 0건', '0%'], ['3시 · 1건', '6%'], ['10시 · 100건', '100%'], ['14시 · 62건', '62%']]);
    assert.ok(await panel.locator('.hour-bars > span').nth(3).evaluate((el) => el.getBoundingClientRect().height >= 3));
    assert.deepEqual(await panel.locator('.hour-ticks span').allTextContents(), ['0시', '6시', '12시', '18시', '24시']);
    await panel.getByText('자주 나온 군더더기: 어 31번 · 그 12번').waitFor();
    assert.deepEqual(await panel.locator('.dash-durations li').evaluateAll((els) => els.map((e) => e.textContent)),
      ['30초 미만14건', '1~3분70건', '10분 이상3건']);

    const sentBefore = m.log.length;
    await panel.getByRole('button', { name: '7일' }).click();
    await panel.getByText('불러오는 중…').waitFor();
    await panel.getByRole('button', { name: '전체' }).click();
    await panel.getByText('지표를 불러오지 못했습니다. database is locked').waitFor();
    slow.resolve(METRICS);
    await m.page.clock.runFor(200);
    assert.equal(await panel.getByText('지표를 불러오지 못했습니다. database is locked').isVisible(), true);
    assert.deepEqual(sentSince(m, sentBefore), ['metrics_overview {"days":7}', 'metrics_overview {"days":0}']);
    assert.equal(await panel.getByRole('button', { name: '전체' }).getAttribute('aria-pressed'), 'true');

    const watch = dash(m.page).getByRole('region', { name: '지켜보는 말이 나온 통화' });
    const sentNow = m.log.length;
    await watch.getByRole('button', { name: '7일' }).click();
    await m.waitForCommand('keyword_alerts', { count: 2 });
    assert.deepEqual(sentSince(m, sentNow), ['keyword_alerts {"days":7,"limit":30}']);
    assert.equal(await panel.getByRole('button', { name: '전체' }).getAttribute('aria-pressed'), 'true');
    await m.page.close();
  });

  test('callbacks: an overdue one in the tile and a red pill; latest calls and watch-word rows lead on', async () => {
    const m = await open({
      ...EMPTY,
      data_stats: { total: 12, done: 9, error: 1, pending: 2, empty: 0 },
      list_callbacks: [
        { id: 4, phone: '01055556666', contact_name: null, call_id: 8, remind_at: '2026-05-04T00:00:00.000Z', note: '견적서 다시', done: false, created_by_agent_id: null },
        { id: 5, phone: null, contact_name: null, call_id: null, remind_at: '2026-05-04T06:30:00.000Z', note: null, done: false, created_by_agent_id: null },
      ],
      search_calls: Array.from({ length: 10 }, (_, i) => ({
        id: 100 + i, file_path: `/a/${i}.m4a`, file_name: `${i}.m4a`, phone: i === 0 ? null : `0101234000${i}`, contact_name: i === 1 ? '김민수' : null,
        contact_type: i === 0 ? 'private' : 'phone', direction: 'inbound', called_at: `2026-05-0${(i % 3) + 1}T14:05:09+09:00`,
        duration_sec: 3725, transcript: null, summary: null, memo: null, status: ['done', 'pending', 'error'][i % 3], error: null,
        handled_by_agent_id: null, category: null, summary_line: null, stream_path: null,
      })),
      keyword_alerts: [
        { id: 77, called_at: null, phone: null, contact_name: null, summary_line: null, words: ['환불', '불만'] },
        { id: 78, called_at: '2026-05-03T11:00:00+09:00', phone: '01099998888', contact_name: null, summary_line: '환불 요청', words: ['환불'] },
      ],
    });
    await m.page.waitForFunction(() => document.querySelectorAll('.kpi-num')[4]?.textContent === '2');
    assert.deepEqual(await tiles(m.page), ['12 전체 통화', '9 처리 완료 +', '2 처리 대기', '1 처리 실패 !', '2 콜백 예정 (초과 1) !']);
    const cbs = dash(m.page).getByRole('region', { name: '다가오는 콜백' });
    const pills = await cbs.locator('.dash-row').evaluateAll((els) => els.map((e) => `${e.querySelector('b').textContent}|${e.textContent}|${e.querySelector('.pill').className}`));
    assert.deepEqual(pills, [
      '01055556666|01055556666견적서 다시05/04 09:00|pill pill-red',
      '발신표시제한|발신표시제한05/04 15:30|pill pill-gray',
    ]);
    const latest = dash(m.page).getByRole('region', { name: '최근 통화' });
    const rows = latest.locator('.dash-row');
    assert.equal(await rows.count(), 8);
    assert.deepEqual(await rows.nth(0).evaluate((e) => [e.querySelector('b').textContent, e.querySelector('.dash-row-sub').textContent, e.querySelector('.pill').textContent]),
      ['발신표시제한', '2026-05-01 (금) 14:05:09 · 1시간 2분 5초', '완료']);
    assert.equal(await rows.nth(1).locator('b').textContent(), '김민수');
    const watch = dash(m.page).getByRole('region', { name: '지켜보는 말이 나온 통화' });
    assert.deepEqual(await watch.locator('.kw-row').evaluateAll((els) => els.map((e) => [...e.children].map((c) => c.textContent))), [
      ['날짜 없음', '환불불만', '번호 없음', '요약 없음'], ['05-03', '환불', '01099998888', '환불 요청'],
    ]);
    assert.equal(await watch.locator('.kw-word').count(), 3);

    await cbs.locator('.dash-row').first().click();
    assert.equal(await current(m.page), '콜백 예약');
    for (const [tile, tab] of [['처리 대기', '통화 작업'], ['전체 통화', '통화 조회'], ['처리 실패', '통화 작업']]) {
      await nav(m.page).getByRole('button', { name: '대시보드' }).click();
      await dash(m.page).locator('.kpi', { hasText: tile }).click();
      assert.equal(await current(m.page), tab);
    }
    await nav(m.page).getByRole('button', { name: '대시보드' }).click();
    await watch.locator('.kw-row').first().click();
    assert.equal(await current(m.page), '통화 조회');
    await m.page.close();
  });
});

// The screens as people see them, at both window sizes.
describe('screenshots', () => {
  const busy = {
    ...EMPTY,
    data_stats: { total: 1284, done: 1190, error: 31, pending: 63, empty: 4 },
    ingest_state: { last_called_at: '2026-04-29T17:40:00+09:00', last_added_at: '2026-04-29 08:41:00', days_since: 4, schedule_on: false },
    scoring_progress: { scored_calls: 9, fully_scored: 7, scorable: 440 },
    metrics_overview: { ...METRICS, filler_ratio: 0.043 },
    keyword_alerts: [
      { id: 1, called_at: '2026-05-03T11:00:00+09:00', phone: '01099998888', contact_name: '이서연', summary_line: '배송 지연으로 환불을 요청함, 주문번호 확인 후 회신 약속', words: ['환불', '지연'] },
      { id: 2, called_at: '2026-05-02T09:12:00+09:00', phone: '0212345678', contact_name: null, summary_line: '설치 기사 방문 일정 불만', words: ['불만'] },
    ],
    list_callbacks: [
      { id: 4, phone: '01055556666', contact_name: '박지훈', call_id: 8, remind_at: '2026-05-04T00:00:00.000Z', note: '견적서 다시 보내기', done: false, created_by_agent_id: null },
      { id: 5, phone: '01022223333', contact_name: null, call_id: null, remind_at: '2026-05-05T06:30:00.000Z', note: null, done: false, created_by_agent_id: null },
    ],
    search_calls: ['김민수', '이서연', null, '(주)한빛전자 구매팀'].map((name, i) => ({
      id: i + 1, file_path: '', file_name: '', phone: `010${i}1234567${i}`, contact_name: name, contact_type: 'phone', direction: 'inbound',
      called_at: `2026-05-0${4 - i}T1${i}:05:09+09:00`, duration_sec: 95 + i * 300, transcript: null, summary: null, memo: null,
      status: ['done', 'done', 'pending', 'error'][i], error: null, handled_by_agent_id: null, category: null, summary_line: null, stream_path: null,
    })),
  };
  const noOverflow = (page) => page.evaluate(() => {
    const main = document.querySelector('main');
    return [...main.querySelectorAll('*')].filter((e) => e.getBoundingClientRect().right > main.getBoundingClientRect().right + 0.5)
      .map((e) => e.className || e.tagName).slice(0, 5);
  });

  for (const [size, viewport] of Object.entries(SIZES)) {
    test(`dashboard, work and single-file test at ${viewport.width}×${viewport.height}`, async () => {
      const m = await open({
        ...busy, is_batch_running: true,
        get_setting: settings({ recordings_folder: '/home/user/녹음/2026', archive_folder: '/home/user/보관함' }),
      }, null, { viewport });
      await m.page.evaluate(() => localStorage.setItem('notice:first-run', '1'));
      await m.page.reload();
      await nav(m.page).waitFor();
      await dash(m.page).getByText('통화 120건 중 96건을 쟀습니다').waitFor();
      await m.page.evaluate(() => document.fonts.ready);
      await m.page.screenshot({ path: path.join(SHOTS, `dashboard-${size}.png`), fullPage: false });
      assert.deepEqual(await noOverflow(m.page), []);
      await m.page.locator('main').evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await m.page.screenshot({ path: path.join(SHOTS, `dashboard-${size}-bottom.png`) });

      await nav(m.page).getByRole('button', { name: '통화 작업' }).click();
      await listening(m, 'pipeline-log');
      m.emit('batch-progress', { index: 2, total: 12, file_name: '2026-05-03_143005_01012345678_김민수.m4a', stage: 'processing', message: '처리 중…' });
      m.emit('pipeline-progress', { stage: 'transcribe', message: '자막 생성 중 (whisper)…' });
      for (const [label, line] of [['ffmpeg', 'Input #0, mov,mp4,m4a, from 2026-05-03_143005_01012345678_김민수.m4a'],
        ['ffmpeg', 'size=     752kB time=00:03:12.04 bitrate=  32.1kbits/s speed= 412x'],
        ['whisper', 'whisper_init_from_file_with_params_no_state: loading model from models/ggml-large-v3-turbo-q5_0.bin'],
        ['whisper', '[00:00:00.000 --> 00:00:02.500]  안녕하세요 고객센터입니다'], ['whisper', '[00:00:02.500 --> 00:00:05.000]  네 문의드릴게 있어서요'],
        ['llama', 'llama_model_loader: loaded meta data with 38 key-value pairs'], ['diarize', 'speakers: 2']]) m.emit('pipeline-log', { label, line });
      await m.page.getByText('speakers: 2').waitFor();
      await m.page.locator('main').evaluate((el) => el.scrollTo(0, 0));
      await m.page.screenshot({ path: path.join(SHOTS, `work-top-${size}.png`) });
      await m.page.getByRole('region', { name: '일괄 처리' }).scrollIntoViewIfNeeded();
      await m.page.screenshot({ path: path.join(SHOTS, `work-running-${size}.png`) });
      assert.deepEqual(await noOverflow(m.page), []);
      m.reply('is_batch_running', false);
      await m.page.clock.runFor(2000);
      await m.page.getByRole('button', { name: '이번 스캔분 처리' }).waitFor();
      await m.page.getByText(/^마지막 처리 로그 보기/).click();
      await m.page.screenshot({ path: path.join(SHOTS, `work-idle-${size}.png`), fullPage: false });
      assert.deepEqual(await noOverflow(m.page), []);

      m.reply('plugin:dialog|open', '/home/user/녹음/2026-05-03_143005_01012345678_김민수.m4a');
      m.reply('process_call', { transcript: '[00:00] 화자1: 안녕하세요 고객센터입니다\n[00:02] 화자2: 네 문의드릴게 있어서요\n[00:05] 화자1: 말씀하세요',
        summary: '【문의 유형】\nAS 문의\n【한줄 요약】\n제품 수리 문의', speakers: null, duration_sec: 8, category: 'as', summary_line: null, facts: null, score: null, tone: null });
      await nav(m.page).getByRole('button', { name: '단일 테스트' }).click();
      await m.page.getByRole('button', { name: '파일 선택' }).click();
      await m.page.getByRole('button', { name: '처리 시작' }).click();
      await m.page.getByRole('textbox', { name: '자막 (편집 가능)' }).waitFor();
      await m.page.screenshot({ path: path.join(SHOTS, `demo-${size}.png`), fullPage: false });
      assert.deepEqual(await noOverflow(m.page), []);
      await m.page.evaluate(() => localStorage.clear());
      await m.page.close();
    });
  }
});

// The in-page picker of browser mode: type the folder, open it, choose it.
async function pickRecordings(page, folder) {
  await page.getByRole('button', { name: '폴더 선택' }).click();
  const picker = page.getByRole('dialog', { name: '폴더 선택' });
  await picker.getByRole('textbox', { name: '폴더 경로' }).fill(folder);
  await picker.getByRole('textbox', { name: '폴더 경로' }).press('Enter');
  await page.waitForFunction((p) => document.querySelector('.qp-path')?.value === p && document.querySelector('.qp-status')?.textContent !== '불러오는 중…', folder);
  await picker.getByRole('button', { name: '이 폴더 선택' }).click();
}

describe('against the real back end', () => {
  test('a batch whose calls all fail says so with the reason, not "0건 처리 완료"', async () => {
    const real = await startQedrin();
    const ctx = await sessionContext(real);
    const inbox = mkdtempSync(path.join(tmpdir(), 'qedrin-inbox-'));
    try {
      placeStandins(real.runtimeDir);
      // Two damaged recordings: ffmpeg cannot read either.
      for (const name of ['통화 녹음 010-1234-5678_240501_101500.m4a', '통화 녹음 김민수_240502_111500.m4a']) {
        writeFileSync(path.join(inbox, name), 'not a recording');
      }
      const page = await openRealPage(real, ctx.context);
      await nav(page).getByRole('button', { name: '통화 작업' }).click();
      await pickRecordings(page, inbox);
      await page.getByRole('button', { name: '스캔', exact: true }).click();
      await page.getByText(/^2개를 보관함에 가져왔습니다/).waitFor({ timeout: 15000 });
      await page.getByRole('button', { name: '이번 스캔분 처리' }).click();
      const line = page.getByRole('alert').filter({ hasText: '건 처리 완료' });
      await line.waitFor({ timeout: 20000 });
      assert.match(await line.textContent(), /^0건 처리 완료, 2건 실패\. 첫 실패: 오디오 변환 실패: \S/);
      assert.equal(await page.getByText(/\[조회\] 화면에서 확인하세요/).count(), 0);
      await page.close();
    } finally {
      await ctx.close();
      await real.stop();
      rmSync(inbox, { recursive: true, force: true });
    }
  });

  test('pick a folder of three recordings, scan, process, watch the chips and the log, then the dashboard and browse show them', async () => {
    const real = await startQedrin();
    const ctx = await sessionContext(real);
    const inbox = mkdtempSync(path.join(tmpdir(), 'qedrin-inbox-'));
    try {
      // Slow enough to watch each call go through its stages.
      placeStandins(real.runtimeDir, { 'bin/whisper/whisper-server': { delay_ms: 700 }, 'bin/llama/llama-server': { delay_ms: 500 } });
      await seedBackend(real, { settings: { deep_analysis: '0' } });
      const names = ['통화 녹음 010-1234-5678_240501_101500.m4a', '통화 녹음 김민수_240502_111500.mp3', '통화 녹음 010-4444-5555_240503_121500.wav'];
      for (const name of names) {
        execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=f=300:d=4:r=16000', '-ac', '1', path.join(inbox, name)]);
      }
      const page = await openRealPage(real, ctx.context);
      await page.getByText('통화 기록이 없습니다. [통화 작업]에서 녹음을 가져오세요.').waitFor();
      await nav(page).getByRole('button', { name: '통화 작업' }).click();

      await pickRecordings(page, inbox);
      await page.locator('.set-sec .path', { hasText: inbox }).waitFor();
      await page.getByRole('button', { name: '스캔', exact: true }).click();
      await page.getByText('3개를 보관함에 가져왔습니다. 아래 [일괄 처리]는 이번에 가져온 것만 처리합니다.').waitFor({ timeout: 15000 });

      // Samples what the running view shows until the batch answers.
      const seen = page.evaluate(() => new Promise((resolve) => {
        const chips = new Set();
        const lines = new Set();
        const timer = setInterval(() => {
          for (const c of document.querySelectorAll('.proc-chip')) chips.add(`${c.textContent}:${c.className.replace('proc-chip', '').trim()}`);
          for (const l of document.querySelectorAll('.term-line .term-text')) lines.add(l.textContent);
          if ([...document.querySelectorAll('p')].some((p) => p.textContent.endsWith('건 처리 완료. [조회] 화면에서 확인하세요.'))) {
            clearInterval(timer);
            resolve({ chips: [...chips], lines: [...lines] });
          }
        }, 25);
      }));
      await page.getByRole('button', { name: '이번 스캔분 처리' }).click();
      await page.getByRole('button', { name: '취소 (전체 중단)' }).waitFor();
      const { chips: chipStates, lines } = await seen;
      await page.getByText('3건 처리 완료. [조회] 화면에서 확인하세요.').waitFor();
      for (const want of ['오디오 변환:on', '음성 인식(자막):on', '요약 생성:on', '오디오 변환:done', '음성 인식(자막):done']) {
        assert.ok(chipStates.includes(want), `${want} in ${chipStates.join(', ')}`);
      }
      for (let i = 1; i <= 3; i++) assert.ok(lines.some((l) => l.startsWith(`── [${i}/3] `) && l.endsWith(' 처리 시작 ──')), lines.join('\n'));
      await page.getByText(/^마지막 처리 로그 보기 \(\d+줄\)$/).waitFor();

      await nav(page).getByRole('button', { name: '대시보드' }).click();
      await page.waitForFunction(() => document.querySelector('.kpi-num')?.textContent === '3');
      assert.deepEqual(await tiles(page), ['3 전체 통화', '3 처리 완료 +', '0 처리 대기', '0 처리 실패 !', '0 콜백 예정']);
      const latest = dash(page).getByRole('region', { name: '최근 통화' });
      assert.deepEqual(await latest.locator('.dash-row b').allTextContents(), ['01044445555', '김민수', '01012345678']);
      assert.deepEqual(await latest.locator('.pill').allTextContents(), ['완료', '완료', '완료']);

      // The top bar's search lists them on the browse screen; a row opens its transcript.
      const box = page.getByRole('searchbox', { name: '통화 검색' });
      await box.fill('고객센터');
      await box.press('Enter');
      const rows = page.getByRole('table', { name: '통화 목록' }).locator('tbody tr');
      await rows.nth(2).waitFor({ timeout: 10000 });
      await rows.first().click();
      await page.getByText('안녕하세요 고객센터입니다').first().waitFor();
      const sock = openPage(real);
      await sock.opened;
      const found = (await sock.call('search_calls', { query: '' })).value;
      sock.close();
      assert.deepEqual(found.map((c) => [c.phone, c.status]), [['01044445555', 'done'], [null, 'done'], ['01012345678', 'done']]);
      for (const c of found) assert.match(c.transcript, /고객센터입니다/);
      await page.screenshot({ path: path.join(SHOTS, 'road-browse.png') });
      await page.close();
    } finally {
      await ctx.close();
      await real.stop();
      rmSync(inbox, { recursive: true, force: true });
    }
  });
});
