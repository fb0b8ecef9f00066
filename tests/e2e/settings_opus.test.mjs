// The Opus section and data management's backlog button and counts, with
// scripted replies and events.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openMockedPage } from './page_harness.mjs';
import { dialog, later, openSettings, section, settings, settle, T0, writes, startForFile } from './settings_page.mjs';

const run = startForFile();

describe('Opus copies', () => {
  const sec = (page) => section(page, '음성 압축 (Opus — 스트리밍·저장 절약)');
  const auto = (page) => sec(page).getByRole('switch', { name: '통화 처리 완료 시 Opus 압축본 자동 생성 (모바일/웹 재생용)' });
  const del = (page) => sec(page).getByRole('switch', { name: /압축 후 원본 삭제/ });
  const convert = (page) => sec(page).getByRole('button', { name: '기존 통화 일괄 변환' });
  const stop = (page) => sec(page).getByRole('button', { name: '중단' });

  for (const [stored, on, rate] of [[{}, true, '24 kbps — 권장 (원본의 1/6)'],
    [{ opus_enabled: '0', opus_bitrate: '32', opus_delete_original: '0' }, false, '32 kbps — 고음질 (원본의 1/5)']]) {
    test(`stored ${JSON.stringify(stored)}: copy switch ${on ? 'on' : 'off'}, ${rate}`, async () => {
      const m = await openMockedPage(run.q, run.browser.context, { replies: { get_setting: settings(stored), is_opus_running: false } });
      await openSettings(m.page);
      await m.waitForCommand('is_opus_running');
      await settle(m);
      assert.equal(await auto(m.page).isChecked(), on);
      const select = sec(m.page).getByLabel('음질(비트레이트)');
      assert.equal(await select.locator('option:checked').textContent(), rate);
      assert.deepEqual(await select.locator('option').allTextContents(),
        ['16 kbps — 최소 용량 (원본의 1/9)', '24 kbps — 권장 (원본의 1/6)', '32 kbps — 고음질 (원본의 1/5)']);
      assert.equal(await del(m.page).isChecked(), false);
      await m.page.close();
    });
  }

  test('deleting sources needs a yes; cancelling keeps it off and writes nothing', async () => {
    const m = await openMockedPage(run.q, run.browser.context, { replies: { is_opus_running: false } });
    await openSettings(m.page);
    await del(m.page).click();
    await dialog(m.page).getByText('⚠ 원본은 복구할 수 없습니다. 통화녹음을 분쟁 증거로 쓸 가능성이 있다면 원본 보관을 권장합니다.').waitFor();
    await dialog(m.page).getByText('계속할까요?').waitFor();
    await dialog(m.page).getByRole('button', { name: '취소' }).click();
    await settle(m);
    assert.equal(await del(m.page).isChecked(), false);
    assert.deepEqual(writes(m), []);

    await del(m.page).click();
    await dialog(m.page).getByRole('button', { name: '확인' }).click();
    await sec(m.page).getByText('⚠ 원본 영구 삭제 켜짐').waitFor();
    assert.equal(await del(m.page).isChecked(), true);
    await del(m.page).click();
    await m.waitForCommand('set_setting', { count: 2 });
    assert.equal(await dialog(m.page).count(), 0, 'unticking asks nothing');
    assert.deepEqual(writes(m), ['opus_delete_original=1', 'opus_delete_original=0']);
    await sec(m.page).getByLabel('음질(비트레이트)').selectOption('16');
    await auto(m.page).uncheck();
    await m.waitForCommand('set_setting', { count: 4 });
    assert.deepEqual(writes(m).slice(2), ['opus_bitrate=16', 'opus_enabled=0']);
    await m.page.close();
  });

  test('with nothing to convert the three settings are written and only the message shows', async () => {
    const m = await openMockedPage(run.q, run.browser.context, { replies: { is_opus_running: false, count_opus_candidates: 0 } });
    await openSettings(m.page);
    await convert(m.page).click();
    await sec(m.page).getByText('변환할 통화가 없습니다 (처리 완료된 통화만 대상).').waitFor();
    assert.deepEqual(writes(m), ['opus_enabled=1', 'opus_bitrate=24', 'opus_delete_original=0']);
    assert.equal(m.commands('convert_existing_opus').length, 0);
    assert.equal(await dialog(m.page).count(), 0);
    await m.page.close();
  });

  test('a conversion: question, progress, cancel, and the result with the saved size', async () => {
    const job = later();
    const m = await openMockedPage(run.q, run.browser.context, { clock: T0, replies: {
      is_opus_running: false, count_opus_candidates: 10, convert_existing_opus: job.reply, cancel_opus_convert: null,
    } });
    await openSettings(m.page);
    await convert(m.page).click();
    await dialog(m.page).getByText('처리 완료된 통화 10건을 Opus(24kbps)로 변환할까요?').waitFor();
    await dialog(m.page).getByRole('button', { name: '취소' }).click();
    await settle(m);
    assert.equal(m.commands('convert_existing_opus').length, 0);

    await convert(m.page).dblclick();
    await dialog(m.page).getByRole('button', { name: '확인' }).click();
    await m.waitForCommand('convert_existing_opus');
    assert.equal(await convert(m.page).isDisabled(), true);
    m.emit('opus-progress', { index: 3, total: 10, file_name: '2026-05-04 김민수.m4a', stage: 'converting', message: '압축 중…' });
    await sec(m.page).getByText('3/10 · 2026-05-04 김민수.m4a').waitFor();
    await stop(m.page).click();
    await m.waitForCommand('cancel_opus_convert');
    m.emit('opus-progress', { index: 4, total: 10, file_name: '', stage: 'cancelled', message: '사용자가 중단했습니다' });
    await sec(m.page).getByText('중단됨 — 나머지는 다음에 [기존 통화 일괄 변환]으로 이어서 처리됩니다.').waitFor();
    job.resolve({ converted: 3, deleted_originals: 0, failed: 0, saved_bytes: 1_572_864 });
    await sec(m.page).getByText('압축본 생성 3건 · 원본 삭제 0건 (1.5 MB 절약) · 실패 0건').waitFor();
    assert.equal(await stop(m.page).count(), 0);
    assert.equal(await convert(m.page).isDisabled(), false);
    assert.equal(m.commands('count_opus_candidates').length, 2, 'the double click started one run');

    m.reply('convert_existing_opus', { error: '이미 Opus 일괄 변환이 진행 중입니다.' });
    await convert(m.page).click();
    await dialog(m.page).getByRole('button', { name: '확인' }).click();
    await sec(m.page).getByText('일괄 변환 실패: 이미 Opus 일괄 변환이 진행 중입니다.').waitFor();
    m.reply('count_opus_candidates', { error: 'database is locked' });
    await convert(m.page).click();
    await m.page.locator('.toast.error').filter({ hasText: '대상 조회 실패: database is locked' }).waitFor();
    await m.page.close();
  });

  test('a run started elsewhere shows its progress and its end', async () => {
    const m = await openMockedPage(run.q, run.browser.context, { replies: { is_opus_running: true, cancel_opus_convert: null } });
    await openSettings(m.page);
    await stop(m.page).waitFor();
    assert.equal(await convert(m.page).isDisabled(), true);
    m.emit('opus-progress', { index: 7, total: 9, file_name: 'b.m4a', stage: 'converting', message: '압축 중…' });
    await sec(m.page).getByText('7/9 · b.m4a').waitFor();
    m.emit('opus-progress', { index: 7, total: 9, file_name: 'b.m4a', stage: 'error', message: 'ffmpeg 실패' });
    m.emit('opus-progress', { index: 9, total: 9, file_name: '', stage: 'done', message: '완료' });
    await stop(m.page).waitFor({ state: 'detached' });
    assert.equal(await sec(m.page).getByText('7/9 · b.m4a').count(), 0);

    m.emit('opus-progress', { index: 1, total: 4, file_name: 'c.m4a', stage: 'converting', message: '압축 중…' });
    await stop(m.page).click();
    m.emit('opus-progress', { index: 1, total: 4, file_name: '', stage: 'cancelled', message: '사용자가 중단했습니다' });
    await sec(m.page).getByText('중단됨 — 나머지는 다음에 [기존 통화 일괄 변환]으로 이어서 처리됩니다.').waitFor();
    assert.equal(await stop(m.page).count(), 0);
    await m.page.close();
  });
});

