// The call detail's panels and actions against the real back end on a
// seeded archive, and screenshots of the whole detail.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, startQedrin } from './harness.mjs';
import { openRealPage, seedInstalled, sessionContext, SIZES } from './page_harness.mjs';
import { block, FACTS, SCORE, searchAndShow } from './call_fixtures.mjs';

const SHOTS = path.join(import.meta.dirname, 'screenshots');
let q;
let browser;
before(async () => {
  q = await startQedrin();
  seedInstalled(q);
  browser = await sessionContext(q);
  mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  await q?.stop();
});

const sql = (v) => (v === null ? 'NULL' : typeof v === 'number' ? String(v) : `'${String(v).replace(/'/g, "''")}'`);
let fileNo = 0;
function fileCall(c) {
  const row = {
    file_path: c.file ?? `/nowhere/real-${++fileNo}.wav`, file_name: `real-${fileNo}.wav`, phone: c.phone, contact_name: c.name ?? null,
    contact_type: c.name ? 'contact_name' : 'phone', called_at: '2026-05-04 14:30:05', duration_sec: 20,
    transcript: c.transcript ?? '[00:01] 화자1: 안녕하세요\n[00:04] 화자2: 배송 문의드립니다', summary: c.summary ?? '배송 문의',
    memo: c.memo ?? null, summary_line: c.line ?? null, status: 'done', facts: c.facts ? JSON.stringify(c.facts) : null,
    score: c.score ? JSON.stringify(c.score) : null, tone: c.tone ? JSON.stringify(c.tone) : null,
    speakers: c.speakers ? JSON.stringify({ segments: c.speakers }) : null,
  };
  const out = execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(q.runtimeDir, 'archive.db'),
    `INSERT INTO calls(${Object.keys(row).join(',')}) VALUES(${Object.values(row).map(sql).join(',')}); SELECT last_insert_rowid();`]);
  return Number(String(out).trim());
}

async function backend(cmd, args) {
  const sock = openPage(q);
  await sock.opened;
  const r = await sock.call(cmd, args);
  sock.close();
  if (!r.ok) throw new Error(`${cmd}: ${r.error}`);
  return r.value;
}

async function openReal(phone, viewport = SIZES.main) {
  const page = await openRealPage(q, browser.context, { viewport });
  return { page, detail: await searchAndShow(page, phone) };
}

