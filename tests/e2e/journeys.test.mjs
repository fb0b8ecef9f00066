// The whole program as a user meets it: the real binary, its SQLite archive,
// the system's ffmpeg and the stand-in engines, each journey on a fresh
// runtime folder. After each: the archive passes its integrity check, no
// engine is left running and the program wrote nothing that reads as an error.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { BIN, freePort, openPage, phoneRequest, startQedrin } from './harness.mjs';
import { archiveSql, makeRecording, openCallByNumber, openRealPage, sessionContext, SIZES, until } from './page_harness.mjs';

const STANDINS = path.join(path.dirname(BIN), 'standins');
const ENGINES = {
  whisper: ['whisper-cli', 'whisper-server'],
  llama: ['llama-server', 'llama-completion', 'llama-mtmd-cli'],
  python: ['python'],
};
const MODELS = ['models/ggml-large-v3-turbo-q5_0.bin', 'models/gemma-4-E4B-it-Q4_K_M.gguf'];
const PROCESS_ARGS = { asrEngine: 'whisper', asrModel: 'ggml-large-v3-turbo-q5_0.bin', asrMmproj: '', gemmaModel: 'gemma-4-E4B-it-Q4_K_M.gguf' };

const SCORE_CARD = {
  items: [{ code: 'greeting', label: '첫인사', verdict: 'Did', quote: '안녕하세요 고객센터입니다' },
          { code: 'identify', label: '고객 이름 확인', verdict: 'Unknown', quote: '' }],
  did: 1, did_not: 0, unknown: 1,
};

// The engines a download would have unpacked: stand-ins under their real names.
function placeEngines(runtimeDir) {
  for (const [family, names] of Object.entries(ENGINES)) {
    for (const name of names) {
      const link = path.join(runtimeDir, 'bin', family, name);
      mkdirSync(path.dirname(link), { recursive: true });
      symlinkSync(path.join(STANDINS, name), link);
    }
  }
  mkdirSync(path.join(runtimeDir, 'bin', 'ffmpeg'), { recursive: true });
  for (const name of ['ffmpeg', 'ffprobe']) symlinkSync(`/usr/bin/${name}`, path.join(runtimeDir, 'bin', 'ffmpeg', name));
}

function placeModels(runtimeDir) {
  for (const rel of MODELS) {
    mkdirSync(path.dirname(path.join(runtimeDir, rel)), { recursive: true });
    writeFileSync(path.join(runtimeDir, rel), 'model');
  }
}

const sql = archiveSql;

// Processes left from this runtime folder's engines or working on its files.
function enginesRunning(runtimeDir) {
  const found = [];
  const bin = path.join(runtimeDir, 'bin') + '/';
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let argv;
    try {
      argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    // An engine started from its folder, or any helper program working on this folder's files.
    if (argv[0].startsWith(bin) || (pid !== String(process.pid) && argv.slice(1).some((a) => a.includes(runtimeDir))))
      found.push(`${pid} ${argv.join(' ')}`);
  }
  return found;
}

const ERROR_LINE = /error|fail|panic|abort|assert|exception|sanitizer|segfault|오류|실패|예외/i;
const errorLines = (text) => text.split('\n').filter((l) => ERROR_LINE.test(l));

// The checks every journey ends with, after the program has stopped.
async function endJourney(q) {
  const runtimeDir = q.runtimeDir;
  const stderr = q.stderr();
  await q.stop();
  assert.equal(execFileSync('sqlite3', [path.join(runtimeDir, 'archive.db'), 'PRAGMA integrity_check']).toString().trim(), 'ok');
  assert.deepEqual(enginesRunning(runtimeDir), []);
  assert.deepEqual(errorLines(stderr), []);
}

// A fresh runtime folder the test owns, so it outlives a stop and a restart.
const runtimes = [];
function freshRuntime() {
  const dir = mkdtempSync(path.join(tmpdir(), 'qedrin-journey-'));
  runtimes.push(dir);
  return dir;
}
// A runtime folder as the setup leaves it, with an empty recordings inbox.
function installedRuntime() {
  const runtimeDir = freshRuntime();
  placeEngines(runtimeDir);
  placeModels(runtimeDir);
  const inbox = path.join(runtimeDir, 'inbox');
  mkdirSync(inbox);
  return { runtimeDir, inbox };
}
after(() => { for (const d of runtimes) rmSync(d, { recursive: true, force: true }); });

