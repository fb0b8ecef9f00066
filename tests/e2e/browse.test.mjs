// The browse screen and the consultation view in a real browser, the page's
// socket answered by the test (browse_real.test.mjs: the real back end).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { count, detail, rowsText, screen, stepState, table, topSearch } from './browse_common.mjs';
import { openMockedPage, SIZES, withQedrin } from './page_harness.mjs';

const SHOTS = path.join(import.meta.dirname, 'screenshots');
let q;
let browser;
withQedrin((started) => ({ q, browser } = started), { prepare: () => mkdirSync(SHOTS, { recursive: true }) });

function call(id, over = {}) {
  return {
    id, file_path: `/srv/rec/${id}.m4a`, file_name: `${id}.m4a`, phone: null, contact_name: null, contact_type: 'phone',
    direction: 'inbound', called_at: null, duration_sec: 0, transcript: null, summary: null, memo: null, status: 'done',
    error: null, handled_by_agent_id: null, category: null, summary_line: null, stream_path: null, ...over,
  };
}
// 2026-05-03 and 04-26 are Sundays.
const CALLS = [
  call(6, { phone: '01012345678', contact_name: '김민수', contact_type: 'contact_name', called_at: '2026-05-03T10:05:09+09:00',
            duration_sec: 125, category: 'as', summary_line: '그래픽카드 AS 접수', handled_by_agent_id: 1,
            transcript: '[00:00] 화자1: 그래픽카드가 고장났어요', summary: '그래픽카드 AS 접수' }),
  call(5, { phone: '0212345678', called_at: '2026-05-02T21:30:00+09:00', status: 'pending', direction: 'outbound', handled_by_agent_id: 9 }),
  call(4, { contact_type: 'private', called_at: '2026-05-01T04:10:00+09:00', status: 'error', error: '음성 없음', category: 'zzz' }),
  call(3, { contact_name: '이서연', contact_type: 'contact_name', called_at: '2026-04-30T14:00:00+09:00', category: 'quote', duration_sec: 3600 }),
  call(2, { direction: null }),
  call(1, { phone: '01099998888', called_at: '2026-04-26T09:00:00+09:00', category: 'reservation', summary_line: '예약 변경' }),
];
const AGENTS = [{ id: 1, name: '김상담', is_active: true }];
const SPEC = { keywords: ['그래픽카드'], products: ['RTX 4070'], kind: 'AS접수', mood: null, period: '지난달', has_todos: true,
               min_won: 30000, phone: null };
const replies = (over = {}) => ({
  list_agents: AGENTS, list_keywords: ['그래픽카드'], search_calls_advanced: CALLS, transcript_edited_at: null,
  get_call: (a) => CALLS.find((c) => c.id === a.id) ?? null, ...over,
});

async function openBrowse(q, ctx, options = {}) {
  const m = await openMockedPage(q, ctx, { ...options, replies: replies(options.replies) });
  await m.page.getByRole('navigation', { name: '메뉴' }).getByRole('button', { name: '통화 조회' }).click();
  await table(m.page).locator('tbody tr').first().waitFor();
  return m;
}

