// The page frame in a real browser: the page is the built one served by the
// real binary; its socket is answered per test unless a test says otherwise.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openPage } from './harness.mjs';
import { openMockedPage, openRealPage, seedBackend, seedInstalled, SIZES, withQedrin } from './page_harness.mjs';

let q;
let browser;
withQedrin((started) => ({ q, browser } = started));

const settings = (values) => (args) => values[args.key] ?? null;
const nav = (page) => page.getByRole('navigation', { name: '메뉴' });
const frameReady = (page) => nav(page).waitFor({ timeout: 10000 });
const T0 = new Date('2026-05-04T10:00:00+09:00');
// In the order the main window asks them: the longest first.
const DASHBOARD_READS = ['keyword_alerts', 'metrics_overview', 'scoring_progress', 'search_calls', 'ingest_state', 'data_stats',
  'list_callbacks'];

describe('sidebar', () => {
  test('eleven tabs in two groups, each with its icon; a click shows its screen and drops the last', async () => {
    const m = await openMockedPage(q, browser.context);
    await frameReady(m.page);
    const items = await nav(m.page).locator('.nav-item[data-tab], .nav-sep').evaluateAll((els) => els.map((e) =>
      e.classList.contains('nav-sep') ? '|' : `${e.textContent}:${[...e.querySelector('svg').classList].find((c) => c.startsWith('lucide-'))}`));
    assert.deepEqual(items, [
      '대시보드:lucide-layout-dashboard', '통화 조회:lucide-phone-call', '통화 작업:lucide-folder-input',
      '놓친 전화:lucide-phone-missed', '직원 폰:lucide-smartphone', '밀린 약속:lucide-square-check-big',
      '콜백 예약:lucide-calendar-clock', '고객 관리:lucide-users', '|',
      '빠른 채점:lucide-clipboard-check', '단일 테스트:lucide-file-audio', '설정:lucide-settings',
    ]);
    const icons = items.filter((i) => i !== '|').map((i) => i.split(':')[1]);
    assert.equal(new Set(icons).size, icons.length, 'each tab has its own icon');
    const current = () => nav(m.page).locator('[aria-current="page"]').textContent();
    assert.equal(await current(), '대시보드');
    await nav(m.page).getByRole('button', { name: '고객 관리' }).click();
    assert.equal(await current(), '고객 관리');
    await m.page.getByRole('region', { name: '고객 관리' }).waitFor();
    assert.equal(await m.page.getByRole('heading', { name: '대시보드' }).count(), 0);
    await m.page.close();
  });

  test('collapsing keeps icons with tooltips and survives a reload through nav_collapsed', async () => {
    const m = await openMockedPage(q, browser.context);
    await frameReady(m.page);
    await nav(m.page).getByRole('button', { name: '메뉴 접기' }).click();
    await m.page.reload();
    await frameReady(m.page);
    assert.equal(await m.page.evaluate(() => localStorage.getItem('nav_collapsed')), '1');
    const tab = nav(m.page).getByRole('button', { name: '통화 조회' });
    assert.equal(await tab.getAttribute('title'), '통화 조회');
    assert.equal(await tab.locator('.nav-label').isVisible(), false);
    await m.page.waitForFunction(() => document.querySelector('nav').getBoundingClientRect().width === 54);
    await nav(m.page).getByRole('button', { name: '메뉴 펼치기' }).click();
    await m.page.reload();
    await frameReady(m.page);
    assert.equal(await m.page.evaluate(() => localStorage.getItem('nav_collapsed')), '0');
    await nav(m.page).getByRole('button', { name: '메뉴 접기' }).waitFor();
    await m.page.waitForFunction(() => document.querySelector('nav').getBoundingClientRect().width === 178);
    await m.page.close();
  });
});

