// The settings screen in a real browser: its sections in order, how stored
// values read as switches, the scheduler's writes, and deleting a downloaded
// file against the real back end.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { openMockedPage, openRealPage, seedInstalled, SIZES, until, withQedrin } from './page_harness.mjs';

let q;
let browser;
withQedrin((started) => ({ q, browser } = started));

const settings = (values) => (args) => values[args.key] ?? null;
const screen = (page) => page.getByRole('region', { name: '설정 · 상태' });

async function openSettings(page) {
  await page.getByRole('navigation', { name: '메뉴' }).getByRole('button', { name: '설정' }).click();
  await screen(page).waitFor();
}

const sw = (page, name) => screen(page).getByRole('switch', { name });

describe('settings screen', () => {
  test('sections in order', async () => {
    const m = await openMockedPage(q, browser.context);
    await openSettings(m.page);
    const heads = await screen(m.page).locator('.set-sec > h2, .adv-title').allTextContents();
    assert.deepEqual(heads, [
      '받아둔 모델·엔진', '저장 위치', '설치 상태', '디스크 여유', '음성인식(STT) 모델', '화자분리 (고객/상담원 구분)',
      '원격 처리 서버 (선택)', '성능 · 상주 모델 서버', '자동 처리 (스케줄러)', '지정 키워드 (굵게 표시)',
      '전화번호부 (스마트폰 연락처)', '상담원 관리', '음성 압축 (Opus — 스트리밍·저장 절약)',
      '원격 접속 (모바일에서 통화 조회)', '놓친 전화 받기', '통화 녹음과 법', '기계 채점이 얼마나 맞나', '데이터 관리', '업데이트',
    ]);
    await m.page.close();
  });

  const readings = [
    [{}, { resident: true, deep: true, enabled: false, recursive: false, minutes: '60' }],
    [{ resident_servers: '', deep_analysis: '1', schedule_enabled: '1', schedule_interval_min: '' },
      { resident: true, deep: true, enabled: false, recursive: false, minutes: '60' }],
    [{ resident_servers: '0', deep_analysis: '0', schedule_enabled: 'true', schedule_recursive: 'true', schedule_interval_min: '15' },
      { resident: false, deep: false, enabled: true, recursive: true, minutes: '15' }],
  ];
  for (const [stored, want] of readings) {
    test(`stored ${JSON.stringify(stored)} reads as ${JSON.stringify(want)}`, async () => {
      const m = await openMockedPage(q, browser.context, { replies: { get_setting: settings(stored) } });
      await openSettings(m.page);
      await m.waitForCommand('get_setting', { count: 7 });
      await m.page.waitForTimeout(100);
      const got = {
        resident: await sw(m.page, '모델을 메모리에 상주시켜 처리 (권장)').isChecked(),
        deep: await sw(m.page, '통화에서 할 일·금액을 뽑고 응대를 살피기 (권장)').isChecked(),
        enabled: await sw(m.page, '녹음 폴더를 주기적으로 자동 스캔·처리').isChecked(),
        recursive: await sw(m.page, '하위 폴더까지 포함').isChecked(),
        minutes: await screen(m.page).getByLabel('주기(분)').inputValue(),
      };
      assert.deepEqual(got, want);
      await m.page.close();
    });
  }

  test('the scheduler writes its four keys in order on change and on leaving the minutes; resident off stops the servers', async () => {
    const m = await openMockedPage(q, browser.context);
    await openSettings(m.page);
    const writes = () => m.commands('set_setting').map((e) => `${e.args.key}=${e.args.value}`);
    await sw(m.page, '하위 폴더까지 포함').check();
    await m.waitForCommand('set_setting', { count: 4 });
    assert.deepEqual(writes(), ['schedule_enabled=false', 'schedule_interval_min=60', 'schedule_recursive=true',
      'schedule_gemma_model=gemma-4-E4B-it-Q4_K_M.gguf']);
    await screen(m.page).getByLabel('주기(분)').fill('0');
    assert.equal(m.commands('set_setting').length, 4);
    await screen(m.page).getByLabel('주기(분)').blur();
    await m.waitForCommand('set_setting', { count: 8 });
    assert.deepEqual(writes().slice(4), ['schedule_enabled=false', 'schedule_interval_min=0', 'schedule_recursive=true',
      'schedule_gemma_model=gemma-4-E4B-it-Q4_K_M.gguf']);
    await sw(m.page, '모델을 메모리에 상주시켜 처리 (권장)').uncheck();
    await m.waitForCommand('stop_resident_servers').catch(() => {});
    assert.deepEqual(m.log.filter((e) => e.cmd === 'stop_resident_servers' || e.cmd === 'set_setting').slice(8)
      .map((e) => e.cmd === 'set_setting' ? `${e.args.key}=${e.args.value}` : e.cmd), ['resident_servers=0', 'stop_resident_servers']);
    await sw(m.page, '모델을 메모리에 상주시켜 처리 (권장)').check();
    await m.waitForCommand('set_setting', { count: 10 });
    assert.equal(m.commands('stop_resident_servers').length, 1);
    await m.page.close();
  });
});

