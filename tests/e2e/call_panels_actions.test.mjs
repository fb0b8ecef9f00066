// The call detail's customer card, agent and category, memo, callback
// booking and deletion, on scripted replies (a fake clock where timing matters).
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { withQedrin } from './page_harness.mjs';
import { block, FACTS, makeCall, openMocked as openWith, SCORE, searchAndShow, show, T0 } from './call_fixtures.mjs';

let q;
let browser;
withQedrin((started) => ({ q, browser } = started));
const openMocked = (replies, opts) => openWith(q, browser.context, replies, opts);

describe('customer card and registration', () => {
  const SUMMARY = '배송 문의.\n【고객 정보】\n이름: 박지영\n연락처: 02-777-8888\n주소:\n  부산 해운대구\n【할 일】\n견적';

  test('pre-filled from the customer-info block; 010 number into mobile; the card then shows the customer', async () => {
    let found = null;
    const m = await openMocked({
      get_customer_by_phone: () => found,
      save_customer: (a) => { found = { ...a.data, id: 7, customer_no: 'C000007' }; return 7; },
    });
    const call = makeCall({ phone: '010-1234-5678', contact_name: '해운대 손님', summary: SUMMARY });
    const d = await show(m, call);
    const card = d.getByRole('region', { name: '고객 정보' });
    await card.getByText('미등록 고객').waitFor();
    assert.equal(await card.locator('.cust-ai').textContent(),
      'AI 감지(통화 중 언급): 이름 박지영 · 연락처 02-777-8888 · 주소 부산 해운대구 — 자동 입력됨');
    assert.equal(await card.getByLabel('이름 *').inputValue(), '박지영');
    assert.equal(await card.getByLabel('주소', { exact: true }).inputValue(), '부산 해운대구');
    assert.equal(await card.getByLabel('연락처 (자동)').inputValue(), '010-1234-5678');
    await card.getByRole('button', { name: '▾ 추가 정보 (회사·기타)' }).click();
    await card.getByLabel('성별').selectOption({ label: '여' });
    await card.getByLabel('SMS 동의').check();
    await card.getByRole('button', { name: '▴ 추가 정보 접기' }).waitFor();
    await card.getByLabel('이름 *').press('Enter');
    const sent = (await m.waitForCommand('save_customer')).args.data;
    assert.deepEqual(sent, {
      id: null, customer_no: null, name: '박지영', phone: null, mobile: '010-1234-5678', email: null, birth_date: null,
      gender: 'female', type: 'individual', business_no: null, postal_code: null, address1: '부산 해운대구', address2: null,
      marketing_consent: false, sms_consent: true, email_consent: false, vip_level: null, notes: '통화 표시명: 해운대 손님',
      extra_phones: '02-777-8888',
    });
    await card.locator('.cust-name').waitFor();
    assert.equal(await card.locator('.cust-head').textContent(), '박지영 C000007 · 개인');
    assert.deepEqual(await card.locator('.cust-row').allTextContents(),
      ['휴대전화010-1234-5678', '추가 연락처02-777-8888', '주소부산 해운대구', '메모통화 표시명: 해운대 손님']);
    // On showing, once more just before registering (another window may have registered the number), and after.
    assert.deepEqual(m.commands('get_customer_by_phone').map((e) => e.args),
      [{ phone: '010-1234-5678' }, { phone: '010-1234-5678' }, { phone: '010-1234-5678' }]);
    await m.page.close();
  });

  test('a customer lookup that fails says so, not 미등록 고객 with a form to register the caller again', async () => {
    const m = await openMocked({ get_customer_by_phone: { error: 'database disk image is malformed' } });
    const d = await show(m, makeCall({ phone: '010-1234-5678', summary: '요약' }));
    const card = d.getByRole('region', { name: '고객 정보' });
    await card.getByRole('alert').getByText('고객 정보를 불러오지 못했습니다.', { exact: true }).waitFor();
    assert.equal(await card.getByText('미등록 고객').count(), 0);
    assert.equal(await card.getByRole('button', { name: '고객 등록' }).count(), 0);
    await m.page.close();
  });

  test('a landline goes to phone; a refused registration toasts and keeps the form; no number means no card', async () => {
    const m = await openMocked({ save_customer: { error: '이름은 필수입니다' } });
    const d = await show(m, makeCall({ phone: '0311234567', contact_name: '가게', summary: '요약' }));
    const card = d.getByRole('region', { name: '고객 정보' });
    await card.getByText('미등록 고객').waitFor();
    assert.equal(await card.locator('.cust-ai').count(), 0);
    const save = card.getByRole('button', { name: '고객 등록' });
    assert.equal(await save.isDisabled(), true);
    await card.getByLabel('이름 *').fill('   ');
    assert.equal(await save.isDisabled(), true);
    await card.getByLabel('이름 *').fill('가게 사장');
    await save.click();
    const sent = (await m.waitForCommand('save_customer')).args.data;
    assert.equal(sent.phone, '0311234567');
    assert.equal(sent.mobile, null);
    await m.page.locator('.toast.error').getByText('고객 등록 실패: 이름은 필수입니다').waitFor();
    assert.equal(await card.getByLabel('이름 *').inputValue(), '가게 사장');

    const lookups = m.commands('get_customer_by_phone').length;
    const none = await show(m, makeCall({ phone: null, contact_name: '번호 없는 손님', contact_type: 'contact_name' }));
    await none.getByRole('combobox', { name: '담당 상담원' }).waitFor();
    assert.equal(await none.getByRole('region', { name: '고객 정보' }).count(), 0);
    assert.equal(m.commands('get_customer_by_phone').length, lookups);
    await m.page.close();
  });

  test('a found customer: name, number and kind, the rows that have a value', async () => {
    const m = await openMocked({
      get_customer_by_phone: {
        id: 3, customer_no: 'C000003', name: '(주)모던', phone: '02-111-2222', mobile: null, email: 'a@b.kr',
        birth_date: null, gender: null, type: 'business', business_no: '123-45-67890', postal_code: null,
        address1: '서울', address2: '3층', marketing_consent: false, sms_consent: false, email_consent: false,
        vip_level: null, notes: null, extra_phones: '',
      },
    });
    const d = await show(m, makeCall({ phone: '021112222', contact_name: '모던' }));
    const card = d.getByRole('region', { name: '고객 정보' });
    await card.locator('.cust-name').waitFor();
    assert.equal(await card.locator('.cust-head').textContent(), '(주)모던 C000003 · 사업자');
    assert.deepEqual(await card.locator('.cust-row').allTextContents(),
      ['전화02-111-2222', '이메일a@b.kr', '사업자번호123-45-67890', '주소서울 3층']);
    await m.page.close();
  });
});