describe('backlog of analyses', () => {
  for (const [stored, reply, want] of [
    [{ gemma_model: 'g.gguf' }, { total: 50, filled: 47, skipped: 3 }, '50건 중 47건을 채웠습니다. 3건은 뽑지 못해 다음에 다시 시도합니다.'],
    [{ schedule_gemma_model: 's.gguf' }, { total: 0, filled: 0, skipped: 0 }, '뽑을 것이 남아 있지 않습니다.'],
    // as the first-run setup leaves a machine: only the profile names the model
    [{ profile_key: 'lite' }, { total: 1, filled: 1, skipped: 0 }, '1건 중 1건을 채웠습니다.'],
    [{}, { total: 2, filled: 2, skipped: 0 }, '2건 중 2건을 채웠습니다.'],
    [{ gemma_model: 'g.gguf' }, { error: '요약 서버 연결 실패' }, '뽑는 중에 문제가 생겼습니다. 요약 서버가 켜져 있는지 확인해 주세요.'],
  ]) {
    test(`${JSON.stringify(stored)} → ${want}`, async () => {
      const m = await openMockedPage(run.q, run.browser.context, { replies: {
        get_setting: settings(stored), data_stats: { total: 3, done: 3, error: 0, pending: 0, empty: 0 },
        extract_facts_backlog: reply,
      } });
      await openSettings(m.page);
      const sec = section(m.page, '데이터 관리');
      await sec.getByText('전체', { exact: true }).waitFor();
      const loads = m.commands('data_stats').length;
      await sec.getByRole('button', { name: '옛 통화에서 할 일·금액 뽑고 응대 살피기 (50건씩)' }).click();
      await sec.getByText(want).waitFor();
      const sent = m.commands('extract_facts_backlog').map((e) => e.args);
      const model = stored.gemma_model ?? stored.schedule_gemma_model ?? 'gemma-4-E4B-it-Q4_K_M.gguf';
      assert.deepEqual(sent, [{ gemmaModel: model, limit: 50 }]);
      assert.equal(m.commands('data_stats').length, loads, 'the counts are not reloaded');
      await m.page.close();
    });
  }
});

