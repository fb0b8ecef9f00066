// Every tab and the consultation window as they look in the native window
// (the desktop web engine under a private X display), at 1180×820 and at the
// 900×640 minimum, on a runtime folder with a small office's archive; each
// screen also in chromium at the same size, to tell engine faults apart.
// Screenshots go to screenshots/native/ for people to look at. The native page
// cannot be inspected, so it is driven by the pointer and the keyboard at the
// places chromium reports for the same layout; the checks are what the
// keyboard does there (a visible focus move, a dialog's Enter and Escape).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { BIN, freePort, openPage, startNativeQedrin, startQedrin } from './harness.mjs';
import { fileRows, openRealPage, placeStandins, seedBackend, sessionContext, SIZES } from './page_harness.mjs';
import { colourCount, nativeUnavailable, startDisplay } from './xvfb.mjs';

const skip = nativeUnavailable(BIN);
const SHOTS = path.join(import.meta.dirname, 'screenshots', 'native');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TABS = [
  ['dashboard', '대시보드'], ['browse', '통화 조회'], ['work', '통화 작업'], ['missed', '놓친 전화'],
  ['phones', '직원 폰'], ['followup', '밀린 약속'], ['callbacks', '콜백 예약'], ['customers', '고객 관리'],
  ['scoring', '빠른 채점'], ['demo', '단일 테스트'], ['settings', '설정'],
];

// Local time (+09:00) `hours` before now, in the two forms the store keeps.
const two = (n) => String(n).padStart(2, '0');
function kst(hoursAgo, { iso = true } = {}) {
  const d = new Date(Date.now() - hoursAgo * 3600e3 + 9 * 3600e3);
  const day = `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`;
  const time = `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}`;
  return iso ? `${day}T${time}+09:00` : `${day} ${time}`;
}

const CHECKLIST = (verdicts) => {
  const items = [['greeting', '첫인사'], ['identify', '고객 이름 확인'], ['price_clear', '가격 명확히 안내'],
                 ['warranty', '보증 조건 안내'], ['next_step', '다음 할 일 약속'], ['closing', '끝인사']]
    .map(([code, label], i) => ({ code, label, verdict: verdicts[i], quote: verdicts[i] === 'Did' ? '네 확인해 드리겠습니다' : '' }));
  const n = (v) => items.filter((it) => it.verdict === v).length;
  return JSON.stringify({ items, did: n('Did'), did_not: n('DidNot'), unknown: n('Unknown') });
};
const FACTS = (over) => JSON.stringify({ todos: [], promised: null, amounts: [], products: [], serials: [], kind: '기타', mood: '보통', ...over });

