// The staff-phones screen in a real browser with scripted replies on a fake
// clock, then the whole road against the real back end: the receiver started
// in the settings, a simulated phone pairing and reporting over raw HTTP to
// 127.0.0.1, and what the two screens show.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { freePort, openPage, phoneRequest } from './harness.mjs';
import { seedInstalled, SIZES } from './page_harness.mjs';
import {
  addressBox, color, currentTab, deferred, deviceRow, eventually, freeze, handedToBrowse, nav, openPhones, openTab,
  ORANGE, PASSPHRASE, portField, reads, READS, RED, startButton, STATS, withSession,
} from './phones_helpers.mjs';

const session = withSession();

describe('staff-phones screen', () => {
  test('with the receiver closed only the line shows; once it runs, the full panel at the next refresh', async () => {
    const { m, screen } = await openPhones(session, { missed_server_port: null });
    const closed = '받는 문이 닫혀 있습니다. 설정 > 놓친 전화 받기를 켜야 직원 폰이 이 PC 에 붙을 수 있습니다.';
    await screen.getByText(closed).waitFor();
    await m.waitForCommand('pending_pair_code');
    assert.deepEqual((await screen.innerText()).split('\n').filter(Boolean), ['직원 폰', closed]);
    assert.equal(await color(screen.getByText(closed)), RED);
    m.reply('missed_server_port', 8777);
    await m.page.clock.runFor(25_000);
    assert.equal(await screen.getByText(closed).count(), 1);
    await m.page.clock.runFor(5_000);
    await screen.getByText('192.168.0.23:8777').waitFor();
    assert.equal(await screen.getByText(closed).count(), 0);
    await m.waitForCommand('pending_pair_code', { count: 2 });
    assert.deepEqual(reads(m).map((e) => e.cmd), [...READS, ...READS]);
    assert.deepEqual(reads(m).filter((e) => e.cmd.startsWith('phone_') && e.cmd !== 'phone_devices').map((e) => e.args),
      [{ limit: 50 }, { days: 30 }, { limit: 50 }, { days: 30 }]);
    m.reply('missed_server_port', { error: '상태를 잠그지 못했습니다' });
    await m.page.clock.runFor(30_000);
    await screen.getByText('받는 문 상태를 확인하지 못했습니다 — 잠시 뒤 다시 보입니다').waitFor();
    await m.page.close();
  });

  test('phones with their silence: 23 h 59 min, 24 h, 71 h, 72 h, an unreadable last_seen; it advances with the refresh', async () => {
    const { m, screen } = await openPhones(session);
    await deviceRow(screen, '상담 1').waitFor();
    const texts = await screen.getByRole('list', { name: '연결된 폰' }).getByRole('listitem').allInnerTexts();
    assert.deepEqual(texts.map((t) => t.replace(/\s+/g, ' ').trim()), [
      '상담 1 2.1 05-03 10:01 12건',
      'dev-b-00 판 모름 05-03 10:00 0건 1일째 조용합니다',
      '매장폰 2.0 05-01 11:00 3건 2일째 조용합니다',
      '창고 1.9 05-01 10:00 40건 3일째 조용합니다 — 폰에서 앱이 꺼졌거나 연결이 끊겼을 수 있습니다',
      '이름 없는 폰 2.1 2026-05-03T10:00:00+09:00 1건 마지막 시각을 읽을 수 없습니다',
    ]);
    assert.equal(await color(screen.getByText('1일째 조용합니다')), ORANGE);
    assert.equal(await color(screen.getByText('2일째 조용합니다')), ORANGE);
    assert.equal(await color(screen.getByText(/^3일째 조용합니다 — /)), RED);
    assert.equal(await color(screen.getByText('마지막 시각을 읽을 수 없습니다')), RED);
    assert.equal(await screen.getByText('1일째 조용합니다').evaluate((el) => getComputedStyle(el).fontWeight), '700');
    // A minute later the phone last seen 23 h 59 min ago has been quiet a day.
    await m.page.clock.runFor(60_000);
    await deviceRow(screen, '상담 1').getByText('1일째 조용합니다').waitFor();
    await m.page.close();
  });

  test('recovery: 3 / 7명 (42%), the median, ten waiting callers with their ages and the rest counted', async () => {
    const { m, screen } = await openPhones(session);
    await screen.getByText('3 / 7명 (42%)').waitFor();
    await screen.getByText('놓친 손님을 24시간 안에 다시 이었습니다 · 가운데값 95분').waitFor();
    const waiting = screen.getByRole('list', { name: '아직 못 이은 손님' }).getByRole('listitem');
    assert.equal(await waiting.count(), 10);
    assert.deepEqual((await waiting.allInnerTexts()).slice(0, 3).map((t) => t.replace(/\s+/g, ' ')),
      ['방금 010-5555-0000', '5시간 전 010-5555-0001', '2일 전 010-5555-0002']);
    assert.equal(await color(waiting.nth(0).getByText('방금')), ORANGE);
    assert.equal(await color(waiting.nth(1).getByText('5시간 전')), ORANGE);
    assert.equal(await color(waiting.nth(2).getByText('2일 전')), RED);
    await screen.getByText('외 2명').waitFor();
    const recent = screen.getByRole('list', { name: '최근 통화' }).getByRole('listitem');
    assert.deepEqual((await recent.allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim()), [
      '05-04 09:30 010-9876-5432 못 받음', '2026-05-04T09:00 031-234-5678 건 시도', '05-03 18:00 114 voicemail',
    ]);
    await waiting.nth(2).getByRole('button', { name: '010-5555-0002' }).click();
    await handedToBrowse(m.page, '01055550002');
    assert.equal(await currentTab(m.page), '통화 조회');
    await m.page.close();
  });

  const statTable = [
    [{ ...STATS, median_minutes: null, pending: STATS.pending.slice(0, 1) },
      ['3 / 7명 (42%)', '놓친 손님을 24시간 안에 다시 이었습니다', '아직 못 이은 손님', '방금', '010-5555-0000']],
    [{ ...STATS, pending: [] }, ['3 / 7명 (42%)', '놓친 손님을 24시간 안에 다시 이었습니다 · 가운데값 95분', '놓친 손님을 다 이었습니다']],
    [{ ...STATS, missed_people: 0, recovered_people: 0, median_minutes: null, pending: [] }, ['놓친 손님이 없습니다']],
    [{ error: 'database is locked' }, ['아직 셀 수 없습니다']],
  ];
  test('recovery texts for a null median, nobody waiting, nobody missed and a failed read', async () => {
    const { m, screen } = await openPhones(session);
    await screen.getByText('3 / 7명 (42%)').waitFor();
    for (const [stats, want] of statTable) {
      m.reply('phone_recovery_stats', stats);
      await m.page.clock.runFor(30_000);
      const heading = screen.getByRole('heading', { name: '되찾은 전화 (지난 30일)' });
      await eventually(() => heading.evaluate((h) => {
        const out = [];
        for (let el = h.nextElementSibling; el && el.textContent !== '최근 통화'; el = el.nextElementSibling) out.push(el.innerText);
        return out.join('\n').split('\n').map((t) => t.trim()).filter(Boolean);
      }), want);
    }
    await m.page.close();
  });

  test('more than ten waiting: the ten listed and the rest counted from the totals', async () => {
    // The back end sends at most ten waiting callers.
    const { m, screen } = await openPhones(session, {
      phone_recovery_stats: { ...STATS, missed_people: 14, recovered_people: 2, pending: STATS.pending.slice(0, 10) },
    });
    await screen.getByText('2 / 14명 (14%)').waitFor();
    assert.equal(await screen.getByRole('list', { name: '아직 못 이은 손님' }).getByRole('listitem').count(), 10);
    await screen.getByText('외 2명').waitFor();
    await m.page.close();
  });

  test('each read fails on its own and shows only its own text', async () => {
    const { m, screen } = await openPhones(session, {
      lan_ip: null, phone_devices: { error: 'x1' }, phone_events_recent: { error: 'x2' },
    });
    await screen.getByText('주소를 못 찾았습니다 — 명령 프롬프트에서 ipconfig 로 192.168 로 시작하는 주소를 확인하세요').waitFor();
    await screen.getByText('폰 목록을 불러오지 못했습니다 — 잠시 뒤 다시 보입니다').waitFor();
    await screen.getByText('최근 통화를 불러오지 못했습니다 — 잠시 뒤 다시 보입니다').waitFor();
    await screen.getByText('3 / 7명 (42%)').waitFor();
    assert.equal(await screen.getByText(/x1|x2/).count(), 0);
    m.reply('phone_devices', []);
    m.reply('phone_events_recent', []);
    await m.page.clock.runFor(30_000);
    await screen.getByText('아직 연결된 폰이 없습니다').waitFor();
    await screen.getByText('아직 들어온 통화가 없습니다').waitFor();
    await m.page.close();
  });

  test('placeholders until each read answers; they never come back', async () => {
    const port = deferred();
    const { m, screen } = await openPhones(session, { missed_server_port: port.reply });
    const skel = screen.locator('.pd-skel');
    await skel.first().waitFor();
    assert.equal(await skel.count(), 1);
    assert.equal(await skel.first().evaluate((el) => el.getBoundingClientRect().height), 72);
    port.settle(8777);
    await screen.getByText('192.168.0.23:8777').waitFor();
    await screen.getByText('3 / 7명 (42%)').waitFor();
    m.reply('phone_devices', () => undefined); // never answers
    await m.page.clock.runFor(30_000);
    await m.page.waitForTimeout(100);
    assert.equal(await skel.count(), 0);
    await deviceRow(screen, '상담 1').waitFor();
    await m.page.close();
  });

  test('a pending-code answer asked for before an issue or a clear does not undo it', async () => {
    const first = deferred();
    const { m, screen } = await openPhones(session, { pending_pair_code: first.reply });
    await m.waitForCommand('pending_pair_code');
    await screen.getByRole('button', { name: '폰 연결하기' }).click();
    await screen.getByText('042917').waitFor();
    first.settle(null);
    await m.page.waitForTimeout(200);
    assert.equal(await screen.getByText('042917').count(), 1);
    const second = deferred();
    m.reply('pending_pair_code', second.reply);
    await m.page.clock.runFor(30_000);
    await m.waitForCommand('pending_pair_code', { count: 2 });
    await screen.getByRole('button', { name: '코드 지우기' }).click();
    second.settle('042917');
    await m.page.waitForTimeout(200);
    assert.equal(await screen.getByText('042917').count(), 0);
    await m.page.close();
  });

  test('the pairing code shows for 300 s, goes at once on 코드 지우기, and follows the server on refresh', async () => {
    // A failed read of the pending code leaves the shown one alone.
    const { m, screen } = await openPhones(session, { pending_pair_code: { error: 'x' } });
    await freeze(m);
    await screen.getByRole('button', { name: '폰 연결하기' }).click();
    await screen.getByText('042917').waitFor();
    await screen.getByText('5분 안에 폰의 「연결 코드」 칸에 넣으세요').waitFor();
    const code = screen.getByText('042917');
    assert.equal(await code.evaluate((el) => getComputedStyle(el).fontSize), '28px');
    await m.page.clock.runFor(299_000);
    assert.equal(await code.count(), 1);
    await m.page.clock.runFor(1_000);
    await code.waitFor({ state: 'detached' });
    await screen.getByRole('button', { name: '폰 연결하기' }).waitFor();

    m.reply('issue_pair_code', '773310');
    await screen.getByRole('button', { name: '폰 연결하기' }).click();
    await screen.getByRole('button', { name: '코드 지우기' }).click();
    assert.equal(await screen.getByText('773310').count(), 0);
    await m.waitForCommand('clear_pair_code');

    // A code issued elsewhere shows; one the server used up goes.
    m.reply('pending_pair_code', '555123');
    await m.page.clock.runFor(30_000);
    await screen.getByText('555123').waitFor();
    m.reply('pending_pair_code', null);
    await m.page.clock.runFor(30_000);
    await screen.getByText('555123').waitFor({ state: 'detached' });

    // A failed issue shows nothing.
    m.reply('issue_pair_code', { error: 'nope' });
    await screen.getByRole('button', { name: '폰 연결하기' }).click();
    await m.waitForCommand('issue_pair_code', { count: 3 });
    await screen.getByRole('button', { name: '폰 연결하기', disabled: false }).waitFor();
    assert.equal(await screen.getByText('nope').count(), 0);
    await m.page.close();
  });
});

