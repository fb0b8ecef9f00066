// The people screens at both window sizes (screenshots in tests/e2e/screenshots/),
// then the real back end: scoring three calls by keyboard and a customer's
// notes merged with a staff phone's line.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startQedrin } from './harness.mjs';
import { openMockedPage, openRealPage, seedInstalled, sessionContext, SIZES, withQedrin } from './page_harness.mjs';
import {
  SHOTS, T0, show, until, shot, CUSTOMER, customerStore, custScreen, custRows, FOLLOWUPS, fuRows, CALLBACKS, cbRows, BATCH, qsScreen,
  REPORT, agSection, cards,
} from './people_fixtures.mjs';

let q;
let browser;
withQedrin((started) => ({ q, browser } = started), { prepare: () => mkdirSync(SHOTS, { recursive: true }) });

describe('screenshots', () => {
  for (const viewport of Object.values(SIZES)) {
    test(`the four screens at ${viewport.width}×${viewport.height}`, async () => {
      const s = customerStore([CUSTOMER(), CUSTOMER({ id: 2, customer_no: 'C000002', name: '박영희', type: 'business', mobile: null, phone: '02-555-0101', email: 'younghee.park@example-company.co.kr' })]);
      const m = await openMockedPage(q, browser.context, {
        viewport, clock: T0,
        replies: {
          ...s.replies, pending_followups: FOLLOWUPS, list_callbacks: CALLBACKS,
          calls_for_scoring: BATCH, scoring_progress: { scored_calls: 12, fully_scored: 3, scorable: 40 }, score_agreement: REPORT,
        },
      });
      await m.page.evaluate(() => localStorage.setItem('notice:first-run', '1'));
      await m.page.reload();
      await show(m.page, '고객 관리');
      await custRows(m.page).nth(1).click();
      await custScreen(m.page).getByRole('region', { name: '고객 정보' }).waitFor();
      await shot(m.page, 'customers');
      await show(m.page, '밀린 약속');
      await fuRows(m.page).nth(2).waitFor();
      await shot(m.page, 'followups');
      await show(m.page, '콜백 예약');
      await cbRows(m.page).nth(2).waitFor();
      await shot(m.page, 'callbacks');
      await show(m.page, '빠른 채점');
      await qsScreen(m.page).getByText('1 / 2').waitFor();
      await shot(m.page, 'scoring');
      await show(m.page, '설정');
      await agSection(m.page).locator('.ag-card').first().waitFor();
      await agSection(m.page).scrollIntoViewIfNeeded();
      await shot(m.page, 'agreement');
      // Nothing of the screens sticks out sideways.
      for (const label of ['고객 관리', '밀린 약속', '콜백 예약', '빠른 채점']) {
        await show(m.page, label);
        await m.page.waitForTimeout(100);
        const over = await m.page.evaluate(() => {
          const c = document.querySelector('main.content');
          return c.scrollWidth - c.clientWidth;
        });
        assert.ok(over <= 0, `${label} overflows by ${over}px`);
      }
      await m.page.close();
    });
  }
});