// A small office's week: named and unnamed callers, a returning customer,
// every status, to-dos and promises, scores and tones.
function archive() {
  const call = (i, c) => ({
    file_path: `recordings/${two(i)}.wav`, file_name: `${c.phone}_${i}.wav`, contact_type: c.contact_name ? 'contact_name' : 'phone',
    direction: i % 3 === 0 ? 'outbound' : 'inbound', duration_sec: 40 + i * 37, status: 'done', ...c,
  });
  return [
    call(1, { phone: '01023456789', contact_name: '김민수', called_at: kst(1), category: 'as', summary_line: '노트북 화면 깜빡임 AS 접수',
      summary: '노트북 화면이 간헐적으로 깜빡인다는 AS 접수.\n시리얼 확인 후 택배 수거 예약, 수리 기간 5~7일 안내.',
      transcript: '[00:00] 화자1: 안녕하세요 큐드린 고객센터입니다.\n[00:03] 화자2: 네 안녕하세요, 작년에 산 노트북 화면이 자꾸 깜빡여서요.\n' +
        '[00:09] 화자1: 불편을 드려 죄송합니다. 제품 뒷면 시리얼 번호 불러주시겠어요?\n[00:15] 화자2: SN 4K7-22981 이요.\n' +
        '[00:21] 화자1: 확인됐습니다. 보증기간 안이라 무상 수리 가능하고요, 택배 수거 예약 도와드릴게요.\n[00:30] 화자2: 얼마나 걸릴까요?\n' +
        '[00:33] 화자1: 입고 후 5일에서 7일 정도 걸립니다. 내일 오전에 기사님이 방문합니다.\n[00:41] 화자2: 네 알겠습니다. 감사합니다.',
      facts: FACTS({ todos: ['택배 수거 예약 확인', '수리 완료 후 문자 안내'], promised: '내일 오전 택배 수거', kind: 'AS접수', serials: ['4K7-22981'], products: ['노트북'] }),
      score: CHECKLIST(['Did', 'DidNot', 'Unknown', 'Did', 'Did', 'Did']), tone: JSON.stringify({ label: 'Calm', quote: '네 알겠습니다. 감사합니다.' }),
      memo: '수거 기사 방문 시간 오전 10~12시' }),
    call(2, { phone: '01023456789', contact_name: '김민수', called_at: kst(26), category: 'quote', summary_line: '사무실용 모니터 5대 견적 요청',
      summary: '사무실용 27인치 모니터 5대 견적 요청. 대당 32만 원, 5대 이상 10% 할인 안내.',
      transcript: '[00:00] 화자1: 네 큐드린입니다.\n[00:02] 화자2: 모니터 여러 대 사려는데 견적 받을 수 있나요?\n[00:07] 화자1: 네, 27인치 기준 대당 32만 원이고 다섯 대 이상이면 10% 할인됩니다.',
      facts: FACTS({ kind: '견적', amounts: [{ label: '대당', won: 320000 }], todos: ['견적서 메일 발송'] }),
      score: CHECKLIST(['Did', 'Did', 'Did', 'Unknown', 'DidNot', 'Did']) }),
    call(3, { phone: '01023456789', contact_name: '김민수', called_at: kst(74), category: 'purchase', summary_line: '외장 SSD 구매 문의',
      summary: '1TB 외장 SSD 재고와 배송일 문의.', transcript: '[00:00] 화자2: 외장 SSD 1테라 재고 있나요?\n[00:04] 화자1: 네 있습니다. 오늘 주문하시면 내일 도착합니다.' }),
    call(4, { phone: '0312345678', contact_name: '(주)한빛상사 박과장', called_at: kst(3), category: 'reservation', summary_line: '방문 설치 일정 변경 요청',
      summary: '다음 주 화요일 방문 설치를 목요일 오후로 바꾸고 싶다는 요청.',
      transcript: '[00:00] 화자1: 안녕하세요.\n[00:02] 화자2: 한빛상사 박과장입니다. 설치 날짜를 좀 바꾸고 싶은데요.',
      facts: FACTS({ promised: '목요일 오후 2시 방문 설치', kind: '기타' }), tone: JSON.stringify({ label: 'Upset', quote: '벌써 두 번째 변경이라 곤란합니다' }) }),
    call(5, { phone: '01098761234', contact_name: null, called_at: kst(5), category: 'etc', summary_line: '배송 지연 불만',
      summary: '주문한 프린터가 일주일째 도착하지 않아 항의. 물류센터 확인 후 회신 약속.',
      transcript: '[00:00] 화자2: 프린터 주문한 지 일주일이 넘었는데 아직도 안 왔어요.\n[00:05] 화자1: 정말 죄송합니다. 바로 확인해서 오늘 중으로 연락드리겠습니다.',
      facts: FACTS({ kind: '불만', mood: '나쁨', todos: ['물류센터 배송 조회', '오늘 중 회신 전화'] }),
      tone: JSON.stringify({ label: 'Upset', quote: '아직도 안 왔어요' }), score: CHECKLIST(['DidNot', 'DidNot', 'Unknown', 'Unknown', 'Did', 'DidNot']) }),
    call(6, { phone: '01055557777', contact_name: '이서연', called_at: kst(28), category: 'store', summary_line: '매장 영업시간 문의',
      summary: '주말 매장 영업시간 문의. 토요일 10시~18시, 일요일 휴무 안내.', transcript: '[00:00] 화자2: 토요일에도 매장 여나요?\n[00:03] 화자1: 네 토요일은 10시부터 6시까지 합니다.' }),
    call(7, { phone: '01077778888', contact_name: '최유나', called_at: kst(50), status: 'error', summary: null, transcript: null,
      error: '음성을 찾지 못했습니다', duration_sec: 3 }),
    call(8, { phone: '01066665555', contact_name: '정도윤', called_at: kst(0.5), status: 'pending', summary: null, transcript: null }),
  ];
}