describe('browse screen, scripted replies', () => {
  test('a number from the top bar goes to the phone field as typed, other text to the content field', async () => {
    const m = await openBrowse(q, browser.context);
    assert.deepEqual(m.commands('search_calls_advanced').at(-1).args,
      { phone: null, name: null, content: null, dateFrom: null, dateTo: null, category: null });
    for (const [typed, field] of [['010 1234-5678', 'phone'], ['12', 'content'], ['010-1234-567a', 'content']]) {
      const n = m.commands('search_calls_advanced').length;
      await topSearch(m.page, typed);
      const sent = (await m.waitForCommand('search_calls_advanced', { count: n + 1 })).args;
      assert.equal(sent[field], typed);
      assert.equal(sent[field === 'phone' ? 'content' : 'phone'], null);
      const label = field === 'phone' ? '전화번호' : '대화내용';
      assert.equal(await screen(m.page).getByLabel(label).inputValue(), typed);
    }
    await m.page.close();
  });

  test('the table shows every column; filters narrow it and the count line on the page without a new search', async () => {
    const m = await openBrowse(q, browser.context);
    assert.deepEqual(await table(m.page).locator('th').allTextContents(),
      ['상태', '유형', '고객', '한줄 요약', '일시', '통화시간', '담당']);
    assert.deepEqual(await rowsText(m.page), [
      ['완료', 'AS문의', '김민수 01012345678', '그래픽카드 AS 접수', '2026-05-03 (일) 10:05:09', '2분 5초', '김상담'],
      ['대기', '—', '0212345678', '', '2026-05-02 (토) 21:30:00', '—', '—'],
      ['실패', '—', '발신표시제한', '', '2026-05-01 (금) 04:10:00', '—', '—'],
      ['완료', '견적문의', '이서연', '', '2026-04-30 (목) 14:00:00', '1시간', '—'],
      ['완료', '—', '알 수 없음', '', '—', '—', '—'],
      ['완료', '예약문의', '01099998888', '예약 변경', '2026-04-26 (일) 09:00:00', '—', '—'],
    ]);
    // A code outside the table is "—" in a grey pill; no category is a bare muted dash.
    assert.equal(await table(m.page).locator('tbody tr').nth(2).locator('.pill-gray').count(), 1);
    assert.equal(await table(m.page).locator('tbody tr').nth(1).locator('.pill').count(), 1);
    assert.equal(await count(m.page), '6건');
    const searches = m.commands('search_calls_advanced').length;

    const pick = (name, label) => screen(m.page).getByRole('combobox', { name }).selectOption({ label });
    assert.deepEqual(await screen(m.page).getByRole('combobox', { name: '요일' }).locator('option').allTextContents(),
      ['요일: 전체', '월요일', '화요일', '수요일', '목요일', '금요일', '토요일', '일요일']);
    await pick('요일', '일요일');
    assert.equal(await count(m.page), '2건');
    assert.deepEqual((await rowsText(m.page)).map((r) => r[2]), ['김민수 01012345678', '01099998888']);
    await pick('시간대', '오전');
    assert.equal(await count(m.page), '2건');
    await pick('상태', '실패');
    assert.equal(await count(m.page), '0건');
    await screen(m.page).getByText('조건에 맞는 통화가 없습니다.').waitFor();
    await pick('요일', '요일: 전체');
    await pick('시간대', '새벽');
    assert.equal(await count(m.page), '1건');
    await pick('상태', '상태: 전체');
    await pick('시간대', '시간대: 전체');
    await pick('방향', '발신');
    assert.deepEqual((await rowsText(m.page)).map((r) => r[2]), ['0212345678']);
    assert.equal(m.commands('search_calls_advanced').length, searches);
    await m.page.close();
  });

  test('the form searches on Enter, on the button and on a category; 초기화 clears fields and filters', async () => {
    const m = await openBrowse(q, browser.context);
    const s = screen(m.page);
    const last = () => m.commands('search_calls_advanced').at(-1).args;
    const next = () => m.waitForCommand('search_calls_advanced', { count: m.commands('search_calls_advanced').length + 1 });
    assert.equal(await s.getByLabel('전화번호').getAttribute('placeholder'), '예: 01012345678');
    assert.equal(await s.getByLabel('대화내용').getAttribute('placeholder'), '예: 계약, 입금, 고장');
    await s.getByLabel('이름').fill('김');
    let sent = next();
    await s.getByLabel('이름').press('Enter');
    await sent;
    assert.equal(last().name, '김');
    await s.getByLabel('기간 (부터)').fill('2026-05-01');
    await s.getByLabel('기간 (까지)').fill('2026-05-03');
    await m.page.waitForTimeout(200);
    assert.equal(last().dateFrom, null);  // dates wait for a search
    sent = next();
    await s.getByLabel('문의 유형').selectOption({ label: 'AS문의' });
    await sent;
    assert.deepEqual(last(), { phone: null, name: '김', content: null, dateFrom: '2026-05-01', dateTo: '2026-05-03', category: 'as' });
    assert.deepEqual(await s.getByLabel('문의 유형').locator('option').allTextContents(),
      ['전체', 'AS문의', '견적문의', '예약문의', '구매문의', '매장문의', '기타']);
    await s.getByRole('combobox', { name: '상태' }).selectOption({ label: '완료' });
    sent = next();
    await s.getByRole('button', { name: '초기화' }).click();
    await sent;
    assert.deepEqual(last(), { phone: null, name: null, content: null, dateFrom: null, dateTo: null, category: null });
    assert.equal(await s.getByLabel('이름').inputValue(), '');
    assert.equal(await s.getByRole('combobox', { name: '상태' }).inputValue(), '');
    assert.equal(await count(m.page), '6건');
    await m.page.close();
  });

  test('a row opens compact mode; stepping stops at the list ends; closing returns to the list', async () => {
    const m = await openBrowse(q, browser.context);
    await screen(m.page).getByLabel('대화내용').fill('환불');
    await screen(m.page).getByLabel('대화내용').press('Enter');
    await m.waitForCommand('search_calls_advanced', { count: 2 });
    await table(m.page).locator('tbody tr').first().click();
    await detail(m.page).waitFor();
    assert.deepEqual(await table(m.page).locator('th').allTextContents(), ['상태', '고객', '일시']);
    assert.deepEqual((await rowsText(m.page))[0], ['완료', '김민수', '2026-05-03 (일) 10:05']);
    assert.equal(await m.page.getByRole('region', { name: '말로 찾기' }).count(), 0);
    assert.equal(await screen(m.page).getByLabel('대화내용').count(), 0);
    assert.equal(await screen(m.page).getByRole('combobox', { name: '요일' }).count(), 0);
    assert.equal(await count(m.page), '6건');
    assert.deepEqual(await stepState(m.page), [true, false]);
    const title = () => detail(m.page).locator('.detail-title').textContent();
    const marked = () => table(m.page).locator('tbody tr.on').locator('td').nth(1).textContent();
    for (const [who, state] of [['0212345678', [true, true]], ['발신표시제한', [true, true]], ['이서연', [true, true]],
                                ['알 수 없음', [true, true]], ['01099998888', [false, true]]]) {
      await m.page.getByRole('button', { name: '이전 통화' }).click();
      await m.page.waitForFunction((w) => document.querySelector('.detail-title')?.textContent === w, who);
      assert.equal(await marked(), who);
      assert.deepEqual(await stepState(m.page), state);
    }
    await m.page.getByRole('button', { name: '다음 통화' }).click();
    await m.page.waitForFunction((w) => document.querySelector('.detail-title')?.textContent === w, '알 수 없음');
    assert.equal(await title(), '알 수 없음');
    // The compact form searches with the hidden content field still in force.
    await screen(m.page).getByLabel('전화번호').fill('0101');
    await screen(m.page).getByRole('button', { name: '검색' }).click();
    const sent = (await m.waitForCommand('search_calls_advanced', { count: 3 })).args;
    assert.deepEqual([sent.phone, sent.content], ['0101', '환불']);
    await m.page.getByRole('button', { name: '상세 닫기' }).click();
    await m.page.getByRole('region', { name: '말로 찾기' }).waitFor();
    assert.equal(await table(m.page).locator('th').count(), 7);
    assert.equal(await screen(m.page).getByLabel('대화내용').inputValue(), '환불');
    await m.page.close();
  });

  test('a found call that is gone or cannot be read says so; 이 번호 전체 이력 refused says so', async () => {
    const gone = { ...CALLS[0], id: 42 };
    for (const [reply, said] of [
      [null, '통화를 찾지 못했습니다 — 지워졌을 수 있습니다.'],
      [{ error: 'database is locked' }, '통화를 불러오지 못했습니다: database is locked'],
    ]) {
      const m = await openBrowse(q, browser.context, { replies: {
        ask_calls: { spec: SPEC, calls: [gone], not_understood: false, empty: false }, get_call: reply,
        open_consultation_window: { error: '상담창 열기 실패: 창을 만들 수 없습니다' },
      } });
      const box = m.page.getByRole('region', { name: '말로 찾기' });
      await box.getByRole('textbox').fill('그래픽카드');
      await box.getByRole('textbox').press('Enter');
      await box.getByRole('list', { name: '찾은 통화' }).getByRole('button').click();
      await m.page.locator('.toasts').getByText(said, { exact: true }).waitFor();
      assert.equal(await detail(m.page).count(), 0);

      await table(m.page).locator('tbody tr').first().click();
      await detail(m.page).waitFor();
      await m.page.getByRole('button', { name: '이 번호 전체 이력' }).click();
      await m.page.locator('.toasts').getByText('상담창 열기 실패: 창을 만들 수 없습니다', { exact: true }).waitFor();
      await m.page.close();
    }
  });

  test('a call the filters hide has both steps off and marks no row', async () => {
    const m = await openBrowse(q, browser.context, { replies: {
      ask_calls: { spec: SPEC, calls: [CALLS[0]], not_understood: false, empty: false },
    } });
    await screen(m.page).getByRole('combobox', { name: '상태' }).selectOption({ label: '대기' });
    assert.equal(await count(m.page), '1건');
    const box = m.page.getByRole('region', { name: '말로 찾기' });
    await box.getByRole('textbox').fill('그래픽카드');
    await box.getByRole('textbox').press('Enter');
    await box.getByRole('list', { name: '찾은 통화' }).getByRole('button').click();
    await detail(m.page).waitFor();
    assert.equal(await detail(m.page).locator('.detail-title').textContent(), '김민수');
    assert.equal(m.commands('get_call').length, 0);  // it was in the result list
    assert.deepEqual(await stepState(m.page), [false, false]);
    assert.equal(await table(m.page).locator('tbody tr.on').count(), 0);
    await m.page.close();
  });

  test('ask box: chips for an understood question, rows that open a call, and the fallback summary model', async () => {
    let answer;
    const pending = new Promise((r) => { answer = r; });
    const outside = call(99, { phone: '01055556666', called_at: '2026-04-12T15:20:00+09:00', summary_line: null, file_name: '녹음_99.m4a' });
    const m = await openBrowse(q, browser.context, { replies: {
      ask_calls: (a) => (a.question === '지난달 그래픽카드' ? pending
        : a.question === '' ? { error: '무엇을 찾을지 적어 주세요.' }
        : a.question === '아무거나' ? { spec: { ...SPEC, keywords: [], products: [], kind: null, has_todos: false, min_won: null }, calls: [], not_understood: true, empty: false }
        : { spec: { ...SPEC, period: '전체', products: [], mood: '나쁨' }, calls: [], not_understood: false, empty: true }),
      get_call: (a) => (a.id === 99 ? outside : CALLS.find((c) => c.id === a.id) ?? null),
    } });
    const box = m.page.getByRole('region', { name: '말로 찾기' });
    const input = box.getByRole('textbox');
    assert.equal(await input.getAttribute('placeholder'), '통화를 찾아 주세요');
    await input.fill('지난달 그래픽카드');
    await input.press('Enter');
    await box.getByRole('button', { name: '찾는 중…' }).waitFor();
    assert.equal(await box.getByRole('button', { name: '찾는 중…' }).isDisabled(), true);
    await input.press('Enter');  // ignored while busy
    const asked = m.commands('ask_calls');
    assert.equal(asked.length, 1);
    // Nothing writes gemma_model: the profile's summary model goes instead of a refusal.
    assert.deepEqual(asked[0].args, { question: '지난달 그래픽카드', gemmaModel: 'gemma-4-E4B-it-Q4_K_M.gguf', limit: 50 });
    answer({ spec: SPEC, calls: [CALLS[0], outside], not_understood: false, empty: false });
    await box.getByText('이렇게 알아들었습니다').waitFor();
    assert.deepEqual(await box.getByRole('list', { name: '알아들은 조건' }).getByRole('listitem').allTextContents(),
      ['지난달', '그래픽카드', '제품 RTX 4070', 'AS접수', '할 일 남음', '3만원 이상']);
    const rows = box.getByRole('list', { name: '찾은 통화' }).getByRole('button');
    assert.deepEqual(await rows.allTextContents(), ['05-03 10:05김민수그래픽카드 AS 접수', '04-12 15:2001055556666녹음_99.m4a']);

    // A call outside the result list comes by id and has no steps.
    await rows.nth(1).click();
    await detail(m.page).waitFor();
    assert.deepEqual(m.commands('get_call').at(-1).args, { id: 99 });
    assert.equal(await detail(m.page).locator('.detail-title').textContent(), '01055556666');
    assert.deepEqual(await stepState(m.page), [false, false]);
    assert.equal(await table(m.page).locator('tbody tr.on').count(), 0);
    await m.page.getByRole('button', { name: '상세 닫기' }).click();

    for (const [question, lines] of [
      ['아무거나', ['무엇을 찾을지 알아듣지 못했습니다. 「지난달에 그래픽카드 물어본 통화」처럼 적어 주세요.']],
      ['', ['통화를 찾지 못했습니다. 다시 시도해 주세요.']],
      ['화난 손님', ['조건에 맞는 통화가 없습니다.']],
    ]) {
      await input.fill(question);
      await box.getByRole('button', { name: '찾기' }).click();
      await box.getByText(lines[0]).waitFor();
      assert.equal(await box.getByText('무엇을 찾을지 적어 주세요.').count(), 0);
      assert.equal(await box.getByRole('list', { name: '찾은 통화' }).count(), 0);
      const chips = await box.getByRole('list', { name: '알아들은 조건' }).getByRole('listitem').allTextContents();
      assert.deepEqual(chips, question === '화난 손님' ? ['그래픽카드', 'AS접수', '기분 나쁨', '할 일 남음', '3만원 이상'] : []);
    }
    await m.page.close();
  });

  test('a stored gemma_model is used as it is', async () => {
    const m = await openBrowse(q, browser.context, { replies: {
      get_setting: (a) => (a.key === 'gemma_model' ? 'my-model.gguf' : null),
      ask_calls: { spec: SPEC, calls: [], not_understood: false, empty: true },
    } });
    const box = m.page.getByRole('region', { name: '말로 찾기' });
    await box.getByRole('textbox').fill('견적');
    await box.getByRole('textbox').press('Enter');
    assert.equal((await m.waitForCommand('ask_calls')).args.gemmaModel, 'my-model.gguf');
    await m.page.close();
  });

  for (const [name, viewport] of Object.entries(SIZES)) {
    test(`screenshots at ${viewport.width}×${viewport.height}: table, compact with detail, keyboard`, async () => {
      const m = await openBrowse(q, browser.context, { viewport, replies: {
        ask_calls: { spec: SPEC, calls: [CALLS[0], CALLS[3]], not_understood: false, empty: false },
      } });
      const box = m.page.getByRole('region', { name: '말로 찾기' });
      await box.getByRole('textbox').fill('지난달 그래픽카드 AS');
      await box.getByRole('textbox').press('Enter');
      await box.getByText('이렇게 알아들었습니다').waitFor();
      await m.page.evaluate(() => document.fonts.ready);
      await m.page.screenshot({ path: path.join(SHOTS, `browse-table-${name}.png`) });
      const fits = () => m.page.evaluate(() => document.documentElement.scrollWidth <= innerWidth);
      assert.equal(await fits(), true);

      // Keyboard: Tab reaches the rows; Enter opens one.
      await table(m.page).locator('tbody tr').first().focus();
      await m.page.keyboard.press('Tab');
      await m.page.keyboard.press('Enter');
      await detail(m.page).waitFor();
      assert.equal(await detail(m.page).locator('.detail-title').textContent(), '0212345678');
      await m.page.getByRole('button', { name: '이 번호 전체 이력' }).focus();
      const ring = await m.page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
      assert.equal(ring, 'solid');
      await table(m.page).locator('tbody tr').first().click();
      await m.page.waitForTimeout(300);
      await m.page.screenshot({ path: path.join(SHOTS, `browse-detail-${name}.png`) });
      assert.equal(await fits(), true);
      // Nothing of the detail pane is pushed out of the content area.
      const inside = await m.page.evaluate(() => document.querySelector('.detail-pane').getBoundingClientRect().right <=
        document.querySelector('main.content').getBoundingClientRect().right);
      assert.equal(inside, true);
      const clipped = await table(m.page).locator('td').evaluateAll((tds) =>
        tds.filter((td) => td.scrollWidth > td.clientWidth).map((td) => td.textContent));
      assert.deepEqual(clipped, []);
      await m.page.close();
    });
  }
});