describe('against the real back end', () => {
  let r;
  before(async () => {
    r = await startQedrin();
    seedInstalled(r);
  });
  after(async () => { await r?.stop(); });

  const db = () => path.join(r.runtimeDir, 'archive.db');
  const sql = (text) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', db(), text]).toString().trim();
  const lit = (s) => (s === null ? 'NULL' : `'${String(s).replace(/'/g, "''")}'`);

  test('score three calls by keyboard; the agreement figures change', async () => {
    const ctx = await sessionContext(r);
    try {
      // Open the page once so the store creates its tables.
      let page = await openRealPage(r, ctx.context);
      await show(page, '설정');
      await agSection(page).getByText('아직 손으로 매긴 통화가 없습니다. 통화 상세에서 항목을 직접 매기면 여기에 견줌이 나옵니다.').waitFor();
      const codes = [['greeting', '첫인사'], ['identify', '누구인지 확인'], ['price_clear', '값을 분명히 말함'],
        ['warranty', '보증 조건 안내'], ['next_step', '다음 할 일 약속'], ['closing', '끝인사']];
      const verdicts = ['Did', 'DidNot', 'Unknown', 'Did', 'Did', 'DidNot'];
      const card = JSON.stringify({
        items: codes.map(([code, label], i) => ({ code, label, verdict: verdicts[i], quote: i === 0 ? '안녕하세요' : '' })),
        did: 3, did_not: 2, unknown: 1,
      });
      for (let i = 1; i <= 3; i++) {
        sql(`INSERT INTO calls(file_path, file_name, phone, contact_name, called_at, duration_sec, transcript, status, score)
             VALUES(${lit(`/rec/c${i}.wav`)}, ${lit(`c${i}.wav`)}, ${lit(`0101111000${i}`)}, ${lit(`손님${i}`)},
                    ${lit(`2026-05-0${i} 10:00:00`)}, 60, '[00:00] 화자1: 안녕하세요', 'done', ${lit(card)});`);
      }
      await page.close();
      page = await openRealPage(r, ctx.context);
      await show(page, '빠른 채점');
      await qsScreen(page).getByText('1 / 3').waitFor();
      await qsScreen(page).getByText('지금까지 0건 매김 · 매길 수 있는 통화 3건').waitFor();
      // Every call: agree on all six items except a flipped second item
      // (a conflict) and the machine's Unknown answered "했음" (abstained).
      const keyOf = { Did: '1', DidNot: '2' };
      for (let c = 0; c < 3; c++) {
        await qsScreen(page).getByText(`${c + 1} / 3`).waitFor();
        for (let i = 0; i < 6; i++) {
          const v = verdicts[i] === 'Unknown' ? 'Did' : i === 1 ? 'Did' : verdicts[i];
          await page.keyboard.press(keyOf[v]);
        }
      }
      await qsScreen(page).getByText('이 묶음을 다 매겼습니다. 설정에서 견줌 결과를 보세요.').waitFor();
      await until(() => sql('SELECT count(*) FROM score_human') === '18');
      assert.equal(sql("SELECT count(*) FROM score_human WHERE code='identify' AND verdict='Did'"), '3');
      await show(page, '설정');
      await agSection(page).getByText('통화 3건 · 항목 18개를 사람이 매긴 것과 견줬습니다.').waitFor();
      assert.deepEqual(await cards(page), [
        ['16.7%', '어긋남', '기계와 사람이 반대로 판정 · 3개'],
        ['16.7%', '물러섬', '기계가 확인 못 함 · 3개'],
        ['66.7%', '같음', '12개'],
      ]);
      await page.close();
    } finally {
      await ctx.close();
    }
  });

  test('a new customer gets its number; a staff phone line written meanwhile is merged into the saved notes', async () => {
    const ctx = await sessionContext(r);
    try {
      const page = await openRealPage(r, ctx.context, { viewport: SIZES.min });
      await show(page, '고객 관리');
      await custScreen(page).getByRole('button', { name: '신규 고객' }).click();
      let form = custScreen(page).getByRole('region', { name: '신규 고객 등록' });
      await form.getByLabel('이름 *', { exact: true }).fill('  이수진 ');
      await form.getByLabel('휴대전화', { exact: true }).fill('010-2222-3333');
      await form.getByLabel('메모', { exact: true }).fill('첫 상담');
      await form.getByRole('button', { name: '저장' }).click();
      await form.waitFor({ state: 'detached' });
      const row = custRows(page).filter({ hasText: '이수진' });
      await row.waitFor();
      assert.match((await row.locator('td').first().textContent()), /^C\d{6}$/);

      await row.click();
      form = custScreen(page).getByRole('region', { name: '고객 정보' });
      await form.getByLabel('메모', { exact: true }).waitFor();
      assert.equal(await form.getByLabel('메모', { exact: true }).inputValue(), '첫 상담');
      // The staff phone appends a line while the form is open.
      sql("UPDATE customers SET notes = notes || char(10) || '폰: 배송지 변경 요청' WHERE name = '이수진';");
      await form.getByLabel('메모', { exact: true }).fill('첫 상담\n견적 보냄');
      await form.getByRole('button', { name: '저장' }).click();
      await form.getByText('직원 폰이 적은 메모가 있어 함께 담았습니다. 확인하고 다시 저장하세요.').waitFor();
      assert.equal(await form.getByLabel('메모', { exact: true }).inputValue(), '첫 상담\n견적 보냄\n폰: 배송지 변경 요청');
      await shot(page, 'customers-merged');
      assert.equal(sql("SELECT notes FROM customers WHERE name = '이수진'"), '첫 상담\n견적 보냄\n폰: 배송지 변경 요청');
      await form.getByRole('button', { name: '저장' }).click();
      await form.waitFor({ state: 'detached' });
      assert.equal(sql("SELECT notes FROM customers WHERE name = '이수진'"), '첫 상담\n견적 보냄\n폰: 배송지 변경 요청');
      await page.close();
    } finally {
      await ctx.close();
    }
  });
});