describe('a customer registered meanwhile elsewhere', () => {
  test('registering looks the number up first: no second customer, the one found is shown and the toast says so', async () => {
    let found = null;
    const m = await openMocked({ get_customer_by_phone: () => found, save_customer: 9 });
    const d = await show(m, makeCall({ phone: '010-5555-1234', contact_name: '두 창 손님' }));
    const card = d.getByRole('region', { name: '고객 정보' });
    await card.getByText('미등록 고객').waitFor();
    // The consultation window registers the number while this card is open.
    found = {
      id: 1, customer_no: 'C000001', name: '김민수', phone: null, mobile: '010-5555-1234', email: null, birth_date: null,
      gender: null, type: 'individual', business_no: null, postal_code: null, address1: null, address2: null,
      marketing_consent: false, sms_consent: false, email_consent: false, vip_level: null, notes: null, extra_phones: null,
    };
    await card.getByLabel('이름 *').fill('김민수');
    await card.getByRole('button', { name: '고객 등록' }).click();
    await m.page.locator('.toast').filter({ hasText: '이 번호는 이미 김민수 (C000001) 고객으로 등록되어 있습니다 — 입력한 내용은 저장하지 않았습니다.' }).waitFor();
    await card.locator('.cust-name').getByText('김민수').waitFor();
    assert.equal(m.commands('save_customer').length, 0);
    await m.page.close();
  });
});

