// Quick scoring by keys and buttons, and the agreement section, with scripted
// replies: moves, verdicts, rollbacks and the rate cards.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openMockedPage, withQedrin } from './page_harness.mjs';
import {
  show, deferred, until, machine, BATCH, qsScreen, itemRow, pressed, current, REPORT, agSection, cards,
} from './people_fixtures.mjs';

let q;
let browser;
withQedrin((started) => ({ q, browser } = started));

describe('quick scoring', () => {
  test('a transcript of one 200,000-character line opens and closes without holding the screen', async () => {
    const line = '[00:00] 화자1: ' + '네 그렇습니다 고객님 '.repeat(18200);
    const m = await openMockedPage(q, browser.context, {
      replies: { calls_for_scoring: [{ ...BATCH[0], transcript: line }], scoring_progress: { scored_calls: 0, fully_scored: 0, scorable: 1 } },
    });
    await show(m.page, '빠른 채점');
    await qsScreen(m.page).getByText('1 / 1').waitFor();
    const toggle = qsScreen(m.page).getByText('자막 보기');
    await toggle.click();
    // Laid out whole, the line held the page for seconds and this click timed out.
    await toggle.click({ timeout: 3000 });
    await toggle.click({ timeout: 3000 });
    assert.equal(await qsScreen(m.page).locator('.qs-transcript').evaluate((d) => d.open), true);
    assert.equal((await qsScreen(m.page).locator('.qs-pre').textContent()), line);
    await m.page.close();
  });

  test('keys 1/2/3 save and advance, 3 removes, arrows clamp, the last item shows the finished view', async () => {
    const progress = { scored_calls: 1, fully_scored: 0, scorable: 7 };
    const m = await openMockedPage(q, browser.context, {
      replies: {
        calls_for_scoring: BATCH,
        scoring_progress: () => ({ ...progress }),
        set_human_verdict: () => { progress.scored_calls = 2; return null; },
      },
    });
    await show(m.page, '빠른 채점');
    await qsScreen(m.page).getByText('1 / 2').waitFor();
    assert.deepEqual(m.commands('calls_for_scoring')[0].args, { limit: 20, includeDone: false });
    await qsScreen(m.page).getByText('지금까지 1건 매김 · 매길 수 있는 통화 7건').waitFor();
    await qsScreen(m.page).getByText('05-01 10:20 · 김민수').waitFor();
    assert.equal(await itemRow(m.page, '첫인사').locator('.qs-machine').textContent(), '기계: 했음 “안녕하세요 고객님”');
    assert.equal(await itemRow(m.page, '누구인지 확인').locator('.qs-machine').textContent(), '기계: 안 했음');
    assert.equal(await itemRow(m.page, '값을 분명히 말함').locator('.qs-machine').textContent(), '기계: 확인 못 함');
    assert.deepEqual(await pressed(m.page, '누구인지 확인'), ['했음']);

    await m.page.keyboard.press('ArrowUp');
    assert.equal(await current(m.page), '첫인사', 'ArrowUp on the first item stays');
    await m.page.keyboard.press('ArrowLeft');
    await qsScreen(m.page).getByText('1 / 2').waitFor();

    await m.page.keyboard.press('1');
    assert.deepEqual(await pressed(m.page, '첫인사'), ['했음']);
    assert.equal(await current(m.page), '누구인지 확인');
    await m.page.keyboard.press('3');
    assert.deepEqual(await pressed(m.page, '누구인지 확인'), [], '3 removes the verdict');
    await m.waitForCommand('set_human_verdict', { count: 2 });
    assert.deepEqual(m.commands('set_human_verdict').map((e) => e.args), [
      { callId: 21, code: 'greeting', verdict: 'Did' }, { callId: 21, code: 'identify', verdict: 'Unknown' }]);
    await qsScreen(m.page).getByText('지금까지 2건 매김 · 매길 수 있는 통화 7건').waitFor();
    await m.page.keyboard.press('ArrowDown');
    assert.equal(await current(m.page), '값을 분명히 말함', 'ArrowDown on the last item stays');
    await m.page.keyboard.press('2');
    // After the last item: the next call, first item.
    await qsScreen(m.page).getByText('2 / 2').waitFor();
    await qsScreen(m.page).getByText('날짜 없음 · 번호 없음').waitFor();
    assert.equal(await current(m.page), '첫인사');

    // Typing digits into a text box gives no verdict.
    const sent = m.commands('set_human_verdict').length;
    await m.page.getByRole('searchbox', { name: '통화 검색' }).pressSequentially('123');
    await m.page.waitForTimeout(100);
    assert.equal(m.commands('set_human_verdict').length, sent);
    await m.page.getByRole('searchbox', { name: '통화 검색' }).blur();

    // A pick button saves without moving the highlight.
    await itemRow(m.page, '값을 분명히 말함').getByRole('button', { name: '안 했음' }).click();
    await until(async () => (await pressed(m.page, '값을 분명히 말함')).length === 1);
    assert.equal(await current(m.page), '첫인사');

    await m.page.keyboard.press('ArrowDown');
    await m.page.keyboard.press('ArrowDown');
    await m.page.keyboard.press('1');
    await qsScreen(m.page).getByText('이 묶음을 다 매겼습니다. 설정에서 견줌 결과를 보세요.').waitFor();
    await until(() => m.commands('set_human_verdict').length === sent + 2);
    assert.deepEqual(m.commands('set_human_verdict').at(-1).args, { callId: 22, code: 'price_clear', verdict: 'Did' });
    // No key acts in the finished view, ArrowLeft included.
    await m.page.keyboard.press('ArrowLeft');
    await m.page.keyboard.press('1');
    await m.page.waitForTimeout(100);
    assert.equal(await qsScreen(m.page).getByText('이 묶음을 다 매겼습니다. 설정에서 견줌 결과를 보세요.').count(), 1);
    assert.equal(m.commands('set_human_verdict').length, sent + 2);

    m.reply('calls_for_scoring', [{ ...BATCH[1], id: 23, contact_name: '새 통화' }]);
    await qsScreen(m.page).getByRole('button', { name: '더 가져오기' }).click();
    await qsScreen(m.page).getByText('1 / 1').waitFor();
    await qsScreen(m.page).getByText('날짜 없음 · 새 통화').waitFor();
    await m.page.close();
  });

  test('a failed save restores the snapshot with its note; the indexes keep the key move', async () => {
    const answer = deferred();
    const m = await openMockedPage(q, browser.context, {
      replies: {
        calls_for_scoring: BATCH,
        scoring_progress: { scored_calls: 1, fully_scored: 0, scorable: 2 },
        set_human_verdict: () => answer.promise,
      },
    });
    await show(m.page, '빠른 채점');
    await qsScreen(m.page).getByText('1 / 2').waitFor();
    await m.page.keyboard.press('ArrowDown');
    await m.page.keyboard.press('2');
    assert.deepEqual(await pressed(m.page, '누구인지 확인'), ['안 했음']);
    assert.equal(await itemRow(m.page, '첫인사').getByRole('button', { name: '했음', exact: true }).isDisabled(), true,
      'pick buttons wait while saving');
    answer.settle({ error: 'database is locked' });
    await qsScreen(m.page).getByText('매긴 것을 저장하지 못했습니다. 다시 눌러 주세요.').waitFor();
    assert.deepEqual(await pressed(m.page, '누구인지 확인'), ['했음']);
    assert.equal(await current(m.page), '값을 분명히 말함');
    await m.page.close();
  });

  test('empty batch, failed load, the transcript block', async () => {
    for (const [replies, note] of [
      [{ calls_for_scoring: [], scoring_progress: { scored_calls: 0, fully_scored: 0, scorable: 0 } }, '매길 통화가 없습니다. 통화를 처리하면 여기에 나옵니다.'],
      [{ calls_for_scoring: BATCH, scoring_progress: { error: 'no such table' } }, '불러오지 못했습니다.'],
    ]) {
      const m = await openMockedPage(q, browser.context, { replies });
      await show(m.page, '빠른 채점');
      await qsScreen(m.page).getByText(note).waitFor();
      await m.page.close();
    }
    const m = await openMockedPage(q, browser.context, {
      replies: { calls_for_scoring: BATCH, scoring_progress: { scored_calls: 0, fully_scored: 0, scorable: 2 } },
    });
    await show(m.page, '빠른 채점');
    await qsScreen(m.page).getByText('자막 보기').click();
    await qsScreen(m.page).getByText('[00:00] 화자1: 안녕하세요 고객님').waitFor();
    await m.page.close();
  });
});

