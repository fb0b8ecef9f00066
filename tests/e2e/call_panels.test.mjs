// The call detail's analysis panels and the facts' actions, on scripted
// replies (a fake clock where timing matters).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { withQedrin } from './page_harness.mjs';
import { block, FACTS, makeCall, openMocked as openWith, SCORE, show, T0 } from './call_fixtures.mjs';

let q;
let browser;
withQedrin((started) => ({ q, browser } = started));
const openMocked = (replies, opts) => openWith(q, browser.context, replies, opts);

describe('analysis panels', () => {
  test('metrics: shares and speaking times, the four facts; nothing without metrics', async () => {
    const metrics = {
      1: { total_sec: 140, speech_sec: 120, silence_sec: 20, silence_ratio: 0.1428, longest_monologue_sec: 59.6,
           longest_monologue_speaker: '화자1', interruptions: 3, turns: 12,
           speakers: [{ speaker: '화자1', sec: 90, ratio: 0.75 }, { speaker: '화자2', sec: 30, ratio: 0.25 }] },
      2: { total_sec: 0, speech_sec: 0, silence_sec: 0, silence_ratio: 0, longest_monologue_sec: 0,
           longest_monologue_speaker: '', interruptions: 0, turns: 0, speakers: [] },
    };
    const m = await openMocked({ call_metrics: (a) => metrics[a.id] ?? null });
    const rows = (d) => d.locator('.cm-bar-row').evaluateAll((els) => els.map((e) => e.textContent));
    const facts = (d) => d.locator('.cm-fact').evaluateAll((els) => els.map((e) => `${e.children[0].textContent}=${e.children[1].textContent}`));

    let d = await show(m, makeCall({ id: 1, contact_name: '지표 있음' }));
    await block(d, '통화 지표').waitFor();
    assert.deepEqual(await rows(d), ['화자175% · 1분 30초', '화자225% · 30초']);
    assert.deepEqual(await d.locator('.cm-fill').evaluateAll((els) => els.map((e) => e.style.width)), ['75%', '25%']);
    assert.deepEqual(await facts(d), ['최장 독백=화자1 1분 0초', '침묵=20초 (14%)', '끼어듦=3회', '말 주고받음=12회']);

    d = await show(m, makeCall({ id: 2, contact_name: '말 없음' }));
    await block(d, '통화 지표').waitFor();
    assert.deepEqual(await rows(d), []);
    assert.equal((await facts(d)).length, 4);

    d = await show(m, makeCall({ id: 3, contact_name: '지표 없음' }));
    await m.waitForCommand('call_metrics', { count: 3 });
    await block(d, '이 통화에서 나온 것').getByText('이 통화에서는 아직 내용을 뽑지 않았습니다.').waitFor();
    assert.equal(await block(d, '통화 지표').count(), 0);
    await m.page.close();
  });

  test('the upset-tone notice stands only for Upset with a quote', async () => {
    const tones = {
      1: { label: 'Upset', quote: '  왜 아직도 안 와요?  ' }, 2: { label: 'Upset', quote: '   ' },
      3: { label: 'Calm', quote: '네 감사합니다' }, 4: { label: 'Unknown', quote: '음' }, 5: null, 6: { error: 'db locked' },
    };
    const m = await openMocked({ call_tone: (a) => tones[a.id] });
    for (const id of [1, 2, 3, 4, 5, 6]) {
      const d = await show(m, makeCall({ id, contact_name: `말투${id}` }));
      await m.waitForCommand('call_tone', { count: id });
      const note = d.getByRole('note', { name: '손님 말투' });
      if (id === 1) {
        await note.waitFor();
        assert.deepEqual((await note.locator(':scope > *').allTextContents()).map((t) => t.trim()), [
          '손님이 화가 나 있던 것으로 보입니다', '왜 아직도 안 와요?', '자막에서 그대로 옮긴 문장입니다. 사람이 보고 판단하십시오.']);
        assert.equal(await note.locator('blockquote').textContent(), '  왜 아직도 안 와요?  ');
      } else {
        await m.page.waitForTimeout(150);
        assert.equal(await note.count(), 0, `tone ${JSON.stringify(tones[id])}`);
      }
    }
    await m.page.close();
  });

  test('pending and failed calls show no panel and ask for none', async () => {
    const m = await openMocked();
    for (const [status, error] of [['pending', null], ['error', null]]) {
      const d = await show(m, makeCall({ status, error, contact_name: `상태 ${status}` }));
      await d.getByText(status === 'pending' ? /^아직 처리되지 않았습니다/ : /^처리 실패:/).waitFor();
      for (const name of ['통화 지표', '이 통화에서 나온 것', '응대 살펴보기', '자막']) assert.equal(await block(d, name).count(), 0);
    }
    await m.page.waitForTimeout(300);
    for (const cmd of ['call_metrics', 'call_tone', 'call_facts', 'call_score', 'call_human_score', 'call_todos_done']) {
      assert.equal(m.commands(cmd).length, 0, cmd);
    }
    await m.page.close();
  });

  test('facts: tags, rows in order, amounts in won; empty facts, a promise alone, null and a failure', async () => {
    const cases = {
      1: { ...FACTS, kind: 'AS접수', mood: '나쁨', todos: ['견적서 보내기'], promised: '내일 오전',
           amounts: [{ label: '본체', won: 1500000 }, { label: '할인', won: -25000 }], products: ['SSD 1TB'], serials: ['SN-1', 'SN-2'] },
      2: FACTS,
      3: { ...FACTS, kind: '견적', mood: '좋음', promised: '금요일' },
      4: null,
      5: { error: 'no such column' },
    };
    const m = await openMocked({ call_facts: (a) => cases[a.id], calls_by_serial: [] });
    const facts = (d) => block(d, '이 통화에서 나온 것').locator('.facts');
    const look = (d) => facts(d).evaluate((el) => ({
      tags: [...el.querySelectorAll('.facts-tag')].map((t) => `${t.className}:${t.textContent}`),
      rows: [...el.querySelectorAll('.facts-row')].map((r) => `${r.querySelector('.facts-label').textContent}=${r.querySelector('.facts-val').textContent}`),
      text: el.textContent,
    }));

    let d = await show(m, makeCall({ id: 1, contact_name: '사실 많음' }));
    await facts(d).locator('.facts-row').first().waitFor();
    assert.deepEqual(await look(d), {
      tags: ['facts-tag:AS접수', 'facts-tag mood-bad:기분 나쁨'],
      rows: ['할 일=견적서 보내기', '약속한 때=내일 오전', '말한 금액=본체 1,500,000원할인 -25,000원', '제품=SSD 1TB', '시리얼=SN-1SN-2'],
      text: 'AS접수기분 나쁨할 일견적서 보내기약속한 때내일 오전말한 금액본체 1,500,000원할인 -25,000원제품SSD 1TB시리얼SN-1SN-2',
    });
    d = await show(m, makeCall({ id: 2, contact_name: '빈 사실' }));
    await facts(d).getByText('뽑을 내용이 없었습니다.').waitFor();
    assert.deepEqual((await look(d)).tags, ['facts-tag:기타', 'facts-tag mood-unknown:기분 모름']);
    const todoAsks = m.commands('call_todos_done').length;
    d = await show(m, makeCall({ id: 3, contact_name: '약속만' }));
    await facts(d).locator('.facts-row').first().waitFor();
    assert.deepEqual((await look(d)).rows, ['약속한 때=금요일']);
    assert.equal(await facts(d).locator('.td-list').count(), 0);
    assert.equal(m.commands('call_todos_done').length, todoAsks);
    d = await show(m, makeCall({ id: 4, contact_name: '사실 없음' }));
    await facts(d).getByText('이 통화에서는 아직 내용을 뽑지 않았습니다.').waitFor();
    assert.equal(await d.getByRole('button', { name: '견적 초안 만들기' }).count(), 0);
    d = await show(m, makeCall({ id: 5, contact_name: '사실 실패' }));
    await facts(d).getByText('내용을 불러오지 못했습니다.').waitFor();
    assert.equal(await d.getByRole('button', { name: '견적 초안 만들기' }).count(), 0);
    await m.page.close();
  });

  test('a to-do tick shows at once and rolls back with its note when the save fails', async () => {
    const todos = ['견적서 보내기', '재고 확인', '배송일 안내'];
    let answer;
    const m = await openMocked({
      call_facts: { ...FACTS, todos },
      call_todos_done: ['견적서 보내기', '재고 확인'],
      set_todo_done: () => new Promise((r) => { answer = r; }),
    });
    const call = makeCall({ contact_name: '할 일' });
    const d = await show(m, call);
    const box = (t) => d.getByRole('checkbox', { name: t });
    const allDone = d.getByText('할 일을 다 끝냈습니다.');
    const note = d.getByText('표시를 저장하지 못했습니다. 다시 눌러 주세요.');
    await m.page.waitForFunction(() => document.querySelectorAll('.td-item.done').length === 2);
    assert.equal(await allDone.count(), 0);

    await box('배송일 안내').click();
    assert.equal(await box('배송일 안내').isChecked(), true);
    await allDone.waitFor();
    assert.equal(await box('배송일 안내').isDisabled(), true);
    assert.equal(await box('재고 확인').isDisabled(), false);
    assert.deepEqual((await m.waitForCommand('set_todo_done')).args, { callId: call.id, todo: '배송일 안내', done: true });
    answer({ error: 'database is locked' });
    await note.waitFor();
    assert.equal(await box('배송일 안내').isChecked(), false);
    assert.equal(await allDone.count(), 0);
    assert.equal(await box('배송일 안내').isDisabled(), false);

    // Unticking a done one that saves: the note goes.
    await box('재고 확인').click();
    assert.equal(await box('재고 확인').isChecked(), false);
    assert.deepEqual((await m.waitForCommand('set_todo_done', { count: 2 })).args.done, false);
    answer(null);
    await note.waitFor({ state: 'detached' });
    assert.equal(await box('재고 확인').isChecked(), false);
    assert.equal(await d.locator('.td-item.done').count(), 1);
    await m.page.close();
  });

  test('done marks that fail to load leave every box usable, with the note', async () => {
    const m = await openMocked({
      call_facts: { ...FACTS, todos: ['재고 확인'] }, call_todos_done: { error: 'boom' }, set_todo_done: null,
    });
    const d = await show(m, makeCall({ contact_name: '표시 실패' }));
    await d.getByText('표시를 저장하지 못했습니다. 다시 눌러 주세요.').waitFor();
    const box = d.getByRole('checkbox', { name: '재고 확인' });
    assert.equal(await box.isChecked(), false);
    await box.click();
    await m.waitForCommand('set_todo_done');
    await d.getByText('할 일을 다 끝냈습니다.').waitFor();
    await d.getByText('표시를 저장하지 못했습니다. 다시 눌러 주세요.').waitFor({ state: 'detached' });
    await m.page.close();
  });

  test('score: caution, sums, marks and quotes; my verdicts lit; 모름 sends Unknown; a failed save replaces the panel', async () => {
    let answer;
    const m = await openMocked({
      call_score: SCORE, call_human_score: [['greeting', 'DidNot'], ['greeting', 'Did'], ['closing', 'DidNot']],
      set_human_verdict: () => new Promise((r) => { answer = r; }),
    });
    const call = makeCall({ contact_name: '채점' });
    const d = await show(m, call);
    const panel = block(d, '응대 살펴보기');
    await panel.getByText('사람이 매긴 점수가 아닙니다. 볼 통화를 고르는 데만 쓰세요.').waitFor();
    assert.deepEqual(await panel.locator('.score-count').allTextContents(), ['했음 3', '안 했음 2', '확인 못 함 1']);
    const rows = await panel.locator('.score-item').evaluateAll((els) => els.map((e) => ({
      mark: e.querySelector('.score-mark').className + ':' + e.querySelector('.score-mark').textContent,
      what: e.querySelector('.score-what').textContent,
      on: [...e.querySelectorAll('.score-pick.on')].map((b) => b.textContent),
    })));
    assert.deepEqual(rows, [
      { mark: 'score-mark did:했음', what: '했음첫인사“안녕하세요”', on: ['했음'] },
      { mark: 'score-mark didnot:안 했음', what: '안 했음누구인지 확인', on: [] },
      { mark: 'score-mark unknown:확인 못 함', what: '확인 못 함값을 분명히 말함', on: [] },
      { mark: 'score-mark did:했음', what: '했음보증 조건 안내“일 년 보증입니다”', on: [] },
      { mark: 'score-mark did:했음', what: '했음다음 할 일 약속', on: [] },
      { mark: 'score-mark didnot:안 했음', what: '안 했음끝인사', on: ['안 했음'] },
    ]);
    const greeting = panel.getByRole('group', { name: '첫인사 내 판정' });
    await greeting.getByRole('button', { name: '모름' }).click();
    assert.equal(await greeting.getByRole('button', { name: '모름' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await greeting.getByRole('button', { name: '했음', exact: true }).getAttribute('aria-pressed'), 'false');
    assert.deepEqual((await m.waitForCommand('set_human_verdict')).args, { callId: call.id, code: 'greeting', verdict: 'Unknown' });
    assert.equal(await panel.locator('.score-pick:enabled').count(), 0);
    answer(null);
    await panel.locator('.score-pick:enabled').first().waitFor();
    assert.equal(await panel.locator('.score-pick:enabled').count(), 18);

    await panel.getByRole('group', { name: '끝인사 내 판정' }).getByRole('button', { name: '했음', exact: true }).click();
    assert.deepEqual((await m.waitForCommand('set_human_verdict', { count: 2 })).args, { callId: call.id, code: 'closing', verdict: 'Did' });
    answer({ error: '모르는 판정입니다: x' });
    await panel.getByText('저장하지 못했습니다.', { exact: true }).waitFor();
    assert.equal(await panel.locator('.score-item').count(), 0);
    await m.page.close();
  });

  test('score: none yet, also with my verdicts; a load failure', async () => {
    const m = await openMocked({
      call_score: (a) => (a.id === 1 ? null : SCORE),
      call_human_score: (a) => (a.id === 1 ? [['greeting', 'Did']] : { error: 'locked' }),
    });
    let d = await show(m, makeCall({ id: 1, contact_name: '채점 없음' }));
    await block(d, '응대 살펴보기').getByText('이 통화는 아직 채점하지 않았습니다.').waitFor();
    d = await show(m, makeCall({ id: 2, contact_name: '채점 실패' }));
    await block(d, '응대 살펴보기').getByText('불러오지 못했습니다.', { exact: true }).waitFor();
    await m.page.close();
  });
});

describe('facts actions', () => {
  const facts = {
    ...FACTS, kind: '견적', mood: '좋음', products: ['SSD 1TB'], todos: ['견적서 보내기'], promised: '내일 오전',
    amounts: [{ label: '본체', won: 1250000 }, { label: '설치', won: 30000 }], serials: ['SN-1', 'SN-2', 'SN-3'],
  };
  const hits = {
    'SN-1': [{ id: 9, called_at: '2026-05-01T10:00:00+09:00', phone: '01011112222', contact_name: '김민수', summary_line: '교환 문의' },
             { id: 8, called_at: null, phone: null, contact_name: null, summary_line: null }],
    'SN-2': [],
    'SN-3': [{ id: 7, called_at: '2026-04', phone: '0212345678', contact_name: '', summary_line: '' }],
  };

  test('serial matches per serial, excluding this call, rows with their fallbacks', async () => {
    const m = await openMocked({ call_facts: facts, calls_by_serial: (a) => hits[a.serial] });
    const call = makeCall({ contact_name: '시리얼' });
    const d = await show(m, call);
    await d.locator('.ca-serial').first().waitFor();
    assert.deepEqual(m.commands('calls_by_serial').map((e) => e.args),
      ['SN-1', 'SN-2', 'SN-3'].map((serial) => ({ serial, excludeId: call.id })));
    const groups = await d.locator('.ca-serial').evaluateAll((els) => els.map((g) => [
      g.querySelector('.ca-head').textContent,
      ...[...g.querySelectorAll('.ca-row')].map((r) => [...r.children].map((c) => c.textContent).join('|')),
    ]));
    assert.deepEqual(groups, [
      ['시리얼 SN-1 · 지난 통화 2건', '05-01|김민수|교환 문의', '날짜 없음|번호 없음|요약 없음'],
      ['시리얼 SN-3 · 지난 통화 1건', '날짜 없음|0212345678|요약 없음'],
    ]);
    await m.page.close();
  });

  test('one failed serial lookup shows no matches', async () => {
    const m = await openMocked({ call_facts: facts, calls_by_serial: (a) => (a.serial === 'SN-2' ? { error: 'x' } : hits[a.serial]) });
    const d = await show(m, makeCall({ contact_name: '시리얼 실패' }));
    await m.waitForCommand('calls_by_serial', { count: 3 });
    await d.getByRole('button', { name: '견적 초안 만들기' }).waitFor();
    await m.page.waitForTimeout(200);
    assert.equal(await d.locator('.ca-serial').count(), 0);
    await m.page.close();
  });

  test('the quote draft text, 복사했습니다 for 2 s, and the note when the clipboard refuses', async () => {
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: q.origin });
    const m = await openMocked({ call_facts: facts, calls_by_serial: [] }, { clock: T0 });
    const d = await show(m, makeCall({ contact_name: '김견적' }));
    await m.page.clock.pauseAt(new Date(T0.getTime() + 60_000));
    await d.getByRole('button', { name: '견적 초안 만들기' }).click();
    const text = d.getByRole('textbox', { name: '견적 초안' });
    const want = [
      '[모르바나이트 견적 안내]', '김견적 님, 문의 주셔서 감사합니다.', '통화일: 2026-05-04', '',
      '[문의 제품]', '- SSD 1TB', '',
      '[말씀드린 금액]', '- 본체: 1,250,000원', '- 설치: 30,000원', '- 합계: 1,280,000원', '',
      '[다음에 할 일]', '- 견적서 보내기', '',
      '약속: 내일 오전', '',
      '이 내용은 통화에서 자동으로 뽑은 것이라 사실과 다를 수 있습니다. 확인 후 보내 주세요.',
      '모르바나이트 1600-0000',
    ].join('\n');
    assert.equal(await text.inputValue(), want);
    assert.equal(await text.getAttribute('rows'), '14');
    assert.equal(await d.locator('.ca-warn').textContent(),
      '보내기 전에 꼭 읽어 보세요. 통화에서 자동으로 뽑은 값이라 틀릴 수 있습니다. 이 글에는 손님의 이름과 전화번호가 들어 있을 수 있습니다. 받는 사람이 맞는지 확인하고, 빼야 할 부분은 지운 뒤 보내 주세요.');

    await text.fill('고친 초안');
    await d.getByRole('button', { name: '복사' }).click();
    await d.getByRole('button', { name: '복사했습니다' }).waitFor();
    assert.equal(await m.page.evaluate(() => navigator.clipboard.readText()), '고친 초안');
    await m.page.clock.runFor(1999);
    assert.equal(await d.getByRole('button', { name: '복사했습니다' }).count(), 1);
    await m.page.clock.runFor(1);
    await d.getByRole('button', { name: '복사', exact: true }).waitFor();

    await m.page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('denied')); });
    await d.getByRole('button', { name: '복사', exact: true }).click();
    await d.getByRole('alert').filter({ hasText: '복사하지 못했습니다. 글을 직접 선택해 복사해 주세요.' }).waitFor();
    await d.getByRole('button', { name: '닫기' }).click();
    assert.equal(await text.count(), 0);
    assert.equal(await d.getByRole('alert').filter({ hasText: '복사하지 못했습니다' }).count(), 0);
    await m.page.close();
  });
});