describe('consultation view, scripted replies', () => {
  const PATH = '/index.html?consult=1&seq=0&phone=01012345678&name=%EA%B9%80%EB%AF%BC%EC%88%98';
  const history = [CALLS[0], { ...CALLS[1], id: 7, phone: '01012345678', called_at: '2026-04-20T11:00:00+09:00', duration_sec: 47 }];

  test('title, hint, border colour and the newest call shown', async () => {
    const m = await openMockedPage(q, browser.context, { path: PATH, replies: replies({ list_by_phone: history }) });
    await m.page.getByRole('heading', { name: '김민수', level: 1 }).waitFor({ timeout: 10000 });
    assert.deepEqual(m.commands('list_by_phone').map((e) => e.args), [{ phone: '01012345678' }]);
    // The count is the list's: 0 until its answer is in.
    await m.page.locator('.consult-hint', { hasText: '총 2건' }).waitFor({ timeout: 10000 });
    assert.equal(await m.page.locator('.consult-hint').textContent(), '01012345678 · 총 2건의 통화이력');
    assert.equal(await m.page.locator('.consult').evaluate((el) => getComputedStyle(el).borderTopColor), 'rgb(224, 97, 47)');
    await detail(m.page).waitFor();
    assert.deepEqual(await stepState(m.page), [true, false]);
    assert.deepEqual(await m.page.getByRole('list', { name: '통화 이력' }).getByRole('button').allTextContents(),
      ['2026-05-03 (일) 10:05:09 수신2분 5초', '2026-04-20 (월) 11:00:00 발신47초 처리 대기']);
    await m.page.close();
  });

  for (const [name, viewport] of Object.entries({ ...SIZES, window: { width: 620, height: 780 } })) {
    test(`screenshot at ${viewport.width}×${viewport.height}`, async () => {
      const m = await openMockedPage(q, browser.context, { path: PATH, viewport, replies: replies({ list_by_phone: history }) });
      await detail(m.page).waitFor({ timeout: 10000 });
      await m.page.evaluate(() => document.fonts.ready);
      await m.page.waitForTimeout(300);
      await m.page.screenshot({ path: path.join(SHOTS, `consult-${name}.png`) });
      assert.equal(await m.page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true);
      await m.page.close();
    });
  }
});