describe('start', () => {
  test('the first reads go out from the entry before the frame\'s script is in; a frame that cannot load says so', async () => {
    const m = await openMockedPage(q, browser.context, { fail: /\/assets\/app-[^/]*\.js$/ });
    await m.page.locator('[role="alert"]', { hasText: '화면을 불러오지 못했습니다. 프로그램을 다시 열어 주세요.' }).waitFor({ timeout: 10000 });
    await m.waitForCommand('keyword_alerts');
    assert.deepEqual(DASHBOARD_READS.filter((c) => m.commands(c).length !== 1), []);
    await m.page.close();
  });

  test('the main window writes the dashboard\'s reads, the batch poll and the system check first, and asks each once', async () => {
    const m = await openMockedPage(q, browser.context, { clock: T0 });
    await frameReady(m.page);
    await m.page.getByRole('heading', { name: '대시보드' }).waitFor();
    // These go out before React has drawn anything; the frame and the
    // dashboard take their answers instead of asking again (the next poll is
    // 3 s away).
    assert.deepEqual(m.log.slice(0, 2 + DASHBOARD_READS.length).map((e) => e.cmd),
      [...DASHBOARD_READS, 'is_batch_running', 'detect_system']);
    for (const cmd of ['is_batch_running', 'detect_system', ...DASHBOARD_READS]) assert.equal(m.commands(cmd).length, 1, cmd);
    await m.page.clock.runFor(3100);
    await m.waitForCommand('is_batch_running', { count: 2 });
    await m.page.close();
  });

  test('the socket is made before React is evaluated, the consultation window too', async () => {
    // React announces itself to a developer-tools hook when its module runs;
    // the socket class is wrapped also when the test's socket stand-in
    // replaces it later.
    const initScript = `
      window.__order = [];
      window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = { supportsFiber: true, inject() { window.__order.push('react'); return 1; } };
      const wrap = (Socket) => class extends Socket {
        constructor(...a) { super(...a); window.__order.push('socket'); }
        send(data) { window.__order.push(JSON.parse(data).cmd); super.send(data); }
      };
      let current = wrap(window.WebSocket);
      Object.defineProperty(window, 'WebSocket', { configurable: true, get: () => current, set: (s) => { current = wrap(s); } });`;
    // The first reads may be written before or after React runs: on a busy
    // machine the socket can open first.
    for (const [path, first] of [['/', ['socket', ...DASHBOARD_READS.slice(0, 2)]],
                                 ['/?consult=1&phone=01012345678', ['socket']]]) {
      const m = await openMockedPage(q, browser.context, { path, initScript });
      await m.page.locator('#root > *').first().waitFor();
      const order = await m.page.evaluate(() => window.__order);
      assert.ok(order.indexOf('socket') === 0 && order.includes('react'), `${path}: ${order.slice(0, 4)}`);
      assert.deepEqual(order.filter((e) => e !== 'react').slice(0, first.length), first, path);
      if (path !== '/') assert.deepEqual(DASHBOARD_READS.filter((c) => order.includes(c)), [], 'the consultation window asks none');
      await m.page.close();
    }
  });
});

describe('top bar', () => {
  test('Enter in the search box, also empty, recreates the browse screen with that query', async () => {
    const m = await openMockedPage(q, browser.context);
    await frameReady(m.page);
    const box = m.page.getByRole('searchbox', { name: '통화 검색' });
    assert.equal(await box.getAttribute('placeholder'), '전화번호·이름·대화내용 검색 (Enter)');
    await box.fill('010-1234');
    await box.press('Enter');
    const screen = m.page.getByRole('region', { name: '통화 조회' });
    await screen.getByLabel('전화번호').waitFor();
    assert.equal(await screen.getByLabel('전화번호').inputValue(), '010-1234');
    assert.equal(await nav(m.page).locator('[aria-current="page"]').textContent(), '통화 조회');
    assert.equal(await box.inputValue(), '010-1234');
    await box.fill('');
    const before = await screen.elementHandle();
    await box.press('Enter');
    await m.page.waitForFunction((el) => !el.isConnected, before);
    assert.equal(await screen.getByLabel('전화번호').inputValue(), '');
    await m.page.close();
  });

  test('the agent picker lists active agents, shows the stored one and stores a new choice', async () => {
    const m = await openMockedPage(q, browser.context, {
      replies: {
        list_agents: [{ id: 1, name: '김상담', is_active: true }, { id: 2, name: '이상담', is_active: true },
                      { id: 3, name: '퇴사자', is_active: false }],
        get_setting: settings({ current_agent_id: '2' }),
      },
    });
    const pick = m.page.getByRole('combobox', { name: '상담원' });
    await m.page.waitForFunction(() => document.querySelector('select')?.value === '2');
    assert.deepEqual(await pick.locator('option').allTextContents(), ['상담원 미선택', '김상담', '이상담']);
    await pick.selectOption({ label: '김상담' });
    await m.waitForCommand('set_setting');
    assert.deepEqual(m.commands('set_setting').map((e) => e.args), [{ key: 'current_agent_id', value: '1' }]);
    await pick.selectOption({ label: '상담원 미선택' });
    await m.waitForCommand('set_setting', { count: 2 });
    assert.deepEqual(m.commands('set_setting')[1].args, { key: 'current_agent_id', value: '' });
    await m.page.close();
  });

  test('the agent picker shows its first option when the stored id names no active agent', async () => {
    const m = await openMockedPage(q, browser.context, {
      replies: { list_agents: [{ id: 3, name: '퇴사자', is_active: false }], get_setting: settings({ current_agent_id: '3' }) },
    });
    await frameReady(m.page);
    await m.waitForCommand('get_setting', { count: 2 });
    assert.equal(await m.page.getByRole('combobox', { name: '상담원' }).inputValue(), '');
    await m.page.close();
  });
});