describe('data management when its counts fail', () => {
  const failing = { error: 'database is locked' };
  test('counts that cannot be read say so; no deletion says there is nothing to delete', async () => {
    const m = await openMockedPage(run.q, run.browser.context, { replies: { data_stats: failing } });
    await openSettings(m.page);
    const sec = section(m.page, '데이터 관리');
    await sec.getByText('통화 기록 수를 불러오지 못했습니다. 새로고침을 눌러 주세요.').waitFor();
    for (const name of ['변환 실패 항목 일괄 삭제', '내용 없는 항목 일괄 삭제', '전체 기록 삭제 (초기화)']) {
      await sec.getByRole('button', { name }).click();
      await m.page.locator('.toast').filter({ hasText: '통화 기록 수를 불러오지 못했습니다.' }).first().waitFor();
    }
    assert.equal(await m.page.getByText(/항목이 없습니다|삭제할 통화 기록이 없습니다/).count(), 0);
    await m.page.close();
  });

  for (const [count, act] of [
    ['count_missing_file_calls', (sec) => sec.getByRole('button', { name: '원본 파일 없는 항목 정리' }).click()],
    ['count_calls_by_path_pattern', async (sec) => {
      await sec.getByLabel('경로·파일명에 포함된 문자열').fill('test3060');
      await sec.getByRole('button', { name: '경로·파일명으로 삭제' }).click();
    }],
  ]) {
    test(`a failed ${count} is said, not taken for none`, async () => {
      const m = await openMockedPage(run.q, run.browser.context, { replies: {
        data_stats: { total: 3, done: 3, error: 0, pending: 0, empty: 0 }, [count]: failing,
      } });
      await openSettings(m.page);
      const sec = section(m.page, '데이터 관리');
      await sec.getByText('전체', { exact: true }).waitFor();
      await act(sec);
      await m.page.locator('.toast').filter({ hasText: '대상 조회 실패: database is locked' }).waitFor();
      assert.equal(await m.page.getByText(/항목이 없습니다/).count(), 0);
      assert.equal(await dialog(m.page).count(), 0, 'nothing is asked');
      await m.page.close();
    });
  }
});