describe('real back end', () => {
  before(async () => {
    // The first command opens and migrates the archive before rows are filed into it.
    await backend('list_keywords', {});
  });

  test('registering a customer from a call; the card then shows them', async () => {
    fileCall({ phone: '01055556666', name: '택배 손님', summary: '배송 문의.\n【고객 정보】\n이름: 최영희\n연락처: 031-444-5555\n주소: 수원' });
    const { page, detail } = await openReal('01055556666');
    const card = detail.getByRole('region', { name: '고객 정보' });
    await card.getByText('미등록 고객').waitFor();
    assert.equal(await card.getByLabel('이름 *').inputValue(), '최영희');
    await card.getByRole('button', { name: '고객 등록' }).click();
    await card.locator('.cust-name').waitFor();
    assert.equal(await card.locator('.cust-head').textContent(), '최영희 C000001 · 개인');
    assert.deepEqual(await card.locator('.cust-row').allTextContents(),
      ['휴대전화01055556666', '추가 연락처031-444-5555', '주소수원', '메모통화 표시명: 택배 손님']);
    const stored = await backend('get_customer_by_phone', { phone: '031-444-5555' });
    assert.equal(stored.mobile, '01055556666');
    assert.equal(stored.phone, null);
    await page.close();
    // Opened again, the card finds them straight away.
    const again = await openReal('01055556666');
    await again.detail.getByRole('region', { name: '고객 정보' }).locator('.cust-name').getByText('최영희').waitFor();
    await again.page.close();
  });

  test('memo merge with a concurrent write from a second page', async () => {
    const id = fileCall({ phone: '01077778888', memo: '첫 줄' });
    const a = await openReal('01077778888');
    const b = await openReal('01077778888');
    const memoA = a.detail.getByRole('textbox', { name: '상담메모 (자동 저장)' });
    const memoB = b.detail.getByRole('textbox', { name: '상담메모 (자동 저장)' });
    await memoB.fill('첫 줄\n둘째 창에서 적은 줄');
    await memoB.blur();
    let stored;
    for (let i = 0; i < 50 && stored !== '첫 줄\n둘째 창에서 적은 줄'; i++) {
      stored = (await backend('get_call', { id })).memo;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(stored, '첫 줄\n둘째 창에서 적은 줄');
    // The first page still started from 첫 줄: its save keeps the other page's line.
    await memoA.fill('첫 줄\n첫째 창에서 적은 줄');
    await memoA.blur();
    await a.detail.getByText('직원 폰이 적은 메모가 있어 함께 담았습니다').waitFor();
    assert.equal(await memoA.inputValue(), '첫 줄\n첫째 창에서 적은 줄\n둘째 창에서 적은 줄');
    assert.equal((await backend('get_call', { id })).memo, '첫 줄\n첫째 창에서 적은 줄\n둘째 창에서 적은 줄');
    // Left again with nothing typed: the hint goes.
    await memoA.focus();
    await memoA.blur();
    await a.detail.getByText('직원 폰이 적은 메모가 있어 함께 담았습니다').waitFor({ state: 'detached' });
    // The second page corrects its line meanwhile; the first, left without a
    // key, must not write its old copy back over the correction.
    await memoB.fill('첫 줄\n첫째 창에서 적은 줄\n둘째 창에서 고친 줄');
    await memoB.blur();
    const corrected = '첫 줄\n첫째 창에서 적은 줄\n둘째 창에서 고친 줄';
    for (let i = 0; i < 50 && stored !== corrected; i++) {
      stored = (await backend('get_call', { id })).memo;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(stored, corrected);
    await memoA.focus();
    await memoA.blur();
    await a.page.waitForTimeout(500);
    assert.equal((await backend('get_call', { id })).memo, corrected);
    await a.page.close();
    await b.page.close();
  });

  test('keys typed just before the window closes are saved', async () => {
    const id = fileCall({ phone: '01088880000', memo: null });
    const { page, detail } = await openReal('01088880000');
    await detail.getByRole('textbox', { name: '상담메모 (자동 저장)' }).fill('창 닫기 전 메모');
    await page.waitForTimeout(300);
    await page.close({ runBeforeUnload: true });
    let stored;
    for (let i = 0; i < 50 && stored !== '창 닫기 전 메모'; i++) {
      stored = (await backend('get_call', { id })).memo;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(stored, '창 닫기 전 메모');
  });

  test('a transcript correction clears facts and score: the panels and 밀린 약속 show it without a reload', async () => {
    const id = fileCall({
      phone: '01061616161', name: '교정 손님', score: SCORE,
      facts: { ...FACTS, todos: ['환불 계좌 확인'], promised: '내일 오전', serials: ['SN-CORR-1'] },
    });
    fileCall({ phone: '01061616162', name: '시리얼 이전 손님', facts: { ...FACTS, serials: ['sn-corr-1'] } });
    const page = await openRealPage(q, browser.context);
    // The way a user gets there: the promise on 밀린 약속, opened from its row.
    const nav = page.getByRole('navigation', { name: '메뉴' });
    await nav.getByRole('button', { name: '밀린 약속', exact: true }).click();
    const followups = page.getByRole('region', { name: '밀린 약속' });
    await followups.getByRole('button', { name: /교정 손님/ }).click();
    const detail = page.getByRole('article', { name: '통화 상세' });
    const facts = block(detail, '이 통화에서 나온 것');
    await facts.getByText('환불 계좌 확인').waitFor();
    await facts.getByText('시리얼 SN-CORR-1 · 지난 통화 1건').waitFor();
    await block(detail, '응대 살펴보기').locator('.score-item').first().waitFor();
    await detail.getByRole('button', { name: '고치기' }).click();
    await detail.getByRole('textbox', { name: '자막 고치기' }).fill('[00:01] 화자1: 고친 자막입니다');
    await detail.getByRole('button', { name: '저장' }).click();
    await detail.getByRole('button', { name: /^00:01 고친 자막입니다/ }).waitFor();
    await facts.getByText('이 통화에서는 아직 내용을 뽑지 않았습니다.').waitFor();
    assert.equal(await facts.getByText('환불 계좌 확인').count(), 0);
    assert.equal(await facts.getByText(/^시리얼 SN-CORR-1/).count(), 0);
    await block(detail, '응대 살펴보기').getByText('이 통화는 아직 채점하지 않았습니다.').waitFor();
    assert.equal(await block(detail, '응대 살펴보기').locator('.score-item').count(), 0);
    assert.equal((await backend('get_call', { id })).transcript, '[00:01] 화자1: 고친 자막입니다');
    // Back on 밀린 약속 the cleared promise is gone.
    await nav.getByRole('button', { name: '밀린 약속', exact: true }).click();
    await followups.locator('.fu-note, .fu-list').first().waitFor();
    assert.equal(await followups.getByRole('button', { name: /교정 손님/ }).count(), 0);
    assert.equal((await backend('pending_followups', { limit: 100 })).some((f) => f.id === id), false);
    await page.close();
  });

  test('a verdict saved and read back; 모름 forgets it', async () => {
    const id = fileCall({ phone: '01033334444', score: SCORE });
    let { page, detail } = await openReal('01033334444');
    const group = (d) => block(d, '응대 살펴보기').getByRole('group', { name: '누구인지 확인 내 판정' });
    const lit = (d) => block(d, '응대 살펴보기').locator('.score-pick.on').allTextContents();
    await group(detail).getByRole('button', { name: '안 했음' }).click();
    await block(detail, '응대 살펴보기').locator('.score-pick:enabled').first().waitFor();
    assert.deepEqual(await backend('call_human_score', { id }), [['identify', 'DidNot']]);
    await page.close();
    ({ page, detail } = await openReal('01033334444'));
    await group(detail).locator('.score-pick.on').waitFor();
    assert.deepEqual(await lit(detail), ['안 했음']);
    await group(detail).getByRole('button', { name: '모름' }).click();
    await block(detail, '응대 살펴보기').locator('.score-pick:enabled').first().waitFor();
    assert.deepEqual(await backend('call_human_score', { id }), []);
    await page.close();
    ({ page, detail } = await openReal('01033334444'));
    await block(detail, '응대 살펴보기').locator('.score-item').first().waitFor();
    assert.deepEqual(await lit(detail), []);
    await page.close();
  });
});

describe('screenshots', () => {
  before(async () => {
    const dir = path.join(q.runtimeDir, 'shots');
    mkdirSync(dir, { recursive: true });
    const wav = path.join(dir, 'full.wav');
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      'aevalsrc=0.9*sin(2*PI*330*t)*(0.15+0.85*mod(t\\,4)/4):s=16000:d=20', '-ac', '1', wav]);
    const lines = [];
    for (let s = 0; s < 20; s += 2) lines.push(`[00:${String(s).padStart(2, '0')}] 화자${s % 4 ? 2 : 1}: ${s}초 줄 — 배송 문의와 교환 안내를 이야기합니다.`);
    fileCall({
      file: wav, phone: '01020203030', name: '김민수', memo: '교환 요청, 금요일 재연락',
      transcript: lines.join('\n'),
      summary: '배송이 늦어 교환을 원함.\n【고객 정보】\n이름: 김민수\n연락처: 02-777-8888\n주소: 서울 마포구',
      facts: { todos: ['교환 접수', '금요일 전화'], promised: '금요일 오후', amounts: [{ label: 'SSD', won: 129000 }, { label: '배송비', won: 3000 }],
               products: ['SSD 1TB'], serials: ['SN-2201'], kind: 'AS접수', mood: '나쁨' },
      score: SCORE, tone: { label: 'Upset', quote: '벌써 일주일째 기다리고 있어요' },
      // The separation's own names, as its script writes them.
      speakers: [{ start: 0, end: 9, speaker: 'SPEAKER_00' }, { start: 9.5, end: 13, speaker: 'SPEAKER_01' }, { start: 13, end: 19, speaker: 'SPEAKER_00' }],
    });
    // An earlier call with the same serial, for the matches under the facts.
    fileCall({ phone: '01020203031', name: '이전 손님', line: '같은 SSD 교환 문의', facts: { ...FACTS, serials: ['sn-2201'] } });
  });

  for (const [name, viewport] of Object.entries(SIZES)) {
    test(`full call detail at ${viewport.width}×${viewport.height}`, async () => {
      const { page, detail } = await openReal('01020203030', viewport);
      await block(detail, '통화 지표').waitFor();
      // The metrics name the speakers as the transcript does.
      assert.deepEqual(await block(detail, '통화 지표').locator('.cm-who').allTextContents(), ['화자1', '화자2']);
      assert.match(await block(detail, '통화 지표').innerText(), /최장 독백\s*화자1/);
      await block(detail, '응대 살펴보기').locator('.score-item').first().waitFor();
      await detail.getByRole('region', { name: '고객 정보' }).getByText('미등록 고객').waitFor();
      await detail.getByRole('button', { name: '▾ 추가 정보 (회사·기타)' }).click();
      await detail.getByRole('button', { name: '견적 초안 만들기' }).click();
      await detail.getByRole('button', { name: '콜백/후속상담 예약' }).click();
      const notice = page.getByRole('note', { name: '녹음은 이 컴퓨터 안에서 처리됩니다' });
      if (await notice.count()) await notice.getByRole('button', { name: '알겠습니다' }).click();
      await page.evaluate(() => document.fonts.ready);
      // The content area scrolls, not the document: one shot per screenful.
      const steps = await detail.evaluate((el) => {
        let s = el.parentElement;
        while (s && !(/(auto|scroll)/.test(getComputedStyle(s).overflowY) && s.scrollHeight > s.clientHeight)) s = s.parentElement;
        window.__scroller = s;
        return s ? Math.ceil(s.scrollHeight / s.clientHeight) : 1;
      });
      for (let i = 0; i < Math.min(steps, 8); i++) {
        await page.evaluate((n) => { if (window.__scroller) window.__scroller.scrollTop = n * window.__scroller.clientHeight * 0.9; }, i);
        await page.screenshot({ path: path.join(SHOTS, `call-panels-${name}-${i}.png`) });
      }
      await page.close();
    });
  }
});