describe('batch state', () => {
  test('chip and floating indicator follow the poll and the progress events; the work tab hides the indicator', async () => {
    let running = true;
    const m = await openMockedPage(q, browser.context, { clock: T0, replies: { is_batch_running: () => running } });
    await frameReady(m.page);
    const chip = m.page.getByRole('banner').getByRole('button', { name: /^처리 중/ });
    const float = m.page.getByRole('button', { name: /^신규 음성파일 처리 중/ });
    await chip.waitFor();
    assert.equal(await chip.textContent(), '처리 중');
    assert.equal(await float.getAttribute('title'), '[통화 작업] 화면으로 이동');
    await m.waitForCommand('plugin:event|listen', { count: 2 });
    assert.deepEqual(m.commands('plugin:event|listen').map((e) => e.args.event).sort(), ['batch-progress', 'dl-progress']);
    m.emit('batch-progress', { index: 2, total: 5, file_name: '2024-05-03 김민수.m4a', stage: 'processing', message: '처리 중…' });
    await m.page.getByText('신규 음성파일 처리 중 (2/5)').waitFor();
    await float.getByText('2024-05-03 김민수.m4a').waitFor();
    assert.equal(await chip.textContent(), '처리 중 2/5');
    m.emit('batch-progress', { index: 0, total: 5, file_name: '', stage: 'cancelled', message: '사용자가 중단했습니다' });
    await float.getByText('사용자가 중단했습니다').waitFor();

    await chip.click();
    assert.equal(await nav(m.page).locator('[aria-current="page"]').textContent(), '통화 작업');
    assert.equal(await float.count(), 0);
    assert.equal(await chip.count(), 1);
    await nav(m.page).getByRole('button', { name: '대시보드' }).click();
    await float.click();
    assert.equal(await nav(m.page).locator('[aria-current="page"]').textContent(), '통화 작업');
    await nav(m.page).getByRole('button', { name: '대시보드' }).click();

    running = false;
    const polls = m.commands('is_batch_running').length;
    await m.page.clock.runFor(3000);
    await m.waitForCommand('is_batch_running', { count: polls + 1 });
    await chip.waitFor({ state: 'detached' });
    assert.equal(await float.count(), 0);
    // The progress went with the batch: a new batch starts without it.
    running = true;
    await m.page.clock.runFor(3000);
    await chip.waitFor();
    assert.equal(await chip.textContent(), '처리 중');
    await m.page.close();
  });

  test('a failing poll keeps the last state', async () => {
    const m = await openMockedPage(q, browser.context, { clock: T0, replies: { is_batch_running: true } });
    const chip = m.page.getByRole('banner').getByRole('button', { name: /^처리 중/ });
    await chip.waitFor();
    m.reply('is_batch_running', { error: 'database is locked' });
    const polls = m.commands('is_batch_running').length;
    await m.page.clock.runFor(6000);
    await m.waitForCommand('is_batch_running', { count: polls + 2 });
    assert.equal(await chip.count(), 1);
    await m.page.close();
  });
});

