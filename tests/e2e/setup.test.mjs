// The first-run setup in a real browser: detection, the choice, the disk
// check, the settings writes, the download rows, cancel, and the catalogue's
// entries that this build cannot fetch. The last part runs against the real
// back end and a loopback file server.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { openMockedPage, openRealPage, SIZES, withQedrin } from './page_harness.mjs';

let q;
let browser;
withQedrin((started) => ({ q, browser } = started));

const SHA = 'ab'.repeat(32);
// A catalogue whose model files can be fetched and whose engines were found.
const CATALOGUE = {
  override_error: null,
  items: [
    { key: 'ffmpeg', system: true, programs: ['ffmpeg', 'ffprobe'], found: true },
    { key: 'whisper', programs: ['whisper-cli', 'whisper-server'], folder: 'whisper', found: true },
    { key: 'llama', programs: ['llama-server'], folder: 'llama', found: true },
    { key: 'whisper-model', url: 'http://127.0.0.1:9/w.bin', sha256: SHA, found: false },
    { key: 'qwen-asr-model', url: 'http://127.0.0.1:9/q.gguf', sha256: SHA, found: false },
    { key: 'qwen-asr-mmproj', url: 'http://127.0.0.1:9/m.gguf', sha256: SHA, found: false },
    { key: 'gemma', url: 'http://127.0.0.1:9/g.gguf', sha256: SHA.toUpperCase(), found: false },
  ],
};
const missing = (args) => args.items.map(([id]) => [id, false]);
const settings = (values) => (args) => values[args.key] ?? null;
const setup = (page) => page.getByRole('region', { name: '설치 준비' });
const chosen = (page, group) => page.getByRole('radiogroup', { name: group }).locator('label.on .profile-label').textContent();

function mocked(replies, opts = {}) {
  return openMockedPage(q, browser.context, {
    ...opts,
    replies: { runtime_catalogue: CATALOGUE, installed_state: missing, ...replies },
  });
}

describe('detection', () => {
  test('6144 MB of video memory pre-selects lite; its card shows the VRAM note', async () => {
    const m = await mocked({
      detect_system: { gpus: [{ name: 'GeForce RTX 3050', vendor: 'NVIDIA', vram_mb: 6144, kind: 'DiscreteGpu' }], free_disk_mb: 200000 },
      recommend_profile: (args) => (args.vramMb === 6144 ? 'lite' : 'cpu'),
    });
    await setup(m.page).waitFor();
    const card = setup(m.page).locator('.info-card');
    assert.deepEqual(await card.locator('div').allTextContents(), ['NVIDIA 그래픽', 'GeForce RTX 3050', 'DiscreteGpu · 6GB VRAM']);
    assert.equal(await chosen(m.page, '프로필'), '경량 (4~6GB GPU)');
    assert.equal(await chosen(m.page, '음성인식(STT) 엔진'), 'Whisper large-v3-turbo — GPU 가속 (추천)');
    await m.page.close();
  });

  test('no adapter: no recommend_profile, the no-adapter card; stored choices win when they are table keys', async () => {
    const m = await mocked({
      detect_system: { gpus: [], free_disk_mb: 0 },
      get_setting: settings({ profile_key: 'lite', asr_model: 'qwen3-asr-1.7b' }),
    });
    await setup(m.page).waitFor();
    assert.equal(m.commands('recommend_profile').length, 0);
    await setup(m.page).getByText('그래픽카드(GPU)를 찾지 못했습니다').waitFor();
    assert.equal(await chosen(m.page, '프로필'), '경량 (4~6GB GPU)');
    const pairs = m.commands('installed_state')[0].args.items;
    assert.deepEqual(pairs.map(([id]) => id.split(':')[0]), ['ffmpeg', 'llama', 'gemma', 'qwen-asr-model', 'qwen-asr-mmproj']);
    assert.deepEqual(pairs[0], ['ffmpeg:tmp/ffmpeg.zip', 'tmp/ffmpeg.zip']);
    await m.page.close();
  });

  test('everything present goes straight to the main screens; an empty answer never does', async () => {
    const m = await mocked({ installed_state: (args) => args.items.map(([id]) => [id, true]) });
    await m.page.getByRole('navigation', { name: '메뉴' }).waitFor();
    await m.page.close();
    const e = await mocked({ installed_state: [] });
    await setup(e.page).waitFor();
    await e.page.close();
  });
});