function people() {
  return {
    customers: [
      { customer_no: 'C000001', name: '김민수', mobile: '01023456789', email: 'minsu.kim@example.kr', type: 'individual', address1: '서울시 마포구 월드컵로 12',
        address2: '3층', vip_level: 'gold', notes: '노트북 AS 이력 있음, 오전 통화 선호', marketing_consent: 1, sms_consent: 1 },
      { customer_no: 'C000002', name: '(주)한빛상사', phone: '0312345678', type: 'business', business_no: '123-45-67890', address1: '경기도 수원시 영통구 광교로 45', notes: '담당: 박과장' },
      { customer_no: 'C000003', name: '이서연', mobile: '01055557777', type: 'individual', sms_consent: 1 },
    ],
    callbacks: [
      { phone: '01098761234', contact_name: null, call_id: 5, remind_at: kst(-2, { iso: false }), note: '배송 조회 결과 회신' },
      { phone: '01023456789', contact_name: '김민수', call_id: 2, remind_at: kst(-26, { iso: false }), note: '견적서 받으셨는지 확인' },
      { phone: '0312345678', contact_name: '(주)한빛상사 박과장', call_id: 4, remind_at: kst(4, { iso: false }), note: '설치 일정 확정 안내' },
    ],
    missed_calls: [
      { phone: '01012121212', at: kst(0.3, { iso: false }), note: null },
      { phone: '01023456789', at: kst(2, { iso: false }), note: '부재중 문자: 수거 시간 문의' },
      { phone: '0212345678', at: kst(30, { iso: false }), note: null, handled_at: kst(29, { iso: false }) },
    ],
    phone_devices: [
      { device_id: 'office-phone-1', label: '상담 1번 폰', app_ver: '3.0', paired_at: kst(240, { iso: false }), last_seen: kst(0.2, { iso: false }), events_total: 42 },
    ],
    phone_events: [
      { event_id: 'ev-1', device_id: 'office-phone-1', phone: '01012121212', at: kst(0.3, { iso: false }), dir: 'in', kind: 'missed', dur_sec: 0 },
      { event_id: 'ev-2', device_id: 'office-phone-1', phone: '01023456789', at: kst(1, { iso: false }), dir: 'in', kind: 'answered', dur_sec: 48 },
      { event_id: 'ev-3', device_id: 'office-phone-1', phone: '0312345678', at: kst(3, { iso: false }), dir: 'out', kind: 'outgoing', dur_sec: 65 },
    ],
  };
}