describe('notice bar', () => {
  test('shows the first non-blank line, opens to the whole text and saves an edit as typed', async () => {
    const m = await openMockedPage(q, browser.context, {
      replies: { get_setting: settings({ global_notice: '\n   \n이번 주 SSD 프로모션 안내 필수\nAS 접수 시 시리얼 먼저 확인' }) },
    });
    const bar = m.page.getByRole('region', { name: '상담 공지' });
    await bar.getByText('이번 주 SSD 프로모션 안내 필수', { exact: true }).waitFor();
    await bar.getByRole('button', { name: '펼치기' }).click();
    await bar.getByText('상담 공지 · 스크립트').waitFor();
    assert.match(await bar.locator('.notice-body').innerText(), /프로모션 안내 필수\nAS 접수 시/);
    await bar.getByRole('button', { name: '편집' }).click();
    const box = bar.getByRole('textbox', { name: '상담 공지 내용' });
    assert.equal(await box.evaluate((el) => el === document.activeElement), true);
    await box.fill('  \n오늘 오후 3시 전산 점검\n');
    await bar.getByRole('button', { name: '저장' }).click();
    await m.waitForCommand('set_setting');
    assert.deepEqual(m.commands('set_setting')[0].args, { key: 'global_notice', value: '  \n오늘 오후 3시 전산 점검\n' });
    await bar.getByRole('button', { name: '접기' }).click();
    await bar.getByText('오늘 오후 3시 전산 점검', { exact: true }).waitFor();
    await m.page.close();
  });

  test('an empty notice is a slim bar; cancel drops the draft, saving nothing brings the slim bar back', async () => {
    const m = await openMockedPage(q, browser.context);
    const bar = m.page.getByRole('region', { name: '상담 공지' });
    await bar.getByText('상담 공지 없음').waitFor();
    const write = bar.getByRole('button', { name: '작성' });
    assert.equal(await write.getAttribute('title'), '공지 작성');
    await write.click();
    const box = bar.getByRole('textbox', { name: '상담 공지 내용' });
    assert.match(await box.getAttribute('placeholder'), /^상담원이 숙지할 안내문·스크립트를 입력하세요\.\n예\) /);
    await box.fill('임시');
    await bar.getByRole('button', { name: '취소' }).click();
    await bar.getByText('상담 공지 없음').waitFor();
    await write.click();
    assert.equal(await box.inputValue(), '');
    await bar.getByRole('button', { name: '저장' }).click();
    await bar.getByText('상담 공지 없음').waitFor();
    await m.waitForCommand('set_setting');
    assert.deepEqual(m.commands('set_setting')[0].args, { key: 'global_notice', value: '' });
    await m.page.close();
  });
});

describe('first-run notice', () => {
  test('stands above every screen until dismissed, and stays dismissed after a reload', async () => {
    const m = await openMockedPage(q, browser.context);
    const notice = m.page.getByRole('note', { name: '녹음은 이 컴퓨터 안에서 처리됩니다' });
    await notice.waitFor();
    assert.deepEqual(await notice.locator('p').allTextContents(), [
      '녹음 파일은 이 컴퓨터 안에서 자막과 요약으로 바뀝니다.', '처리하는 동안 소리가 밖으로 나가지 않습니다.',
      '인터넷이 끊겨 있어도 처리됩니다.', '설정에서 원격 처리 서버를 켠 경우에는 그 서버로 소리가 갑니다.',
    ]);
    await nav(m.page).getByRole('button', { name: '설정' }).click();
    await notice.waitFor();
    await notice.getByRole('button', { name: '알겠습니다' }).click();
    await m.page.reload();
    await frameReady(m.page);
    assert.equal(await notice.count(), 0);
    await m.page.evaluate(() => localStorage.removeItem('notice:first-run'));
    await m.page.close();
  });
});

describe('consultation window', () => {
  for (const [what, path] of [
    ['a plain query', '/index.html?consult=1&seq=4&phone=01012345678&name=%EA%B9%80%EB%AF%BC%EC%88%98'],
    ['a query percent-encoded inside the path',
      '/index.html%3Fconsult%3D1%26seq%3D4%26phone%3D01012345678%26name%3D%25EA%25B9%2580%25EB%25AF%25BC%25EC%2588%2598'],
  ]) {
    test(`${what} opens the consultation view without frame, batch poll or update check`, async () => {
      const m = await openMockedPage(q, browser.context, { clock: T0, path, alias: path.includes('%3F') });
      await m.page.getByRole('heading', { name: '김민수', level: 1 }).waitFor({ timeout: 10000 });
      await m.page.clock.runFor(10000);
      assert.equal(await nav(m.page).count(), 0);
      assert.equal(await m.page.getByRole('searchbox').count(), 0);
      const sent = m.log.map((e) => e.cmd);
      // The view asks for the agents itself, for the call detail.
      for (const cmd of ['is_batch_running', 'get_setting', 'plugin:updater|check']) {
        assert.ok(!sent.includes(cmd), `${cmd} was sent: ${sent.join(', ')}`);
      }
      await m.page.close();
    });
  }
});