describe('start', () => {
  test('too little disk: the exact message and nothing written or fetched', async () => {
    const m = await mocked({ detect_system: { gpus: [], free_disk_mb: 10752 } });
    await setup(m.page).waitFor();
    await m.page.getByRole('button', { name: '시작' }).click();
    await m.page.getByText('설치 실패: 디스크 여유가 부족합니다 — 압축 해제까지 약 11GB 필요, 현재 10.5GB').waitFor();
    assert.equal(m.commands('set_setting').length, 0);
    assert.equal(m.commands('download_runtime').length, 0);
    await m.page.getByRole('button', { name: '다시 시도' }).waitFor();
    await m.page.close();
  });

  test('writes the settings in order, downloads the fetchable items in order, and rows follow dl-progress', async () => {
    let finish;
    const m = await mocked({
      detect_system: { gpus: [], free_disk_mb: 11000 },
      download_runtime: () => new Promise((r) => { finish = r; }),
    });
    await setup(m.page).waitFor();
    await m.page.getByRole('button', { name: '시작' }).click();
    await m.waitForCommand('download_runtime');
    assert.deepEqual(m.commands('set_setting').map((e) => [e.args.key, e.args.value]), [
      ['profile_key', 'standard'], ['asr_model', 'whisper-turbo'], ['asr_engine', 'whisper'],
      ['asr_model_file', 'ggml-large-v3-turbo-q5_0.bin'], ['asr_mmproj_file', ''],
    ]);
    const sent = m.commands('download_runtime')[0].args.items;
    assert.deepEqual(sent.map((i) => i.key), ['gemma', 'whisper-model']);
    assert.deepEqual(sent[0], {
      key: 'gemma', label: 'Gemma4 E4B · Q4 (5.0GB)', url: 'http://127.0.0.1:9/g.gguf',
      dest_rel: 'models/gemma-4-E4B-it-Q4_K_M.gguf', sha256: SHA, kind: 'file', extract_to: null,
    });
    const row = (label) => m.page.getByRole('region', { name: '설치 중' }).locator('li', { hasText: label });
    const bar = (label) => row(label).getByRole('progressbar').getAttribute('aria-valuenow');
    assert.equal(await row('whisper large-v3-turbo').locator('.dl-status').textContent(), '대기');
    const ev = { key: 'gemma', label: 'Gemma4 E4B · Q4 (5.0GB)', index: 0, count: 2, message: null };
    m.emit('dl-progress', { ...ev, stage: 'download', downloaded: 0, total: 0 });
    await row('Gemma4').getByText('다운로드 0%').waitFor();
    m.emit('dl-progress', { ...ev, stage: 'download', downloaded: 250, total: 1000 });
    await row('Gemma4').getByText('다운로드 25%').waitFor();
    assert.equal(await bar('Gemma4'), '25');
    m.emit('dl-progress', { ...ev, stage: 'verify', downloaded: 1, total: 1 });
    await row('Gemma4').getByText('검증').waitFor();
    assert.equal(await bar('Gemma4'), '100');
    m.emit('dl-progress', { ...ev, stage: 'done', downloaded: 1, total: 1 });
    await row('Gemma4').getByText('완료').waitFor();
    m.reply('installed_state', (args) => args.items.map(([id]) => [id, true]));
    finish(null);
    await m.page.getByRole('navigation', { name: '메뉴' }).waitFor();
    await m.page.close();
  });

  test('a choice that cannot be stored is said, and the download still starts', async () => {
    const m = await mocked({
      detect_system: { gpus: [], free_disk_mb: 11000 },
      set_setting: (args) => (args.key === 'asr_engine' ? { error: 'database is locked' } : null),
      download_runtime: () => new Promise(() => {}),
    });
    await setup(m.page).waitFor();
    await m.page.getByRole('button', { name: '시작' }).click();
    await m.waitForCommand('download_runtime');
    assert.equal(m.commands('set_setting').length, 5);
    await m.page.locator('.toasts').getByText('설정 저장 실패: database is locked', { exact: true }).waitFor();
    await m.page.close();
  });

  test('a setup that outlasts the reads asked at start leaves the dashboard to ask afresh', async () => {
    let finish;
    const stats = (total) => ({ total, done: 0, error: 0, pending: total, empty: 0 });
    const m = await mocked({
      detect_system: { gpus: [], free_disk_mb: 11000 },
      download_runtime: () => new Promise((r) => { finish = r; }),
      data_stats: stats(1),
    }, { clock: new Date('2026-05-04T10:00:00+09:00') });
    await setup(m.page).waitFor();
    assert.equal(m.commands('data_stats').length, 1, 'asked with the first reads');
    await m.page.getByRole('button', { name: '시작' }).click();
    await m.waitForCommand('download_runtime');
    // The download goes on past the time a read asked at start is kept; calls
    // were filed meanwhile.
    await m.page.clock.runFor(11_000);
    m.reply('data_stats', stats(5));
    m.reply('installed_state', (args) => args.items.map(([id]) => [id, true]));
    finish(null);
    const total = m.page.getByRole('region', { name: '대시보드' }).locator('.kpi-num').first();
    await m.page.waitForFunction((el) => el.textContent === '5', await total.elementHandle());
    assert.equal(m.commands('data_stats').length, 2);
    await m.page.close();
  });

  test('a second press while the first writes still answer starts nothing more', async () => {
    const pending = [];
    const m = await mocked({ set_setting: () => new Promise((r) => pending.push(r)), download_runtime: () => new Promise(() => {}) });
    await setup(m.page).waitFor();
    const start = m.page.getByRole('button', { name: '시작' });
    await start.click();
    await m.waitForCommand('set_setting');
    await start.dispatchEvent('click');
    await m.page.waitForTimeout(200);
    assert.equal(m.commands('set_setting').length, 1);
    while (m.commands('download_runtime').length === 0) {
      pending.splice(0).forEach((r) => r(null));
      await m.page.waitForTimeout(20);
    }
    assert.equal(m.commands('set_setting').length, 5);
    await m.page.waitForTimeout(100);
    assert.equal(m.commands('download_runtime').length, 1);
    await m.page.close();
  });

  test('cancel brings the choice back with the cancel text and a retry button', async () => {
    let fail;
    const m = await mocked({
      download_runtime: () => new Promise((r) => { fail = r; }),
      cancel_download: () => { fail({ error: '다운로드를 취소했습니다' }); return null; },
    });
    await setup(m.page).waitFor();
    await m.page.getByRole('button', { name: '시작' }).click();
    await m.page.getByRole('button', { name: '취소' }).click();
    await m.page.getByText('설치 실패: 다운로드를 취소했습니다').waitFor();
    await m.page.getByRole('button', { name: '다시 시도' }).click();
    await m.waitForCommand('download_runtime', { count: 2 });
    await m.page.close();
  });

  test('an entry without a digest is shown as not downloadable and never sent', async () => {
    const cat = structuredClone(CATALOGUE);
    cat.items.find((i) => i.key === 'gemma').sha256 = '';
    cat.items.find((i) => i.key === 'whisper').found = false;
    const m = await mocked({ runtime_catalogue: cat, download_runtime: null });
    await setup(m.page).waitFor();
    const row = (label) => setup(m.page).getByRole('list', { name: '구성요소' }).locator('li', { hasText: label });
    await row('Gemma4').getByText('직접 넣어야 함').waitFor();
    assert.match(await row('Gemma4').locator('.comp-hint').textContent(),
      /검증된 내려받기가 없는 빌드입니다\. 파일을 직접 받아 .*\/models\/gemma-4-E4B-it-Q4_K_M\.gguf 에 넣어 주세요\./);
    assert.match(await row('whisper.cpp').locator('.comp-hint').textContent(), /whisper-cli, whisper-server 를 .*\/bin\/whisper\/ 에 넣거나 PATH/);
    await m.page.getByRole('button', { name: '시작' }).click();
    // Each component left, with what to do for it.
    await m.page.getByText(new RegExp('^설치 실패: 자동으로 받을 수 없는 구성요소가 남아 있습니다: '
      + 'Gemma4 E4B · Q4 \\(5\\.0GB\\) — 검증된 내려받기가 없는 빌드입니다\\. 파일을 직접 받아 \\S+/models/gemma-4-E4B-it-Q4_K_M\\.gguf 에 넣어 주세요\\. '
      + 'whisper\\.cpp GPU 가속 \\(CUDA, 646MB\\) — 검증된 내려받기가 없는 빌드입니다\\. whisper-cli, whisper-server 를 \\S+/bin/whisper/ 에 넣거나 PATH 에서 찾을 수 있게 설치해 주세요\\.$')).waitFor();
    assert.deepEqual(m.commands('download_runtime')[0].args.items.map((i) => i.key), ['whisper-model']);
    // Placed by hand, then checked again.
    m.reply('installed_state', (args) => args.items.map(([id]) => [id, true]));
    await m.page.getByRole('button', { name: '다시 확인' }).click();
    await m.page.getByRole('navigation', { name: '메뉴' }).waitFor();
    await m.page.close();
  });
});