describe('agent, category, memo and callback', () => {
  test('agent and category choices send their values, the empty options null', async () => {
    const m = await openMocked({
      list_agents: [{ id: 1, name: '김상담', is_active: true }, { id: 2, name: '퇴사자', is_active: false }],
      set_call_agent: null, set_call_category: null,
    });
    const call = makeCall({ handled_by_agent_id: 2, category: 'as', contact_name: '담당' });
    const d = await show(m, call);
    const agent = d.getByRole('combobox', { name: '담당 상담원' });
    const kind = d.getByRole('combobox', { name: '문의 유형' });
    await m.page.waitForFunction(() => document.querySelector('select[aria-label="담당 상담원"]')?.options.length === 3);
    assert.deepEqual(await agent.locator('option').allTextContents(), ['담당 상담원 미지정', '김상담', '퇴사자']);
    assert.equal(await agent.inputValue(), '2');
    assert.deepEqual(await kind.locator('option').allTextContents(),
      ['유형 미지정', 'AS문의', '견적문의', '예약문의', '구매문의', '매장문의', '기타']);
    assert.equal(await kind.inputValue(), 'as');
    assert.equal(await kind.getAttribute('title'), '문의 유형(자동분류·수동 교정)');
    await agent.selectOption({ label: '김상담' });
    await agent.selectOption({ label: '담당 상담원 미지정' });
    await kind.selectOption({ label: '견적문의' });
    await kind.selectOption({ label: '유형 미지정' });
    await m.waitForCommand('set_call_category', { count: 2 });
    assert.deepEqual(m.commands('set_call_agent').map((e) => e.args), [{ callId: call.id, agentId: 1 }, { callId: call.id, agentId: null }]);
    assert.deepEqual(m.commands('set_call_category').map((e) => e.args),
      [{ callId: call.id, category: 'quote' }, { callId: call.id, category: null }]);
    await m.page.close();
  });

  test('the memo saves once, 900 ms after the last key, with its base; a merged answer shows the hint; blur saves at once', async () => {
    const answers = [];
    const m = await openMocked({ update_memo_merged: (a) => answers.shift()?.(a) ?? a.memo }, { clock: T0 });
    const call = makeCall({ memo: '처음 메모', contact_name: '메모' });
    const d = await show(m, call);
    await m.page.clock.pauseAt(new Date(T0.getTime() + 60_000));
    const memo = d.getByRole('textbox', { name: '상담메모 (자동 저장)' });
    const hint = d.getByText('직원 폰이 적은 메모가 있어 함께 담았습니다');
    assert.equal(await memo.getAttribute('placeholder'), '상담 메모를 입력하세요');
    assert.equal(await memo.inputValue(), '처음 메모');
    const saves = () => m.commands('update_memo_merged').map((e) => e.args);

    await memo.fill('처음 메모\n견');
    await m.page.clock.runFor(800);
    await memo.fill('처음 메모\n견적');
    await m.page.clock.runFor(899);
    assert.deepEqual(saves(), []);
    answers.push((a) => `${a.memo}\n[폰] 다시 전화 요망`);
    await m.page.clock.runFor(1);
    await m.waitForCommand('update_memo_merged');
    assert.deepEqual(saves(), [{ id: call.id, memo: '처음 메모\n견적', base: '처음 메모' }]);
    await hint.waitFor();
    assert.equal(await memo.inputValue(), '처음 메모\n견적\n[폰] 다시 전화 요망');

    // Leaving the box saves at once against the merged base; the timer does not save again.
    await memo.press('End');
    await memo.pressSequentially(' 완료');
    await d.getByRole('combobox', { name: '담당 상담원' }).focus();
    await m.waitForCommand('update_memo_merged', { count: 2 });
    assert.deepEqual(saves()[1], { id: call.id, memo: '처음 메모\n견적\n[폰] 다시 전화 요망 완료', base: '처음 메모\n견적\n[폰] 다시 전화 요망' });
    await hint.waitFor({ state: 'detached' });
    await m.page.clock.runFor(2000);
    assert.equal(saves().length, 2);
    await m.page.close();
  });

  test('keys typed while a save is under way survive a merged answer; the next save merges the staff line again and not the changed line', async () => {
    let answer;
    const m = await openMocked({
      update_memo_merged: (a) => (a.memo === '가' ? new Promise((r) => { answer = r; }) : `${a.memo}\n[폰] 메모`),
    }, { clock: T0 });
    const call = makeCall({ memo: '', contact_name: '메모 도중' });
    const d = await show(m, call);
    await m.page.clock.pauseAt(new Date(T0.getTime() + 60_000));
    const memo = d.getByRole('textbox', { name: '상담메모 (자동 저장)' });
    await memo.fill('가');
    await m.page.clock.runFor(900);
    await m.waitForCommand('update_memo_merged');
    await memo.fill('가나');
    answer('가\n[폰] 메모');
    await d.getByText('직원 폰이 적은 메모가 있어 함께 담았습니다').waitFor();
    assert.equal(await memo.inputValue(), '가나');
    await m.page.clock.runFor(900);
    await m.waitForCommand('update_memo_merged', { count: 2 });
    // Its base is what the box sent: against "" the back end would take the
    // stored "가" for a staff line and bring it back under "가나".
    assert.deepEqual(m.commands('update_memo_merged')[1].args, { id: call.id, memo: '가나', base: '가' });
    await m.page.waitForFunction(() => document.querySelector('.memo-text').value === '가나\n[폰] 메모');
    await m.page.close();
  });

  test('a failed memo save keeps the typed text, says so, and the next save merges against the old base', async () => {
    const m = await openMocked({ update_memo_merged: (a) => (a.memo.endsWith('!') ? a.memo : { error: '그런 통화가 없습니다' }) },
      { clock: T0 });
    const call = makeCall({ memo: null, contact_name: '메모 실패' });
    const d = await show(m, call);
    await m.page.clock.pauseAt(new Date(T0.getTime() + 60_000));
    const memo = d.getByRole('textbox', { name: '상담메모 (자동 저장)' });
    await memo.fill('새 메모');
    await m.page.clock.runFor(900);
    await d.getByRole('alert').filter({ hasText: '메모 저장 실패: 그런 통화가 없습니다' }).waitFor();
    assert.equal(await memo.inputValue(), '새 메모');
    await memo.fill('새 메모!');
    await memo.blur();
    await m.waitForCommand('update_memo_merged', { count: 2 });
    assert.deepEqual(m.commands('update_memo_merged').map((e) => e.args.base), ['', '']);
    await d.getByRole('alert').filter({ hasText: '메모 저장 실패' }).waitFor({ state: 'detached' });
    await m.page.close();
  });

  test('a save asked while one is under way waits for its answer and merges against it', async () => {
    let answer;
    const m = await openMocked({
      update_memo_merged: (a) => (a.memo === '잘못 적은 줄' ? new Promise((r) => { answer = r; }) : a.memo),
    }, { clock: T0 });
    const d = await show(m, makeCall({ memo: '', contact_name: '두 번 저장' }));
    await m.page.clock.pauseAt(new Date(T0.getTime() + 60_000));
    const memo = d.getByRole('textbox', { name: '상담메모 (자동 저장)' });
    await memo.fill('잘못 적은 줄');
    await m.page.clock.runFor(900);
    await m.waitForCommand('update_memo_merged');
    await memo.fill('고친 줄');
    await m.page.clock.runFor(900);
    await memo.blur();
    await m.page.waitForTimeout(100);
    assert.equal(m.commands('update_memo_merged').length, 1, 'no second save before the first answer');
    answer('잘못 적은 줄');
    await m.waitForCommand('update_memo_merged', { count: 2 });
    // Against "" the back end would take the stored line for a staff phone's and bring it back.
    assert.deepEqual(m.commands('update_memo_merged')[1].args.base, '잘못 적은 줄');
    await m.page.waitForTimeout(100);
    assert.equal(await memo.inputValue(), '고친 줄');
    assert.equal(await d.getByText('직원 폰이 적은 메모가 있어 함께 담았습니다').count(), 0);
    await m.page.close();
  });

  for (const [what, act, toast] of [
    ['memo', async (d, m) => {
      await d.getByRole('textbox', { name: '상담메모 (자동 저장)' }).fill('다음 주 화요일 방문 약속');
      await m.page.clock.runFor(900);
      await m.waitForCommand('update_memo_merged');
    }, '메모 저장 실패 ("다음 주 화요일 방문 약속"): database is locked'],
    ['booking', async (d, m) => {
      await d.getByRole('button', { name: '콜백/후속상담 예약' }).click();
      await d.getByLabel('예약 일시').fill('2026-05-06T14:30');
      await d.getByRole('button', { name: '예약 저장' }).click();
      await m.waitForCommand('create_callback');
    }, '예약 저장 실패: database is locked'],
    ['to-do mark', async (d, m) => {
      await d.getByRole('checkbox', { name: '견적서 보내기' }).click();
      await m.waitForCommand('set_todo_done');
    }, '할 일 표시 저장 실패 ("견적서 보내기"): database is locked'],
    ['verdict', async (d, m) => {
      await block(d, '응대 살펴보기').getByRole('group', { name: '누구인지 확인 내 판정' }).getByRole('button', { name: '했음', exact: true }).click();
      await m.waitForCommand('set_human_verdict');
    }, '채점 저장 실패 ("누구인지 확인"): database is locked'],
    ['transcript correction', async (d, m) => {
      await d.getByRole('button', { name: '고치기' }).click();
      await d.getByRole('textbox', { name: '자막 고치기' }).fill('[00:01] 화자1: 고친 첫 줄');
      await d.getByRole('button', { name: '저장' }).click();
      await m.waitForCommand('save_transcript');
    }, '자막 고침 저장 실패 — 고친 내용이 저장되지 않았습니다: database is locked'],
  ]) {
    test(`a ${what} that fails after the user moved to another call still says so`, async () => {
      let fail;
      const held = () => new Promise((r) => { fail = () => r({ error: 'database is locked' }); });
      const m = await openMocked({
        update_memo_merged: held, create_callback: held, set_todo_done: held, set_human_verdict: held, save_transcript: held,
        call_facts: { ...FACTS, todos: ['견적서 보내기'] }, call_score: SCORE,
      }, { clock: T0 });
      const first = makeCall({ memo: '', contact_name: '떠난 통화' });
      const d = await show(m, first);
      await m.page.clock.pauseAt(new Date(T0.getTime() + 60_000));
      await act(d, m);
      await show(m, makeCall({ phone: '01055556666', contact_name: '다음 통화' }));
      fail();
      await m.page.locator('.toast').filter({ hasText: toast }).waitFor();
      await m.page.close();
    });
  }

  test('a correction saved after the user left the call and came back is what the call shows and what the next correction starts from', async () => {
    let saved;
    let stamp = null;
    const a = makeCall({ contact_name: '고친 통화', transcript: '[00:01] 화자1: 안녕하세요' });
    const b = makeCall({ contact_name: '옆 통화' });
    const m = await openMocked({
      search_calls: [a, b], search_calls_advanced: [a, b], get_call: (args) => (args.id === b.id ? b : a),
      save_transcript: () => new Promise((r) => { saved = r; }), transcript_edited_at: () => stamp,
    });
    const d = await searchAndShow(m.page, a.phone, '고친 통화');
    await d.getByRole('button', { name: '고치기' }).click();
    await d.getByRole('textbox', { name: '자막 고치기' }).fill('[00:01] 화자1: 고친 첫 줄');
    await d.getByRole('button', { name: '저장' }).click();
    await m.waitForCommand('save_transcript');
    await d.getByRole('button', { name: '이전 통화' }).click();
    await d.getByRole('heading', { name: '옆 통화' }).waitFor();
    await d.getByRole('button', { name: '다음 통화' }).click();
    await d.getByRole('heading', { name: '고친 통화' }).waitFor();
    await d.getByText('안녕하세요').waitFor();
    stamp = '2026-05-04 01:40:50';
    saved(null);
    await d.getByText('고친 첫 줄').waitFor();
    await d.getByText(/^사람이 고침 · /).waitFor();
    await d.getByRole('button', { name: '고치기' }).click();
    assert.equal(await d.getByRole('textbox', { name: '자막 고치기' }).inputValue(), '[00:01] 화자1: 고친 첫 줄');
    await m.page.close();
  });

  test('a 09:00 booking in Asia/Seoul is sent as 00:00 UTC with the agent; the form closes 900 ms after 저장됨 ✓', async () => {
    const m = await openMocked({
      list_agents: [{ id: 4, name: '최상담', is_active: true }], set_call_agent: null, create_callback: 11,
    }, { clock: T0 });
    const call = makeCall({ phone: '01099998888', contact_name: '콜백 손님' });
    const d = await show(m, call);
    await m.page.clock.pauseAt(new Date(T0.getTime() + 60_000));
    await d.getByRole('combobox', { name: '담당 상담원' }).selectOption({ label: '최상담' });
    const toggle = d.getByRole('button', { name: '콜백/후속상담 예약' });
    await toggle.click();
    const save = d.getByRole('button', { name: '예약 저장' });
    assert.equal(await save.isDisabled(), true);
    await d.getByLabel('예약 일시').fill('2026-05-06T09:00');
    assert.equal(await d.getByLabel('예약 메모').getAttribute('placeholder'), '메모 (예: 견적 재확인 요청)');
    await save.click();
    assert.deepEqual((await m.waitForCommand('create_callback')).args, {
      phone: '01099998888', contactName: '콜백 손님', callId: call.id, remindAt: '2026-05-06T00:00:00.000Z',
      note: null, createdByAgentId: 4,
    });
    await d.getByRole('button', { name: '저장됨 ✓' }).waitFor();
    await m.page.clock.runFor(899);
    assert.equal(await d.getByLabel('예약 일시').count(), 1);
    await m.page.clock.runFor(1);
    await d.getByLabel('예약 일시').waitFor({ state: 'detached' });
    await toggle.click();
    assert.equal(await d.getByLabel('예약 일시').inputValue(), '');
    await m.page.close();
  });

  test('a failed booking says 예약 저장 실패 and keeps the form, never 저장됨 ✓', async () => {
    const m = await openMocked({ create_callback: { error: 'database or disk is full' } }, { clock: T0 });
    const d = await show(m, makeCall({ contact_name: '콜백 실패' }));
    await m.page.clock.pauseAt(new Date(T0.getTime() + 60_000));
    await d.getByRole('button', { name: '콜백/후속상담 예약' }).click();
    await d.getByLabel('예약 일시').fill('2026-05-06T14:30');
    await d.getByLabel('예약 메모').fill('견적 재확인');
    await d.getByRole('button', { name: '예약 저장' }).click();
    await d.getByRole('alert').filter({ hasText: '예약 저장 실패: database or disk is full' }).waitFor();
    assert.equal(m.commands('create_callback')[0].args.remindAt, '2026-05-06T05:30:00.000Z');
    assert.equal(m.commands('create_callback')[0].args.note, '견적 재확인');
    await m.page.clock.runFor(2000);
    assert.equal(await d.getByRole('button', { name: '저장됨 ✓' }).count(), 0);
    assert.equal(await d.getByLabel('예약 일시').inputValue(), '2026-05-06T14:30');
    assert.equal(await d.getByLabel('예약 메모').inputValue(), '견적 재확인');
    // A year typed short is refused by the page, not booked for 1926.
    await d.getByLabel('예약 일시').fill('0026-05-06T14:30');
    await d.getByRole('button', { name: '예약 저장' }).click();
    await d
      .getByRole('alert')
      .filter({ hasText: '예약 저장 실패: 예약 일시를 읽지 못했습니다 (연도는 네 자리로 입력해 주세요)' })
      .waitFor();
    assert.equal(m.commands('create_callback').length, 1);
    await m.page.close();
  });
});