describe('against the real back end', () => {
  test('seeded agents and notice show; a chosen agent is stored and shown after a reload', async () => {
    seedInstalled(q);
    const { agentIds } = await seedBackend(q, {
      settings: { global_notice: '점심시간 12시~1시 콜백 안내' },
      agents: ['박민지', { name: '최예전', active: false }, '강하늘'],
    });
    const page = await openRealPage(q, browser.context, { viewport: SIZES.main });
    await page.getByRole('region', { name: '상담 공지' }).getByText('점심시간 12시~1시 콜백 안내').waitFor();
    const pick = page.getByRole('combobox', { name: '상담원' });
    await page.waitForFunction(() => document.querySelectorAll('select option').length === 3);
    assert.deepEqual(await pick.locator('option').allTextContents(), ['상담원 미선택', '강하늘', '박민지']);
    await pick.selectOption({ label: '강하늘' });
    const sock = openPage(q);
    await sock.opened;
    for (let i = 0; (await sock.call('get_setting', { key: 'current_agent_id' })).value !== String(agentIds[2]); i++) {
      assert.ok(i < 50, 'current_agent_id was not stored');
      await new Promise((r) => setTimeout(r, 100));
    }
    sock.close();
    await page.reload();
    await page.waitForFunction((id) => document.querySelector('select')?.value === String(id), agentIds[2]);
    await page.close();
  });
});

describe('focus', () => {
  // Where the focus is after each of `n` presses of Tab (Shift+Tab when back).
  async function tabs(page, n, back = false) {
    const inside = [];
    for (let i = 0; i < n; i++) {
      await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
      inside.push(await page.evaluate(() => !!document.activeElement?.closest('[aria-modal="true"]')));
    }
    return inside;
  }

  test('Tab and Shift+Tab stay inside the folder picker and the confirmation', async () => {
    const m = await openMockedPage(q, browser.context, {
      replies: { 'plugin:dialog|open': { pickInPage: true }, data_stats: { total: 3, done: 1, error: 1, pending: 1, empty: 0 } },
    });
    await frameReady(m.page);
    await nav(m.page).getByRole('button', { name: '통화 작업' }).click();
    await m.page.getByRole('button', { name: '폴더 선택' }).click();
    const picker = m.page.getByRole('dialog', { name: '폴더 선택' });
    await picker.waitFor();
    assert.deepEqual(await tabs(m.page, 9), Array(9).fill(true));
    assert.deepEqual(await tabs(m.page, 9, true), Array(9).fill(true));
    await m.page.keyboard.press('Escape');
    await picker.waitFor({ state: 'detached' });

    await m.page.getByRole('button', { name: '보관함 전체 처리 (녹음 폴더와 무관)' }).click();
    const ask = m.page.getByRole('alertdialog');
    await ask.waitFor();
    assert.deepEqual(await tabs(m.page, 4), Array(4).fill(true));
    assert.deepEqual(await tabs(m.page, 4, true), Array(4).fill(true));
    await ask.getByRole('button', { name: '취소' }).click();
    await m.page.close();
  });

  test('Enter in the top bar search lands on the results: the first row, or the table when none', async () => {
    const call = {
      id: 7, file_path: '/nowhere/7.wav', file_name: '7.wav', phone: '01012345678', contact_name: '김민수', contact_type: 'contact_name',
      direction: 'inbound', called_at: '2026-05-04T14:30:05+09:00', duration_sec: 60, transcript: '', summary: '', memo: null,
      status: 'done', error: null, handled_by_agent_id: null, category: null, summary_line: '배송 문의', stream_path: null,
    };
    let found = [call];
    const m = await openMockedPage(q, browser.context, { replies: { search_calls_advanced: () => found, list_keywords: [] } });
    await frameReady(m.page);
    const box = m.page.getByRole('searchbox', { name: '통화 검색' });
    for (const [list, focused] of [[[call], 'TR'], [[], 'TABLE']]) {
      found = list;
      await box.fill('김민수');
      await box.press('Enter');
      await m.page.waitForFunction((tag) => document.activeElement?.tagName === tag
        && !!document.activeElement.closest('table[aria-label="통화 목록"]'), focused);
    }
    await m.page.keyboard.press('Enter');
    await m.page.close();
  });
});