async function socket(q) {
  const s = openPage(q);
  await s.opened;
  return {
    async call(cmd, args = {}) {
      const r = await s.call(cmd, args);
      assert.ok(r.ok, `${cmd}: ${r.error}`);
      return r.value;
    },
    close: () => s.close(),
  };
}

// A loopback file server for the setup's downloads.
function fileServer(files) {
  const server = http.createServer((req, res) => {
    const body = files[req.url];
    if (body === undefined) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Length': body.length });
    res.end(body);
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r(server)));
}

const nav = (page) => page.getByRole('navigation', { name: '메뉴' });
const openTab = (page, label) => nav(page).getByRole('button', { name: label, exact: true }).click();

// Files recordings of an inbox into the archive and runs the batch, as the
// work screen does once its folder is chosen.
async function scanAndProcess(q, inbox) {
  const s = await socket(q);
  await s.call('set_setting', { key: 'recordings_folder', value: inbox });
  const ids = await s.call('scan_recordings', { folder: inbox, recursive: false });
  await s.call('process_all', PROCESS_ARGS);
  s.close();
  return ids;
}

describe('journeys', () => {
  let browser;
  let q;
  afterEach(async () => {
    await browser?.close();
    browser = null;
    if (q) await endJourney(q);
    q = null;
  });

  test('first start: the setup fetches the models, then the main screens come up', async () => {
    const runtimeDir = freshRuntime();
    placeEngines(runtimeDir);
    const gemma = Buffer.from('gemma model '.repeat(4000));
    const whisper = Buffer.from('whisper model '.repeat(3000));
    const sha = (b) => createHash('sha256').update(b).digest('hex');
    const server = await fileServer({ '/g.gguf': gemma, '/w.bin': whisper });
    const base = `http://127.0.0.1:${server.address().port}`;
    writeFileSync(path.join(runtimeDir, 'catalogue.json'), JSON.stringify({ items: [
      { key: 'gemma', url: `${base}/g.gguf`, sha256: sha(gemma) },
      { key: 'whisper-model', url: `${base}/w.bin`, sha256: sha(whisper) },
    ] }));
    try {
      q = await startQedrin({ runtimeDir });
      browser = await sessionContext(q);
      const page = await openRealPage(q, browser.context);
      const setup = page.getByRole('region', { name: '설치 준비' });
      await setup.waitFor();
      await setup.getByRole('button', { name: '시작' }).click();
      await nav(page).waitFor({ timeout: 20000 });
      for (const rel of MODELS) assert.ok(existsSync(path.join(runtimeDir, rel)), rel);
      assert.deepEqual(readFileSync(path.join(runtimeDir, MODELS[1])), gemma);
      assert.equal(sql(q, "SELECT value FROM app_settings WHERE key='asr_model_file'"), 'ggml-large-v3-turbo-q5_0.bin');
      // Reloaded, the page knows it is set up and skips the setup.
      await page.reload();
      await nav(page).waitFor({ timeout: 10000 });
      assert.equal(await page.getByRole('region', { name: '설치 준비' }).count(), 0);
    } finally {
      server.close();
    }
  });

  test('the first day: a folder chosen, scanned and processed on the work screen, then the dashboard, a call played, sought, corrected, scored, noted and booked', async () => {
    const { runtimeDir, inbox } = installedRuntime();
    makeRecording(path.join(inbox, '수신_01055551234_20260504_143005.wav'), 12);
    makeRecording(path.join(inbox, '발신_01077770000_20260504_150010.wav'), 4, 500);
    q = await startQedrin({ runtimeDir });
    browser = await sessionContext(q);
    const page = await openRealPage(q, browser.context);

    await openTab(page, '통화 작업');
    const work = page.getByRole('region', { name: '통화 작업 (일괄)' });
    await work.getByRole('button', { name: '폴더 선택' }).click();
    const picker = page.getByRole('dialog');
    await picker.getByLabel('폴더 경로').fill(inbox);
    await picker.getByRole('button', { name: '이동' }).click();
    await picker.getByRole('button', { name: '이 폴더 선택' }).click();
    await work.getByText(inbox, { exact: true }).waitFor();
    await until(() => sql(q, "SELECT value FROM app_settings WHERE key='recordings_folder'"), inbox);
    await work.getByRole('button', { name: '스캔', exact: true }).click();
    await work.getByText('2개를 보관함에 가져왔습니다.', { exact: false }).waitFor({ timeout: 10000 });
    await work.getByRole('button', { name: '이번 스캔분 처리' }).click();
    await work.getByText('2건 처리 완료', { exact: false }).waitFor({ timeout: 60000 });
    assert.equal(sql(q, 'SELECT group_concat(status) FROM calls'), 'done,done');
    assert.equal(readdirSync(inbox).length, 0);
    // The stand-in language engine gives no checklist; the machine's card as a real one reads.
    sql(q, `UPDATE calls SET score='${JSON.stringify(SCORE_CARD)}' WHERE phone='01055551234'`);

    await openTab(page, '대시보드');
    const dash = page.getByRole('region', { name: '대시보드' });
    const tile = (label) => dash.locator('.kpi', { hasText: label }).locator('.kpi-num');
    await dash.getByRole('region', { name: '최근 통화' }).locator('.dash-row').nth(1).waitFor({ timeout: 10000 });
    await until(() => tile('전체 통화').textContent(), '2');
    assert.equal(await tile('처리 완료').textContent(), '2');
    assert.equal(await tile('처리 실패').textContent(), '0');

    await openTab(page, '통화 조회');
    const detail = await openCallByNumber(page, '01055551234');
    await detail.getByText('안녕하세요 고객센터입니다').first().waitFor();
    await page.waitForFunction(() => document.querySelector('.wave-note') === null);
    assert.equal(await detail.getByLabel('전체 길이').textContent(), '00:12');

    await detail.getByRole('button', { name: '재생', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('audio').currentTime > 0.5);
    await detail.getByRole('button', { name: '일시정지' }).click();
    await detail.getByRole('slider', { name: '재생 위치 옮기기' }).fill('8');
    await page.waitForFunction(() => Math.abs(document.querySelector('audio').currentTime - 8) < 0.3);

    // The user's own checklist verdict, where the machine scored the call; a
    // correction then clears the machine's score, as its warning says.
    const id = Number(sql(q, "SELECT id FROM calls WHERE phone='01055551234'"));
    const picks = detail.locator('.score-picks');
    {
      await picks.first().getByRole('button', { name: '했음', exact: true }).click();
      await picks.first().getByRole('button', { name: '했음', exact: true, pressed: true }).waitFor();
      assert.equal(sql(q, `SELECT count(*) FROM score_human WHERE call_id=${id}`), '1');
    }

    await detail.getByRole('button', { name: '고치기' }).click();
    const area = detail.getByRole('textbox', { name: '자막 고치기' });
    const before = await area.inputValue();
    await area.fill(before.replace('고객센터입니다', '큐드린 고객센터입니다'));
    await detail.getByRole('button', { name: '저장' }).click();
    await detail.getByText(/^사람이 고침/).waitFor();
    const s = await socket(q);
    const stored = await s.call('get_call', { id });
    s.close();
    assert.match(stored.transcript, /큐드린 고객센터입니다/);

    const memo = detail.getByLabel('상담메모 (자동 저장)');
    await memo.fill('내일 오전 재통화 원함');
    await memo.blur();
    await until(() => sql(q, `SELECT memo FROM calls WHERE id=${id}`), '내일 오전 재통화 원함');

    await detail.getByRole('button', { name: '콜백/후속상담 예약' }).click();
    await detail.getByLabel('예약 일시').fill('2030-05-06T10:30');
    await detail.getByLabel('예약 메모').fill('견적 재확인');
    await detail.getByRole('button', { name: '예약 저장' }).click();
    await detail.getByRole('button', { name: '저장됨 ✓' }).waitFor();

    await openTab(page, '콜백 예약');
    const callbacks = page.getByRole('region', { name: '콜백 예약' });
    const booked = callbacks.locator('.callback-row', { hasText: '견적 재확인' });
    await booked.waitFor();
    assert.match(await booked.textContent(), /010-5555-1234|01055551234/);
    await page.close();
  });

  test('a returning caller: the consultation window shows every call of the number', async () => {
    const { runtimeDir, inbox } = installedRuntime();
    for (const [i, day] of ['20260501_101500', '20260503_113000', '20260505_160000'].entries()) {
      makeRecording(path.join(inbox, `수신_01022223333_${day}.wav`), 3 + i);
    }
    makeRecording(path.join(inbox, '수신_01099998888_20260502_090000.wav'), 3);
    q = await startQedrin({ runtimeDir });
    await scanAndProcess(q, inbox);
    browser = await sessionContext(q);
    const page = await openRealPage(q, browser.context);
    await openCallByNumber(page, '01022223333');
    const popupP = page.waitForEvent('popup');
    await page.getByRole('button', { name: '이 번호 전체 이력' }).click();
    const popup = await popupP;
    await popup.waitForURL(/consult=1/, { timeout: 10000 });
    await popup.waitForFunction(() => /총 3건의 통화이력/.test(document.querySelector('.consult-hint')?.textContent ?? ''), null, { timeout: 10000 });
    const consult = popup.getByRole('article', { name: '통화 상세' });
    await consult.waitFor();
    await consult.getByText('안녕하세요 고객센터입니다').first().waitFor();
    assert.equal(await popup.getByText('01099998888').count(), 0);
    await popup.close();
    await page.close();
  });

  test('the phone link: a phone pairs over HTTP, its missed call appears and is marked handled', async () => {
    const { runtimeDir } = installedRuntime();
    q = await startQedrin({ runtimeDir });
    browser = await sessionContext(q);
    const page = await openRealPage(q, browser.context);
    const port = await freePort();
    await openTab(page, '설정');
    const receiver = page.getByRole('region', { name: '놓친 전화 받기' });
    await receiver.getByLabel('받을 문 번호').fill(String(port));
    await receiver.getByRole('button', { name: '받기 시작' }).click();
    await receiver.getByRole('button', { name: '받기 멈춤' }).waitFor({ timeout: 10000 });

    await openTab(page, '직원 폰');
    const phones = page.getByRole('region', { name: '직원 폰' });
    await phones.getByRole('button', { name: '폰 연결하기' }).click();
    const code = (await phones.getByLabel('연결 코드').textContent()).trim();
    assert.match(code, /^\d{6}$/);
    const paired = await phoneRequest(port, 'POST', '/pair', JSON.stringify({ code, device_id: 'journey-phone-1', label: '상담 1', app_ver: '3.0' }));
    assert.equal(paired.status, 200, paired.text);
    const token = JSON.parse(paired.text).token;
    assert.ok(token);
    const refused = await phoneRequest(port, 'POST', '/missed?k=wrong', 'caller=01012121212');
    assert.equal(refused.status, 403);
    const missed = await phoneRequest(port, 'POST', `/missed?k=${encodeURIComponent(token)}`,
                                      'caller=010-1212-3434&time=2026-05-04%2010%3A15%3A00&msg=');
    assert.equal(missed.status, 200, missed.text);

    await openTab(page, '놓친 전화');
    const screen = page.getByRole('region', { name: '놓친 전화' });
    const item = screen.locator('.mv-item', { hasText: '010-1212-3434' });
    await item.waitFor({ timeout: 10000 });
    await item.getByRole('button', { name: '연락함' }).click();
    await screen.locator('.mv-item', { hasText: '010-1212-3434' }).waitFor({ state: 'detached' });
    await until(() => sql(q, 'SELECT group_concat(phone) FROM missed_calls WHERE handled_at IS NOT NULL'), sql(q, 'SELECT group_concat(phone) FROM missed_calls'));
    assert.equal(sql(q, 'SELECT count(*) FROM missed_calls'), '1');
    assert.equal(sql(q, "SELECT count(*) FROM phone_devices WHERE device_id='journey-phone-1'"), '1');

    await openTab(page, '설정');
    await receiver.getByRole('button', { name: '받기 멈춤' }).click();
    await receiver.getByRole('button', { name: '받기 시작' }).waitFor();
    await page.close();
  });

  test('data management: the archive converted to Opus, then the calls of one archive folder deleted by path pattern', async () => {
    const { runtimeDir, inbox } = installedRuntime();
    const names = ['수신_01044440001_20260506_100000.wav', '수신_01044440002_20260506_110000.wav', '수신_01044440003_20260406_120000.wav'];
    for (const n of names) makeRecording(path.join(inbox, n), 4);
    q = await startQedrin({ runtimeDir });
    let s = await socket(q);
    // Left to the batch, the copies would be made on processing already.
    await s.call('set_setting', { key: 'opus_enabled', value: '0' });
    s.close();
    await scanAndProcess(q, inbox);
    assert.equal(sql(q, "SELECT count(*) FROM calls WHERE status='done' AND stream_path IS NULL"), '3');

    browser = await sessionContext(q);
    const page = await openRealPage(q, browser.context);
    await openTab(page, '설정');
    const opus = page.getByRole('region', { name: '음성 압축 (Opus — 스트리밍·저장 절약)' });
    await opus.getByRole('button', { name: '기존 통화 일괄 변환' }).click();
    await page.locator('.dlg-yes').click();
    await opus.getByText(/^압축본 생성 3건 · 원본 삭제 0건 \([\d.]+ MB 절약\) · 실패 0건$/).waitFor({ timeout: 30000 });
    const streams = sql(q, 'SELECT stream_path FROM calls ORDER BY id').split('\n');
    assert.equal(streams.length, 3);
    for (const f of streams) {
      assert.match(f, /\.opus$/);
      const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name', '-of', 'csv=p=0', f]);
      assert.equal(probe.stdout.toString().trim(), 'opus', f);
    }
    // The originals stay: nothing asked to delete them.
    for (const f of sql(q, 'SELECT file_path FROM calls').split('\n')) assert.ok(existsSync(f), f);

    // Filed by month: April's folder holds the one to go.
    assert.equal(sql(q, "SELECT count(*) FROM calls WHERE file_path LIKE '%/recordings/2026/04/%'"), '1');
    const data = page.getByRole('region', { name: '데이터 관리' });
    await data.getByLabel('경로·파일명에 포함된 문자열').fill('recordings/2026/04');
    await data.getByRole('button', { name: '경로·파일명으로 삭제' }).click();
    await page.locator('.dlg-yes').click();
    await until(() => sql(q, 'SELECT count(*) FROM calls'), '2');
    assert.equal(sql(q, "SELECT count(*) FROM calls WHERE file_path LIKE '%/recordings/2026/04/%'"), '0');
    assert.equal(sql(q, "SELECT group_concat(phone) FROM calls ORDER BY id"), '01044440001,01044440002');
    await page.close();
  });

  test('restart: calls, transcripts, memos and settings are there after a stop and a start on the same folder', async () => {
    const { runtimeDir, inbox } = installedRuntime();
    makeRecording(path.join(inbox, '수신_01033334444_20260505_091500.wav'), 5);
    q = await startQedrin({ runtimeDir });
    await scanAndProcess(q, inbox);
    const id = Number(sql(q, "SELECT id FROM calls WHERE phone='01033334444'"));
    let s = await socket(q);
    await s.call('update_memo_merged', { id, base: '', memo: '재방문 예정, 견적서 발송' });
    await s.call('set_setting', { key: 'global_notice', value: '오늘의 공지' });
    s.close();
    const first = q.stderr();
    await q.stop();
    assert.deepEqual(enginesRunning(runtimeDir), []);
    assert.deepEqual(errorLines(first), []);

    q = await startQedrin({ runtimeDir });
    s = await socket(q);
    const call = await s.call('get_call', { id });
    assert.equal(call.status, 'done');
    assert.equal(call.memo, '재방문 예정, 견적서 발송');
    assert.match(call.transcript, /안녕하세요 고객센터입니다/);
    assert.equal(await s.call('get_setting', { key: 'global_notice' }), '오늘의 공지');
    s.close();
    // The page shows it as the user left it: no setup, the call in the list.
    browser = await sessionContext(q);
    const page = await openRealPage(q, browser.context, { viewport: SIZES.min });
    const detail = await openCallByNumber(page, '01033334444');
    await detail.getByText('안녕하세요 고객센터입니다').first().waitFor();
    await page.getByText('오늘의 공지').first().waitFor();
    await page.close();
  });
});
