// Data management against the real back end on a seeded archive: every
// deletion's refusal, question and success, and what a path pattern deletes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, startQedrin } from './harness.mjs';
import { seedInstalled, sessionContext, SIZES } from './page_harness.mjs';
import { dialog, openSettings, section, T0 } from './settings_page.mjs';

describe('data management on a seeded archive', () => {
  let dq;
  let dbrowser;
  let dir;
  const db = () => path.join(dq.runtimeDir, 'archive.db');
  const sqlite = (sql) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', db(), sql]).toString().trim();
  const esc = (s) => (s === null ? 'NULL' : `'${String(s).replace(/'/g, "''")}'`);
  function fileCall(rel, { status = 'done', transcript = '[00:00] 화자1: 견적 문의입니다.', make = true } = {}) {
    const file = path.join(dir, rel);
    if (make) {
      mkdirSync(path.dirname(file), { recursive: true });
      writeFileSync(file, 'audio');
    }
    sqlite(`INSERT INTO calls(file_path, file_name, called_at, status, transcript, summary) VALUES(${esc(file)}, ${esc(path.basename(file))},
      '2026-05-01 10:00:00', ${esc(status)}, ${esc(transcript)}, ${esc(transcript && '견적')});`);
  }
  const total = () => Number(sqlite('SELECT count(*) FROM calls'));

  before(async () => {
    dq = await startQedrin();
    seedInstalled(dq);
    const sock = openPage(dq);
    await sock.opened;
    await sock.call('get_call', { id: 1 }); // creates the archive
    sock.close();
    dir = mkdtempSync(path.join(tmpdir(), 'qedrin-data-'));
    for (const rel of ['keep/a.m4a', 'keep/b.m4a', 'test3060/c.m4a', 'test3060/d.m4a', 'testx3060/e.m4a']) fileCall(rel);
    fileCall('keep/err.m4a', { status: 'error', transcript: '[00:00] 화자1: 끊김' });
    fileCall('keep/empty.m4a', { status: 'pending', transcript: null });
    fileCall('keep/gone.m4a', { make: false });
    dbrowser = await sessionContext(dq);
  });
  after(async () => {
    await dbrowser?.close();
    await dq?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  async function open(viewport = SIZES.main) {
    const page = await dbrowser.context.newPage();
    await page.setViewportSize(viewport);
    await page.clock.install({ time: T0 });
    await page.goto(dq.origin + '/');
    await page.locator('[data-connected="1"]').waitFor({ state: 'attached', timeout: 10000 });
    await openSettings(page);
    return page;
  }
  const tiles = (page) => section(page, '데이터 관리').getByRole('list', { name: '통화 기록 수' });
  async function expectTiles(page, want) {
    await page.waitForFunction((w) => {
      const got = [...document.querySelectorAll('.data-stat .kpi-num')].map((e) => Number(e.textContent));
      return got.join(',') === w.join(',');
    }, want);
  }
  // Waits for the toast, then lets it run out so the next one is alone.
  async function expectToast(page, text) {
    await page.locator('.toast.error').filter({ hasText: text }).waitFor();
    await page.clock.runFor(6500);
    await page.locator('.toast').waitFor({ state: 'detached' });
  }
  async function answer(page, lines, yes) {
    const dlg = dialog(page);
    for (const l of lines) await dlg.getByText(l, { exact: true }).waitFor();
    // This question goes; the next one (if any) has its own id.
    const id = await dlg.getAttribute('aria-labelledby');
    await dlg.getByRole('button', { name: yes ? '확인' : '취소' }).click();
    await page.locator(`[aria-labelledby="${id}"]`).waitFor({ state: 'detached' });
  }

  test('each deletion asks, deletes what it counted, then refuses when nothing is left', async () => {
    const page = await open();
    const sec = section(page, '데이터 관리');
    await tiles(page).waitFor();
    // total, done, error, pending, empty
    await expectTiles(page, [8, 6, 1, 1, 1]);
    assert.deepEqual(await tiles(page).getByRole('listitem').evaluateAll((li) => li.map((e) => e.lastChild.textContent)),
      ['전체', '완료', '변환 실패', '처리 대기', '내용 없음']);

    const errors = sec.getByRole('button', { name: '변환 실패 항목 일괄 삭제' });
    await errors.click();
    await answer(page, ['변환 실패(오류) 항목 1건을 삭제할까요?', '(원본 음성파일은 보관함에 그대로 남습니다)'], false);
    assert.equal(total(), 8);
    await errors.click();
    await answer(page, ['변환 실패(오류) 항목 1건을 삭제할까요?'], true);
    await expectToast(page, '1건 삭제했습니다.');
    await expectTiles(page, [7, 6, 0, 1, 1]);
    await errors.click();
    await expectToast(page, '변환 실패(오류) 항목이 없습니다.');

    const empty = sec.getByRole('button', { name: '내용 없는 항목 일괄 삭제' });
    await empty.click();
    await answer(page, ['자막·요약이 없는 항목 1건을 삭제할까요?'], true);
    await expectToast(page, '1건 삭제했습니다.');
    await expectTiles(page, [6, 6, 0, 0, 0]);
    await empty.click();
    await expectToast(page, '내용(자막·요약) 없는 항목이 없습니다.');

    const missing = sec.getByRole('button', { name: '원본 파일 없는 항목 정리' });
    await missing.click();
    await answer(page, ['원본 음성파일이 사라진(이동·삭제된) 항목 1건을 목록에서 삭제할까요?'], true);
    await expectToast(page, '1건 삭제했습니다.');
    assert.equal(sqlite("SELECT count(*) FROM calls WHERE file_path LIKE '%gone%'"), '0');
    await missing.click();
    await expectToast(page, '원본 파일이 없는 항목이 없습니다.');
    await expectTiles(page, [5, 5, 0, 0, 0]);
    await page.close();
  });

  test('a path pattern deletes exactly the calls its question counted', async () => {
    const page = await open();
    const sec = section(page, '데이터 관리');
    const field = sec.getByRole('textbox', { name: '경로·파일명에 포함된 문자열' });
    const go = sec.getByRole('button', { name: '경로·파일명으로 삭제' });
    const before = total();

    await field.fill('   ');
    await go.click();
    await expectToast(page, '경로나 파일명에 포함된 문자열을 입력하세요 (예: test3060)');
    assert.equal(await field.inputValue(), '   ');

    await field.fill('없는폴더');
    await field.press('Enter');
    await expectToast(page, '"없는폴더" 가 포함된 항목이 없습니다.');
    assert.equal(total(), before);

    // "_" stands for any one character: test3060 and testx3060 both match.
    await field.fill(' test_3060 ');
    await go.click();
    await answer(page, ['경로/파일명에 "test_3060" 가 포함된 항목 1건을 삭제할까요?'], false);
    await field.fill('test%3060/');
    await go.click();
    await answer(page, ['경로/파일명에 "test%3060/" 가 포함된 항목 3건을 삭제할까요?', '(원본 음성파일은 보관함에 그대로 남습니다)'], true);
    await expectToast(page, '3건 삭제했습니다.');
    assert.equal(total(), before - 3);
    assert.equal(sqlite("SELECT count(*) FROM calls WHERE file_path LIKE '%3060%'"), '0');
    assert.equal(await field.inputValue(), '');

    // A match that arrives while the question is open: nothing is deleted.
    fileCall('keep/late1.m4a');
    await field.fill('late');
    await go.click();
    await dialog(page).getByText('경로/파일명에 "late" 가 포함된 항목 1건을 삭제할까요?').waitFor();
    fileCall('keep/late2.m4a');
    await dialog(page).getByRole('button', { name: '확인' }).click();
    await expectToast(page, '삭제 실패: 확인한 뒤 목록이 바뀌어 지우지 않았습니다 (확인 1건, 지금 2건). 다시 시도해 주세요.');
    assert.equal(sqlite("SELECT count(*) FROM calls WHERE file_path LIKE '%late%'"), '2');
    assert.equal(await field.inputValue(), '', 'the field is emptied after a failed deletion too');
    await page.close();
  });

  test('the full deletion needs both answers', async () => {
    const page = await open(SIZES.min);
    const sec = section(page, '데이터 관리');
    await tiles(page).waitFor();
    const n = total();
    const all = sec.getByRole('button', { name: '전체 기록 삭제 (초기화)' });
    await all.click();
    await answer(page, [`⚠ 전체 통화 기록 ${n}건을 모두 삭제합니다.`, '이 작업은 되돌릴 수 없습니다(자막·요약·메모 전부 삭제).',
      '원본 음성파일은 보관함에 남지만, 다시 등록하려면 처음부터 처리해야 합니다.', '정말 전체 삭제할까요?'], true);
    await answer(page, ['마지막 확인입니다. 정말로 전체 삭제를 진행할까요?'], false);
    assert.equal(total(), n);
    await all.click();
    await answer(page, ['정말 전체 삭제할까요?'], false);
    await page.waitForTimeout(150);
    assert.equal(await dialog(page).count(), 0, 'no second question after a no');
    assert.equal(total(), n);
    await all.click();
    await answer(page, ['정말 전체 삭제할까요?'], true);
    await answer(page, ['마지막 확인입니다. 정말로 전체 삭제를 진행할까요?'], true);
    await expectToast(page, `전체 ${n}건을 삭제했습니다.`);
    assert.equal(total(), 0);
    await expectTiles(page, [0, 0, 0, 0, 0]);
    await all.click();
    await expectToast(page, '삭제할 통화 기록이 없습니다.');
    await page.close();
  });
});