// A loopback file server; `slow` paths answer only after the given delay.
function fileServer(files, slow = {}) {
  const server = http.createServer((req, res) => {
    const body = files[req.url];
    if (body === undefined) { res.writeHead(404); res.end(); return; }
    setTimeout(() => { res.writeHead(200, { 'Content-Length': body.length }); res.end(body); }, slow[req.url] ?? 0);
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r(server)));
}

test('a component list that cannot be read says so', async () => {
  const m = await mocked({ runtime_catalogue: { error: 'database is locked' } });
  await setup(m.page).getByRole('alert').filter({ hasText: '구성요소 목록을 읽지 못했습니다: database is locked' }).waitFor();
  await m.page.close();
});

describe('against the real back end', () => {
  test('a model with its digest downloads, verifies and shows 완료; a wrong digest shows the integrity text', async () => {
    for (const rel of ['bin/whisper/whisper-cli', 'bin/whisper/whisper-server', 'bin/llama/llama-server',
      'bin/llama/llama-completion', 'bin/llama/llama-mtmd-cli']) {
      mkdirSync(path.dirname(path.join(q.runtimeDir, rel)), { recursive: true });
      writeFileSync(path.join(q.runtimeDir, rel), 'x', { mode: 0o755 });
    }
    const gemma = Buffer.from('gemma model bytes '.repeat(1000));
    const whisper = Buffer.from('whisper model bytes '.repeat(500));
    const sha = (b) => createHash('sha256').update(b).digest('hex');
    const server = await fileServer({ '/g.gguf': gemma, '/w.bin': whisper }, { '/w.bin': 1500 });
    const base = `http://127.0.0.1:${server.address().port}`;
    const catalogue = (gemmaSha) => writeFileSync(path.join(q.runtimeDir, 'catalogue.json'), JSON.stringify({ items: [
      { key: 'gemma', url: `${base}/g.gguf`, sha256: gemmaSha },
      { key: 'whisper-model', url: `${base}/w.bin`, sha256: sha(whisper) },
    ] }));
    try {
      catalogue(sha(gemma));
      let page = await openRealPage(q, browser.context, { viewport: SIZES.main });
      await setup(page).waitFor();
      await page.getByRole('button', { name: '시작' }).click();
      const row = page.getByRole('region', { name: '설치 중' }).locator('li', { hasText: 'Gemma4' });
      await row.getByText('완료').waitFor();
      await page.getByRole('navigation', { name: '메뉴' }).waitFor({ timeout: 15000 });
      await page.close();

      rmSync(path.join(q.runtimeDir, 'models/gemma-4-E4B-it-Q4_K_M.gguf'));
      catalogue('0'.repeat(64));
      page = await openRealPage(q, browser.context, { viewport: SIZES.main });
      await setup(page).waitFor();
      await page.getByRole('button', { name: '시작' }).click();
      await page.getByText('설치 실패: Gemma4 E4B · Q4 (5.0GB) 무결성 검증 실패(sha256 불일치)').waitFor({ timeout: 15000 });
      await page.close();
    } finally {
      server.close();
      rmSync(path.join(q.runtimeDir, 'catalogue.json'), { force: true });
    }
  });

  test('a catalogue.json the program cannot read is said where the components are, not taken for a build without downloads', async () => {
    writeFileSync(path.join(q.runtimeDir, 'catalogue.json'), '{"items": [{"key": "gemma", "url": "http://127.0.0.1:9/g.gguf"},]}');
    try {
      const page = await openRealPage(q, browser.context, { viewport: SIZES.main });
      await setup(page).getByRole('alert').filter({ hasText: 'catalogue.json 을 읽을 수 없습니다(형식 오류) — 기본 목록을 씁니다' }).waitFor();
      await page.close();
    } finally {
      rmSync(path.join(q.runtimeDir, 'catalogue.json'), { force: true });
    }
  });
});
