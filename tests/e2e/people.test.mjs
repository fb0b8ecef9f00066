// The customers, follow-ups and callbacks screens with scripted replies:
// their rules, optimistic marks and failures.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openMockedPage, sessionContext, SIZES, withQedrin } from './page_harness.mjs';
import {
  T0, show, deferred, until, CUSTOMER, customerStore, custScreen, custRows, FOLLOWUPS, fuScreen, fuRows, CALLBACKS, cbScreen, cbRows,
} from './people_fixtures.mjs';

let q;
let browser;
withQedrin((started) => ({ q, browser } = started));

describe('customers', () => {
  test('a list or a search that could not be read says so, never as no customers or as the search\'s answer', async () => {
    const s = customerStore([CUSTOMER(), CUSTOMER({ id: 2, customer_no: 'C000002', name: '박영희' })]);
    const failing = { error: 'database is locked' };
    const first = await openMockedPage(q, browser.context, { replies: { ...s.replies, list_customers: failing } });
    await show(first.page, '고객 관리');
    await custScreen(first.page).getByRole('alert').getByText('불러오지 못했습니다.', { exact: true }).waitFor();
    assert.equal(await custScreen(first.page).getByText('등록된 고객이 없습니다. [신규 고객]으로 등록하세요.').count(), 0);
    await first.page.close();

    let calls = 0;
    const later = { ...s.replies, list_customers: (args, log) => (++calls === 1 ? s.replies.list_customers(args, log) : failing) };
    const m = await openMockedPage(q, browser.context, { replies: later });
    await show(m.page, '고객 관리');
    await custRows(m.page).nth(1).waitFor();
    const search = custScreen(m.page).getByRole('searchbox', { name: '고객 검색' });
    await search.fill('김');
    await search.press('Enter');
    await custScreen(m.page).getByRole('alert').getByText('검색하지 못했습니다. 다시 시도해 주세요.', { exact: true }).waitFor();
    await m.page.close();
  });

  test('search runs on Enter only; a new customer with blank fields is stored with nulls, listed with its number', async () => {
    const s = customerStore([CUSTOMER(), CUSTOMER({ id: 2, customer_no: 'C000002', name: '박영희', mobile: null, email: null })]);
    const m = await openMockedPage(q, browser.context, { replies: s.replies });
    await show(m.page, '고객 관리');
    await custRows(m.page).nth(1).waitFor();
    assert.deepEqual(m.commands('list_customers').map((e) => e.args), [{ query: '' }]);
    assert.equal(await custScreen(m.page).getByText('2명').count(), 1);
    assert.deepEqual(await custRows(m.page).nth(1).locator('td').allTextContents(),
      ['C000002', '박영희', '개인', '—', '—', '—']);

    const search = custScreen(m.page).getByRole('searchbox', { name: '고객 검색' });
    await search.fill('김');
    await m.page.waitForTimeout(150);
    assert.equal(m.commands('list_customers').length, 1, 'typing alone does not search');
    await search.press('Enter');
    await m.waitForCommand('list_customers', { count: 2 });
    assert.deepEqual(m.commands('list_customers')[1].args, { query: '김' });
    await until(async () => (await custRows(m.page).count()) === 1);

    // Typed without Enter: still the text the reload after a save uses.
    await search.fill('새');
    await custScreen(m.page).getByRole('button', { name: '신규 고객' }).click();
    const form = custScreen(m.page).getByRole('region', { name: '신규 고객 등록' });
    await form.getByLabel('이름 *', { exact: true }).fill('새손님');
    await form.getByLabel('휴대전화', { exact: true }).fill('   ');
    await form.getByLabel('이메일', { exact: true }).fill(' new@example.com');
    await form.getByLabel('구분', { exact: true }).selectOption('business');
    await form.getByLabel('사업자등록번호', { exact: true }).fill('123-45-67890');
    await form.getByLabel('성별', { exact: true }).selectOption('F');
    await form.getByLabel('SMS 동의', { exact: true }).check();
    await form.getByRole('button', { name: '저장' }).click();
    await m.waitForCommand('list_customers', { count: 3 });
    const sent = m.commands('save_customer')[0].args.data;
    assert.deepEqual(sent, {
      id: null, customer_no: null, name: '새손님', phone: null, mobile: null, email: ' new@example.com', birth_date: null,
      gender: 'F', type: 'business', business_no: '123-45-67890', postal_code: null, address1: null, address2: null,
      marketing_consent: false, sms_consent: true, email_consent: false, vip_level: null, notes: null, extra_phones: null,
    });
    assert.equal(m.commands('save_customer_notes_merged').length, 0, 'a new customer has no notes to merge');
    assert.deepEqual(m.commands('list_customers')[2].args, { query: '새' });
    await form.waitFor({ state: 'detached' });
    await until(async () => (await custRows(m.page).count()) === 1);
    assert.deepEqual(await custRows(m.page).first().locator('td').allTextContents(),
      ['C000003', '새손님', '사업자', '—', '—', ' new@example.com']);
    await m.page.close();
  });

  test('an edit racing a staff phone line: merged notes and the hint, the form stays; the second save closes', async () => {
    const s = customerStore([CUSTOMER()]);
    const phoneLine = '직원폰: 오후에 다시 연락 요청';
    s.replies.save_customer_notes_merged = ({ id, notes, base }) => {
      const row = s.rows.find((c) => c.id === id);
      row.notes = row.notes === base ? notes : `${notes}\n${phoneLine}`;
      return row.notes;
    };
    const m = await openMockedPage(q, browser.context, { replies: s.replies });
    await show(m.page, '고객 관리');
    await custRows(m.page).first().click();
    const form = custScreen(m.page).getByRole('region', { name: '고객 정보' });
    await form.getByText('고객 정보 C000001').waitFor();
    assert.equal(await custRows(m.page).first().getAttribute('aria-selected'), 'true');
    // A stored code this form does not write shows as no choice and stays stored.
    assert.equal(await form.getByLabel('성별', { exact: true }).inputValue(), '');
    s.rows[0].notes = `첫 메모\n${phoneLine}`; // the phone writes while the form is open
    await form.getByLabel('메모', { exact: true }).fill('첫 메모\n내가 적은 줄');
    await form.getByRole('button', { name: '저장' }).click();
    await form.getByText('직원 폰이 적은 메모가 있어 함께 담았습니다. 확인하고 다시 저장하세요.').waitFor();
    assert.equal(await form.getByLabel('메모', { exact: true }).inputValue(), `첫 메모\n내가 적은 줄\n${phoneLine}`);
    assert.deepEqual(m.commands('save_customer_notes_merged')[0].args, { id: 1, notes: '첫 메모\n내가 적은 줄', base: '첫 메모' });
    const first = m.commands('save_customer')[0].args.data;
    assert.equal(first.notes, `첫 메모\n내가 적은 줄\n${phoneLine}`);
    assert.equal(first.gender, 'male');
    assert.equal(first.vip_level, 'gold');
    await form.getByRole('button', { name: '저장' }).click();
    await form.waitFor({ state: 'detached' });
    assert.deepEqual(m.commands('save_customer_notes_merged')[1].args,
      { id: 1, notes: `첫 메모\n내가 적은 줄\n${phoneLine}`, base: `첫 메모\n내가 적은 줄\n${phoneLine}` });
    await m.page.close();
  });

  test('a blank name is refused; a failed save keeps the form; delete asks first', async () => {
    const s = customerStore([CUSTOMER()]);
    s.replies.save_customer = { error: 'database is locked' };
    const m = await openMockedPage(q, browser.context, { replies: s.replies });
    await show(m.page, '고객 관리');
    await custRows(m.page).first().click();
    const form = custScreen(m.page).getByRole('region', { name: '고객 정보' });
    await form.getByLabel('이름 *', { exact: true }).fill('   ');
    await form.getByRole('button', { name: '저장' }).click();
    await m.page.getByText('이름은 필수입니다.', { exact: true }).waitFor();
    assert.equal(m.commands('save_customer').length + m.commands('save_customer_notes_merged').length, 0);

    await form.getByLabel('이름 *', { exact: true }).fill('김민수');
    await form.getByLabel('전화', { exact: true }).fill('02-555-0101');
    await form.getByRole('button', { name: '저장' }).click();
    await m.page.getByText('저장 실패: database is locked').waitFor();
    assert.equal(await form.getByLabel('전화', { exact: true }).inputValue(), '02-555-0101');
    assert.equal(await form.getByRole('button', { name: '저장' }).isEnabled(), true);

    await form.getByRole('button', { name: '삭제' }).click();
    const dlg = m.page.getByRole('alertdialog');
    await dlg.getByText('"김민수" 고객을 삭제할까요?').waitFor();
    await dlg.getByRole('button', { name: '취소' }).click();
    assert.equal(m.commands('delete_customer').length, 0);
    assert.equal(await form.isVisible(), true);
    // A failed delete says so and keeps the form of the customer still there.
    m.reply('delete_customer', { error: 'database is locked' });
    await form.getByRole('button', { name: '삭제' }).click();
    await dlg.getByRole('button', { name: '확인' }).click();
    await m.page.locator('.toasts').getByText('삭제 실패: database is locked', { exact: true }).waitFor();
    assert.equal(await form.isVisible(), true);
    m.reply('delete_customer', s.replies.delete_customer);
    const lists = m.commands('list_customers').length;
    await form.getByRole('button', { name: '삭제' }).click();
    await dlg.getByRole('button', { name: '확인' }).click();
    await m.waitForCommand('list_customers', { count: lists + 1 });
    assert.deepEqual(m.commands('delete_customer')[1].args, { id: 1 });
    await form.waitFor({ state: 'detached' });
    await custScreen(m.page).getByText('등록된 고객이 없습니다. [신규 고객]으로 등록하세요.').waitFor();
    await m.page.close();
  });

  // The form beside the list is one column of fields: every value readable in
  // its box, the buttons' labels on one line, at the main size and the minimum.
  for (const viewport of Object.values(SIZES)) {
    test(`an opened customer's form fits at ${viewport.width}×${viewport.height}`, async () => {
      const s = customerStore([CUSTOMER({ phone: '02-555-0101', birth_date: '1985-03-02', address1: '서울시 마포구 월드컵로 12' })]);
      const m = await openMockedPage(q, browser.context, { replies: s.replies, viewport });
      await show(m.page, '고객 관리');
      await custRows(m.page).first().click();
      const form = custScreen(m.page).getByRole('region', { name: '고객 정보' });
      await form.waitFor();
      const clipped = await form.locator('input[type="text"], input[type="email"], input[type="date"], input:not([type]), select')
        .evaluateAll((els) => els.filter((e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().width < 100)
          .map((e) => e.id || e.getAttribute('aria-label') || e.outerHTML.slice(0, 60)));
      assert.deepEqual(clipped, []);
      for (const name of ['저장', '삭제']) {
        const box = await form.getByRole('button', { name }).boundingBox();
        assert.ok(box.height < 44, `${name} is ${box.height}px tall`);
      }
      await m.page.close();
    });
  }
});

describe('follow-ups', () => {
  test('rows show date, caller, promise and to-dos; "했음" is optimistic and rolls back with its note', async () => {
    let pending = deferred();
    const m = await openMockedPage(q, browser.context, {
      replies: { pending_followups: FOLLOWUPS, set_followed_up: () => pending.promise },
    });
    await show(m.page, '밀린 약속');
    await fuRows(m.page).nth(2).waitFor();
    assert.deepEqual(m.commands('pending_followups')[0].args, { limit: 100 });
    assert.equal(await fuScreen(m.page).getByText('3건', { exact: true }).count(), 1);
    const texts = await fuRows(m.page).locator('.fu-open').evaluateAll((els) => els.map((e) => [...e.children].map((c) => c.textContent)));
    assert.deepEqual(texts, [
      ['04-28', '김민수', '금요일까지 견적서 보내기'],
      ['날짜 없음', '번호 없음', '재고 확인 · 배송일 안내'],
      ['05-02', '0212345678', '다음 주 방문', 'AS 접수'],
    ]);

    await fuRows(m.page).nth(1).getByRole('button', { name: '했음' }).click();
    await until(async () => (await fuRows(m.page).count()) === 2);
    assert.equal(await fuScreen(m.page).getByText('2건', { exact: true }).count(), 1, 'gone before the answer');
    assert.deepEqual(m.commands('set_followed_up')[0].args, { id: 12, done: true });
    pending.settle({ error: 'database is locked' });
    await fuScreen(m.page).getByText('표시를 하지 못했습니다.').waitFor();
    assert.equal(await fuRows(m.page).count(), 3);
    assert.match(await fuRows(m.page).nth(1).textContent(), /번호 없음/, 'back in its place');

    await fuScreen(m.page).getByRole('button', { name: '새로고침' }).click();
    await m.waitForCommand('pending_followups', { count: 2 });
    await fuScreen(m.page).getByText('표시를 하지 못했습니다.').waitFor({ state: 'detached' });

    pending = deferred();
    await fuRows(m.page).first().getByRole('button', { name: '했음' }).click();
    pending.settle(null);
    await until(async () => (await fuRows(m.page).count()) === 2);
    await m.page.waitForTimeout(100);
    assert.equal(m.commands('pending_followups').length, 2, 'nothing is reloaded after a mark');

    await fuRows(m.page).first().locator('.fu-open').click();
    const browse = m.page.getByRole('navigation', { name: '메뉴' }).getByRole('button', { name: '통화 조회' });
    assert.equal(await browse.getAttribute('aria-current'), 'page');
    await m.page.close();
  });

  test('a failed load shows its note under the empty note', async () => {
    const m = await openMockedPage(q, browser.context, { replies: { pending_followups: { error: 'no such table' } } });
    await show(m.page, '밀린 약속');
    await fuScreen(m.page).getByText('불러오지 못했습니다.').waitFor();
    assert.equal(await fuScreen(m.page).getByText('밀린 약속이 없습니다.').count(), 1);
    await m.page.close();
  });
});

describe('callbacks', () => {
  test('overdue rows, a raw unreadable time, complete and delete reload, the consultation with nulls', async (t) => {
    let list = CALLBACKS;
    // Its own browser: consultation popups under a fake clock leave the
    // context without its session cookie.
    const own = await sessionContext(q);
    // Closed even when an assertion fails, so the file never waits on it.
    t.after(() => own.close());
    const m = await openMockedPage(q, own.context, {
      clock: T0,
      replies: {
        list_callbacks: () => list,
        complete_callback: ({ id }) => { list = list.filter((c) => c.id !== id); return null; },
        delete_callback: { error: 'database is locked' },
        open_consultation_window: null,
      },
    });
    await show(m.page, '콜백 예약');
    await cbRows(m.page).nth(2).waitFor();
    assert.deepEqual(m.commands('list_callbacks')[0].args, { upcomingOnly: true });
    const rows = await cbRows(m.page).evaluateAll((els) => els.map((e) => ({
      overdue: e.classList.contains('overdue'),
      name: e.querySelector('.cb-name').textContent,
      when: e.querySelector('.cb-when').textContent,
      note: e.querySelector('.cb-note')?.textContent ?? null,
    })));
    assert.deepEqual(rows, [
      { overdue: true, name: '김민수기한 초과', when: '2026-05-04 13:30', note: '견적 다시 설명' },
      { overdue: false, name: '발신표시제한', when: '다음 주 화요일 오전', note: null },
      { overdue: false, name: '0212345678', when: '2026-05-04 15:05', note: null },
    ]);
    const border = await cbRows(m.page).first().evaluate((e) => getComputedStyle(e).borderTopColor);
    assert.equal(border, 'rgb(192, 57, 43)');

    const loads = () => m.commands('list_callbacks').length;
    const before = loads();
    const popup = m.page.context().waitForEvent('page');
    await cbRows(m.page).nth(1).getByRole('button', { name: '상담창 열기' }).click();
    await m.waitForCommand('open_consultation_window');
    assert.deepEqual(m.commands('open_consultation_window')[0].args, { phone: null, contactName: null });
    await (await popup).close();
    await cbRows(m.page).first().getByRole('button', { name: '상담창 열기' }).click();
    await m.waitForCommand('open_consultation_window', { count: 2 });
    assert.deepEqual(m.commands('open_consultation_window')[1].args, { phone: '01011112222', contactName: '김민수' });
    await m.page.waitForTimeout(200);
    assert.equal(loads(), before, 'the list is not touched');

    const beforeComplete = loads();
    await cbRows(m.page).first().getByRole('button', { name: '완료 처리' }).click();
    await m.waitForCommand('list_callbacks', { count: beforeComplete + 1 });
    assert.deepEqual(m.commands('complete_callback')[0].args, { id: 1 });
    await until(async () => (await cbRows(m.page).count()) === 2);
    // A failed delete asks nothing, says so and still reads the list again.
    const afterComplete = loads();
    await cbRows(m.page).first().getByRole('button', { name: '삭제' }).click();
    await m.waitForCommand('list_callbacks', { count: afterComplete + 1 });
    assert.deepEqual(m.commands('delete_callback')[0].args, { id: 2 });
    assert.equal(await m.page.getByRole('alertdialog').count(), 0);
    await m.page.locator('.toasts').getByText('삭제 실패: database is locked', { exact: true }).waitFor();
    assert.equal(await cbRows(m.page).count(), 2);
  });

  for (const [reply, shown, hidden] of [
    [[], '예약된 콜백이 없습니다.', '불러오지 못했습니다.'],
    // a list that could not be read is not a day without callbacks
    [{ error: 'database is locked' }, '불러오지 못했습니다.', '예약된 콜백이 없습니다.'],
  ]) {
    test(`list_callbacks ${JSON.stringify(reply)}: ${shown}`, async () => {
      const m = await openMockedPage(q, browser.context, { replies: { list_callbacks: reply } });
      await show(m.page, '콜백 예약');
      await cbScreen(m.page).getByText(shown).waitFor();
      assert.equal(await cbScreen(m.page).getByText(hidden).count(), 0);
      await m.page.close();
    });
  }
});