// ---------------------------------------------------------------- real back end

describe('against the real back end', () => {
  test('start the receiver in the settings, pair a phone, report a missed call, see both screens', async () => {
    seedInstalled(session.q);
    const page = await session.browser.context.newPage();
    await page.setViewportSize(SIZES.main);
    await page.clock.install({ time: new Date() });
    await page.goto(session.q.origin + '/');
    await page.locator('[data-connected="1"]').waitFor({ state: 'attached', timeout: 10000 });
    const port = await freePort();
    try {
      await nav(page).getByRole('button', { name: '설정' }).click();
      const sec = page.getByRole('region', { name: '놓친 전화 받기' });
      await portField(sec).fill(String(port));
      await startButton(sec).click();
      await sec.getByRole('button', { name: '받기 멈춤' }).waitFor();
      const address = await addressBox(sec).textContent();
      const pass = /\/missed\?k=(.+)$/.exec(address)[1];
      assert.match(pass, PASSPHRASE);
      assert.equal(address, `http://<이 컴퓨터의 주소>:${port}/missed?k=${pass}`);

      const phones = await openTab(page, '직원 폰');
      await phones.getByText('아직 연결된 폰이 없습니다').waitFor();
      await phones.getByRole('button', { name: '폰 연결하기' }).click();
      const code = await phones.getByText(/^\d{6}$/).textContent();

      assert.equal((await phoneRequest(port, 'POST', '/pair', JSON.stringify({ code: '000000x', device_id: 'e2e-phone' }))).status, 403);
      const paired = await phoneRequest(port, 'POST', '/pair',
        JSON.stringify({ code, device_id: 'e2e-phone-0001', label: '상담폰 1', app_ver: '3.2' }));
      assert.equal(paired.status, 200, paired.text);
      assert.equal(JSON.parse(paired.text).token, pass);
      assert.equal((await phoneRequest(port, 'POST', '/missed?k=wrong-passphrase', 'caller=01011112222')).status, 403);
      const missed = await phoneRequest(port, 'POST', `/missed?k=${pass}`,
        'caller=010-2345-6789&time=2026-12-14+09%3A05%3A00&msg=%EB%B6%80%EC%9E%AC%EC%A4%91',
        { 'Content-Type': 'application/x-www-form-urlencoded' });
      assert.equal(missed.status, 200, missed.text);

      // The next refresh shows the phone and drops the used-up code.
      await page.clock.runFor(30_000);
      await deviceRow(phones, '상담폰 1').waitFor();
      assert.match(await deviceRow(phones, '상담폰 1').innerText(), /3\.2/);
      await phones.getByRole('button', { name: '폰 연결하기' }).waitFor();
      await phones.getByText(new RegExp(`:${port}$|^주소를 못 찾았습니다`)).first().waitFor();

      const list = await openTab(page, '놓친 전화');
      const entry = list.getByRole('listitem').filter({ hasText: '010-2345-6789' });
      await entry.waitFor();
      assert.match(await entry.innerText(), /12-14 09:05/);
      await entry.getByRole('button', { name: '연락함' }).click();
      await list.getByText('0건').waitFor();
      await list.getByRole('checkbox', { name: '처리한 것도 보기' }).check();
      await list.getByRole('listitem').filter({ hasText: '010-2345-6789' }).getByRole('button', { name: '되돌리기' }).waitFor();
    } finally {
      const sock = openPage(session.q);
      await sock.opened;
      await sock.call('stop_missed_server');
      sock.close();
      await page.close();
    }
  });
});
