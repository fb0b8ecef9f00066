// Screenshots of the first-run setup's phases and of the settings screen at
// the main window's size and at its minimum (tests/e2e/screenshots/). They
// assert only that nothing leaves the window sideways.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startQedrin } from './harness.mjs';
import { openMockedPage, sessionContext, SIZES } from './page_harness.mjs';

const OUT = path.join(import.meta.dirname, 'screenshots');
let q;
let browser;
before(async () => {
  mkdirSync(OUT, { recursive: true });
  q = await startQedrin();
  browser = await sessionContext(q);
});
after(async () => {
  await browser?.close();
  await q?.stop();
});

const SHA = 'ab'.repeat(32);
const catalogue = {
  override_error: null,
  items: [
    { key: 'ffmpeg', system: true, programs: ['ffmpeg', 'ffprobe'], found: true },
    { key: 'whisper', programs: ['whisper-cli', 'whisper-server'], folder: 'whisper', found: false },
    { key: 'llama', programs: ['llama-server', 'llama-completion', 'llama-mtmd-cli'], folder: 'llama', found: true },
    { key: 'whisper-model', url: 'http://127.0.0.1:9/w.bin', sha256: SHA, found: false },
    { key: 'gemma', url: '', sha256: '', found: false },
  ],
};
const report = { gpus: [{ name: 'NVIDIA GeForce RTX 4060', vendor: 'NVIDIA', vram_mb: 8188, kind: 'DiscreteGpu' }], free_disk_mb: 412000 };

async function shot(page, name) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: path.join(OUT, `${name}.png`), fullPage: false });
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > innerWidth), false, name);
}

for (const [size, viewport] of Object.entries(SIZES)) {
  const tag = `${size}-${viewport.width}x${viewport.height}`;
  test(`setup phases at ${tag}`, async () => {
    let answer;
    let finish;
    const m = await openMockedPage(q, browser.context, {
      viewport,
      replies: {
        detect_system: () => new Promise((r) => { answer = r; }),
        recommend_profile: 'standard',
        runtime_catalogue: catalogue,
        installed_state: (args) => args.items.map(([id]) => [id, id.startsWith('ffmpeg') || id.startsWith('llama')]),
        download_runtime: () => new Promise((r) => { finish = r; }),
        cancel_download: () => { finish({ error: '다운로드를 취소했습니다' }); return null; },
      },
    });
    await m.page.getByText('시스템 확인 중…').waitFor();
    await shot(m.page, `setup-detect-${tag}`);
    answer(report);
    await m.page.getByRole('region', { name: '설치 준비' }).waitFor();
    await shot(m.page, `setup-recommend-${tag}`);
    await m.page.getByRole('button', { name: '시작' }).click();
    await m.page.getByRole('region', { name: '설치 중' }).waitFor();
    m.emit('dl-progress', { key: 'whisper-model', label: 'whisper large-v3-turbo (q5, 574MB)', stage: 'download',
      downloaded: 250000000, total: 602000000, index: 0, count: 1, message: null });
    await m.page.getByText('다운로드 42%').waitFor();
    await shot(m.page, `setup-download-${tag}`);
    await m.page.getByRole('button', { name: '취소' }).click();
    await m.page.getByText('설치 실패: 다운로드를 취소했습니다').waitFor();
    await shot(m.page, `setup-failed-${tag}`);
    await m.page.close();
  });

  test(`settings at ${tag}`, async () => {
    const m = await openMockedPage(q, browser.context, {
      viewport,
      replies: {
        detect_system: report,
        recommend_profile: 'standard',
        list_downloaded_files: [
          { path_rel: 'models/gemma-4-E4B-it-Q4_K_M.gguf', label: 'gemma-4-E4B-it-Q4_K_M.gguf', kind: 'model', size_mb: 5120 },
          { path_rel: 'bin/llama', label: 'llama.cpp 엔진 (요약·Qwen3-ASR 실행)', kind: 'engine', size_mb: 180 },
          { path_rel: 'tmp/ffmpeg.zip', label: 'ffmpeg.zip (설치 후 남은 임시파일)', kind: 'temp', size_mb: 92 },
        ],
        get_setting: (args) => ({ schedule_enabled: 'true', schedule_interval_min: '30', resident_servers: '1' })[args.key] ?? null,
      },
    });
    await m.page.getByRole('navigation', { name: '메뉴' }).getByRole('button', { name: '설정' }).click();
    await m.page.getByRole('button', { name: /받아둔 모델·엔진/ }).click();
    await m.page.getByText('ffmpeg.zip (설치 후 남은 임시파일)').waitFor();
    await shot(m.page, `settings-top-${tag}`);
    await m.page.getByRole('region', { name: '자동 처리 (스케줄러)' }).scrollIntoViewIfNeeded();
    await shot(m.page, `settings-scheduler-${tag}`);
    await m.page.close();
  });
}