describe('the scheduler switched on', () => {
  const FOUR = ['schedule_enabled=true', 'schedule_interval_min=60', 'schedule_recursive=false',
    'schedule_gemma_model=gemma-4-E4B-it-Q4_K_M.gguf'];
  // Components put in place by hand before the first start store no speech
  // model; the scheduler reads it from the settings alone.
  for (const [stored, speech] of [
    [{}, ['asr_model=whisper-turbo', 'asr_engine=whisper', 'asr_model_file=ggml-large-v3-turbo-q5_0.bin', 'asr_mmproj_file=']],
    [{ asr_model: 'qwen3-asr-1.7b' }, ['asr_model=qwen3-asr-1.7b', 'asr_engine=qwen', 'asr_model_file=Qwen3-ASR-1.7B-Q8_0.gguf',
      'asr_mmproj_file=mmproj-Qwen3-ASR-1.7B-Q8_0.gguf']],
    [{ asr_model: 'qwen3-asr-1.7b', asr_model_file: 'Qwen3-ASR-1.7B-Q8_0.gguf' }, []],
  ]) {
    test(`stored ${JSON.stringify(stored)}: ${speech.length ? 'the speech model first' : 'the four keys alone'}`, async () => {
      const m = await openMockedPage(q, browser.context, { replies: { get_setting: ({ key }) => stored[key] ?? null } });
      await openSettings(m.page);
      await sw(m.page, '녹음 폴더를 주기적으로 자동 스캔·처리').check();
      await m.waitForCommand('set_setting', { count: speech.length + 4 });
      await m.page.waitForTimeout(100);
      assert.deepEqual(m.commands('set_setting').map((e) => `${e.args.key}=${e.args.value}`), [...speech, ...FOUR]);
      await m.page.close();
    });
  }
});

// A switch clicked again before its write has answered: what is stored in
// the end is what the switch shows.
describe('a switch clicked twice', () => {
  test('the scheduler on and at once off stays off, though switching on reads the speech choice first', async () => {
    let holding = false;
    let release;
    const m = await openMockedPage(q, browser.context, {
      replies: {
        get_setting: ({ key }) => {
          if (holding && key === 'asr_model_file') return new Promise((r) => { release = () => r('ggml-small.bin'); });
          return null;
        },
      },
    });
    await openSettings(m.page);
    holding = true;
    const scheduler = sw(m.page, '녹음 폴더를 주기적으로 자동 스캔·처리');
    await scheduler.check();
    await until(async () => m.commands('get_setting').some((e) => e.args.key === 'asr_model_file'), true);
    await scheduler.uncheck();
    await m.page.waitForTimeout(100);
    release();
    await m.waitForCommand('set_setting', { count: 8 });
    const enabled = m.commands('set_setting').filter((e) => e.args.key === 'schedule_enabled').map((e) => e.args.value);
    assert.deepEqual(enabled, ['true', 'false']);
    assert.equal(await scheduler.isChecked(), false);
    await m.page.close();
  });

  test('two failed writes leave the switch showing what is stored', async () => {
    const answers = [];
    const m = await openMockedPage(q, browser.context, {
      replies: {
        get_setting: () => null,
        set_setting: ({ key }) => (key === 'resident_servers'
          ? new Promise((r) => answers.push(() => r({ error: 'database is locked' }))) : null),
      },
    });
    await openSettings(m.page);
    const resident = sw(m.page, '모델을 메모리에 상주시켜 처리 (권장)');
    assert.equal(await resident.isChecked(), true);
    await resident.uncheck();
    await m.waitForCommand('set_setting');
    await resident.check();
    answers.shift()();
    await m.waitForCommand('set_setting', { count: 2 });
    answers.shift()();
    await m.page.locator('.toast').filter({ hasText: '저장 실패: database is locked' }).nth(1).waitFor();
    // Nothing was stored: absent reads as on.
    await m.page.waitForTimeout(100);
    assert.equal(await resident.isChecked(), true);
    await m.page.close();
  });
});

describe('against the real back end', () => {
  test('deleting a downloaded file asks first, then the install state shows it missing', async () => {
    seedInstalled(q);
    const page = await openRealPage(q, browser.context, { viewport: SIZES.main });
    await openSettings(page);
    const gemma = screen(page).getByRole('region', { name: '설치 상태' }).locator('li', { hasText: 'Gemma4' });
    await page.waitForFunction(() => document.querySelectorAll('.inst-list li[data-present="1"]').length === 3);
    await screen(page).getByRole('button', { name: /받아둔 모델·엔진/ }).click();
    const del = screen(page).getByRole('button', { name: 'gemma-4-E4B-it-Q4_K_M.gguf 삭제' });
    await del.click();
    const dlg = page.getByRole('alertdialog');
    await dlg.getByText('"gemma-4-E4B-it-Q4_K_M.gguf" 을(를) 삭제할까요?').waitFor();
    await dlg.getByText('(0.00GB — 다시 쓰려면 재다운로드 필요)').waitFor();
    await dlg.getByRole('button', { name: '취소' }).click();
    assert.ok(existsSync(path.join(q.runtimeDir, 'models/gemma-4-E4B-it-Q4_K_M.gguf')));
    await del.click();
    await page.getByRole('alertdialog').getByRole('button', { name: '확인' }).click();
    await page.waitForFunction(() => document.querySelector('.inst-list li:nth-child(3)')?.dataset.present === '0');
    assert.equal(await gemma.getAttribute('data-present'), '0');
    assert.ok(!existsSync(path.join(q.runtimeDir, 'models/gemma-4-E4B-it-Q4_K_M.gguf')));
    await del.waitFor({ state: 'detached' });
    await page.close();
  });
});