describe('agreement section', () => {
  test('cards, per-item table and refresh; nothing counted gives the note; a failure hides the refresh', async () => {
    let report = REPORT;
    const m = await openMockedPage(q, browser.context, { replies: { score_agreement: () => report } });
    await show(m.page, '설정');
    await agSection(m.page).getByText('통화 3건 · 항목 10개를 사람이 매긴 것과 견줬습니다.').waitFor();
    assert.deepEqual(await cards(m.page), [
      ['12.3%', '어긋남', '기계와 사람이 반대로 판정 · 1개'],
      ['0.0%', '물러섬', '기계가 확인 못 함 · 2개'],
      ['100.0%', '같음', '7개'],
    ]);
    const table = await agSection(m.page).locator('tr').evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.deepEqual(table, [['항목', '견줌', '같음', '물러섬', '어긋남'], ['첫인사', '3', '3', '0', '0'], ['누구인지 확인', '7', '4', '2', '1']]);

    report = { ...REPORT, calls: 0, counted: 0, same: 0, abstained: 0, conflict: 0, conflict_rate: null, abstain_rate: null, same_rate: null };
    await agSection(m.page).getByRole('button', { name: '새로고침' }).click();
    await agSection(m.page).getByText('아직 손으로 매긴 통화가 없습니다. 통화 상세에서 항목을 직접 매기면 여기에 견줌이 나옵니다.').waitFor();
    assert.equal(await agSection(m.page).locator('.ag-card').count(), 0);
    assert.equal(await agSection(m.page).getByText('—').count(), 0);

    m.reply('score_agreement', { error: 'no such table' });
    await m.page.reload();
    await show(m.page, '설정');
    await agSection(m.page).getByText('불러오지 못했습니다.').waitFor();
    assert.equal(await agSection(m.page).getByRole('button', { name: '새로고침' }).count(), 0);
    await m.page.close();
  });
});