describe('deletion', () => {
  test('the question has three lines; 취소 keeps the call, 확인 deletes it and the host drops it', async () => {
    const m = await openMocked({ delete_call: null });
    const call = makeCall({ contact_name: '지울 통화' });
    const d = await show(m, call);
    const del = d.getByRole('button', { name: '삭제' });
    assert.equal(await del.getAttribute('title'), '이 통화 기록 삭제');
    await del.click();
    const dlg = m.page.getByRole('alertdialog');
    assert.deepEqual(await dlg.locator('.dlg-msg > *').allTextContents(), [
      '이 통화 기록을 목록에서 삭제할까요?', '"지울 통화" · 2026-05-04 (월) 14:30:05', '(원본 음성파일은 보관함에 그대로 남습니다)',
    ]);
    await dlg.getByRole('button', { name: '취소' }).click();
    await m.page.waitForTimeout(200);
    assert.equal(m.commands('delete_call').length, 0);
    await del.click();
    await dlg.getByRole('button', { name: '확인' }).click();
    assert.deepEqual((await m.waitForCommand('delete_call')).args, { id: call.id });
    await d.waitFor({ state: 'detached' });
    await m.page.close();
  });

  test('a failed deletion keeps the call and says 삭제 실패', async () => {
    const m = await openMocked({ delete_call: { error: 'database is locked' } });
    const d = await show(m, makeCall({ contact_name: '안 지워짐' }));
    await d.getByRole('button', { name: '삭제' }).click();
    await m.page.getByRole('alertdialog').getByRole('button', { name: '확인' }).click();
    await m.page.locator('.toast.error').getByText('삭제 실패: database is locked').waitFor();
    assert.equal(await d.getByRole('heading', { name: '안 지워짐' }).count(), 1);
    assert.equal(await d.getByRole('button', { name: '삭제' }).isDisabled(), false);
    await m.page.close();
  });
});