describe('native screens', { skip: skip ?? false }, () => {
  let x;
  let q;
  let runtimeDir;
  let main;
  let browser;
  let page;

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    runtimeDir = mkdtempSync(path.join(tmpdir(), 'qedrin-screens-'));
    placeStandins(runtimeDir);
    const inbox = path.join(runtimeDir, 'inbox');
    mkdirSync(inbox);
    // Seeded headless first, so the window's first load already finds the archive.
    const seeder = await startQedrin({ runtimeDir });
    await seedBackend(seeder, {
      settings: { global_notice: '이번 주 SSD 프로모션 안내 필수\nAS 접수 시 시리얼 먼저 확인', recordings_folder: inbox, current_agent_id: '1' },
      agents: ['김상담', '이상담'],
    });
    // Each call has a playable recording of its length.
    const calls = archive().map((c) => ({ ...c, file_path: path.join(runtimeDir, c.file_path) }));
    mkdirSync(path.join(runtimeDir, 'recordings'));
    for (const c of calls) {
      execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-f', 'lavfi', '-i',
                              `sine=frequency=220:duration=${c.duration_sec},volume='0.3+0.3*sin(t)':eval=frame`, '-ar', '8000', c.file_path]);
    }
    await fileRows(seeder, { calls, ...people() });
    await seeder.stop();

    x = await startDisplay();
    q = await startNativeQedrin(x, { runtimeDir });
    main = await x.waitWindow('^Qedrin 콜센터$');
    await x.xdotool('windowmove', '--sync', main, '0', '0');
    // The phone receiver runs, so the staff-phones screen lists the paired phone.
    const sock = openPage(q);
    await sock.opened;
    const started = await sock.call('start_missed_server', { port: await freePort(), token: 'screens-test-token-0123456789' });
    sock.close();
    assert.equal(started.ok, true, started.error);
    browser = await sessionContext(q);
    page = await openRealPage(q, browser.context);
    await waitDrawn(main);
  });
  after(async () => {
    await browser?.close();
    await q?.stop();
    await x?.stop();
    if (runtimeDir) rmSync(runtimeDir, { recursive: true, force: true });
  });

  async function waitDrawn(id) {
    for (let i = 0; i < 100; i++) {
      if (colourCount(await x.screenshot(id, path.join(SHOTS, 'drawing.png'))) > 8) return;
      await sleep(300);
    }
    throw new Error(`window ${id} stayed blank`);
  }

  const shotName = (name, size) => `${name}-${size.width}x${size.height}`;
  async function shoot(name, size, settle = 1200) {
    await sleep(settle);
    const image = await x.screenshot(main, path.join(SHOTS, `${shotName(name, size)}.png`));
    await page.screenshot({ path: path.join(SHOTS, `${shotName(name, size)}-chromium.png`) });
    return image;
  }

  // Clicks in the native window where chromium has the element; both engines
  // lay the page out alike, so it must be in view without scrolling.
  async function clickAt(locator) {
    const box = await locator.boundingBox();
    const view = page.viewportSize();
    assert.ok(box && box.y >= 0 && box.y + box.height <= view.height, 'the element is in view in chromium');
    const [cx, cy] = [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];
    await x.xdotool('mousemove', '--window', main, String(cx), String(cy));
    await sleep(150);  // the engine has seen the pointer arrive before the press
    await x.xdotool('click', '1');
    await locator.click();
  }
  const navButton = (id) => page.locator(`nav [data-tab="${id}"]`);

  async function resize(size) {
    await x.xdotool('windowsize', '--sync', main, String(size.width), String(size.height));
    await page.setViewportSize(size);
    await sleep(500);
    assert.deepEqual(await x.size(main), size);
  }

  for (const [key, size] of Object.entries(SIZES)) {
    test(`every tab at ${size.width}×${size.height} (${key})`, async () => {
      await resize(size);
      for (const [id] of TABS) {
        await clickAt(navButton(id));
        await shoot(id, size);
        if (id === 'dashboard' && key === 'main') {
          // Read once, the privacy notice goes away for good.
          await clickAt(page.getByRole('button', { name: '알겠습니다' }));
          await shoot('dashboard-after-notice', size);
        }
        if (id === 'browse') {
          // The returning customer's calls, found from the top bar; the newest opened.
          const box = page.getByRole('searchbox', { name: '통화 검색' });
          await clickAt(box);
          await x.xdotool('key', 'ctrl+a');
          await x.xdotool('type', '01023456789');
          await x.xdotool('key', 'Return');
          await box.fill('01023456789');
          await box.press('Enter');
          const first = page.getByRole('table', { name: '통화 목록' }).locator('tbody tr', { hasText: '노트북' });
          await first.waitFor();
          await sleep(1500);  // the native page has its answer too
          // The top box let go first: the press then lands on a settled list.
          await clickAt(page.locator('.browse-count'));
          await sleep(500);
          await clickAt(first);
          await page.getByRole('article', { name: '통화 상세' }).waitFor();
          await shoot('browse-call', size, 2000);
        }
        if (id === 'settings') {
          // Further down: the long settings page scrolled by the wheel.
          await x.xdotool('mousemove', '--window', main, String(size.width - 300), String(size.height / 2));
          for (let i = 0; i < 12; i++) await x.xdotool('click', '5');
          await page.mouse.move(size.width - 300, size.height / 2);
          await page.mouse.wheel(0, 12 * 53);
          await shoot('settings-scrolled', size);
        }
      }
    });
  }

  test('the consultation window of a returning caller, at its size and widened', async () => {
    await resize(SIZES.main);
    const sock = openPage(q);
    await sock.opened;
    const opened = await sock.call('open_consultation_window', { phone: '01023456789', contactName: '김민수' });
    assert.equal(opened.ok, true, opened.error);
    const consult = await x.waitWindow('^상담 — 김민수$');
    await waitDrawn(consult);
    // A browser of its own: the main page's held audio requests count against
    // the browser's few connections to one host.
    const other = await sessionContext(q);
    const popup = await other.context.newPage();
    for (const size of [await x.size(consult), SIZES.min]) {
      await x.xdotool('windowsize', '--sync', consult, String(size.width), String(size.height));
      await popup.setViewportSize(size);
      await popup.goto(new URL('/?consult=1&phone=01023456789&name=%EA%B9%80%EB%AF%BC%EC%88%98', q.origin).href, { waitUntil: 'domcontentloaded' });
      await sleep(2000);
      await x.screenshot(consult, path.join(SHOTS, `${shotName('consultation', size)}.png`));
      await popup.screenshot({ path: path.join(SHOTS, `${shotName('consultation', size)}-chromium.png`) });
    }
    await other.close();
    await x.xdotool('windowactivate', '--sync', consult);
    await x.xdotool('key', 'alt+F4');
    for (let i = 0; i < 50 && (await x.windows('^상담 — 김민수$')).length > 0; i++) await sleep(100);
    sock.close();
  });

  test('keyboard in the native window: Tab moves a visible mark, a question answers Escape and Enter', async () => {
    await resize(SIZES.main);
    const sql = (s) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(runtimeDir, 'archive.db'), s]).toString().trim();
    await clickAt(navButton('customers'));
    await x.xdotool('windowactivate', '--sync', main);
    // Each Tab press changes what the window shows: the mark moves.
    let before = await shoot('keyboard-customers', SIZES.main);
    for (let i = 1; i <= 4; i++) {
      await x.xdotool('key', 'Tab');
      const now = await shoot(`keyboard-tab-${i}`, SIZES.main, 400);
      assert.ok(!now.rgba.equals(before.rgba), `Tab ${i} showed no focus move`);
      before = now;
    }
    const row = page.locator('.cust-table tbody tr', { hasText: '이서연' });
    await clickAt(row);
    const remove = page.getByRole('button', { name: '삭제' });
    // The key goes to the native window only once it shows its own question:
    // chromium's dialog says nothing of when the native engine has drawn one.
    async function ask() {
      const before = await x.screenshot(main, path.join(SHOTS, 'drawing.png'));
      await clickAt(remove);
      await page.getByRole('alertdialog').waitFor();
      for (let i = 0; i < 50; i++) {
        await sleep(200);
        if (!(await x.screenshot(main, path.join(SHOTS, 'drawing.png'))).rgba.equals(before.rgba)) break;
      }
      await sleep(400);
    }
    await ask();
    await shoot('keyboard-question', SIZES.main, 200);
    await x.xdotool('key', 'Escape');
    await page.keyboard.press('Escape');
    await sleep(600);
    assert.equal(sql("SELECT count(*) FROM customers WHERE name='이서연'"), '1');
    await ask();
    await x.xdotool('key', 'Return');
    for (let i = 0; i < 100 && sql("SELECT count(*) FROM customers WHERE name='이서연'") !== '0'; i++) await sleep(100);
    assert.equal(sql("SELECT count(*) FROM customers WHERE name='이서연'"), '0');
    await page.keyboard.press('Escape');
  });
});
