// The receiver section of the settings in a real browser with scripted replies:
// passphrase, strict port, QR code, copy, restart; and screenshots of the three.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { openMockedPage, SIZES } from './page_harness.mjs';
import {
  addressBox, deviceRow, freeze, missedReply, nav, openReceiver, openTab, ordered, PASSPHRASE, PHONE_REPLIES,
  portField, qrCanvas, readQr, row, settings, SHOTS, startButton, T0, tabWalk, withSession,
} from './phones_helpers.mjs';

const session = withSession();

describe('receiver section', () => {
  test('its controls are reached by Tab with a focus ring, stopped and running', async () => {
    const { m, sec } = await openReceiver(session, { get_setting: settings({ missed_token: 'abcdefgh23456789' }) });
    const heading = sec.getByRole('heading', { name: '놓친 전화 받기' });
    const stopped = await tabWalk(m.page, heading, 3);
    assert.deepEqual(stopped, ['받을 문 번호', '받기 시작', '열쇠말 새로 만들기'].map((name) => ({ name, ring: true })));
    await startButton(sec).click();
    await addressBox(sec).waitFor();
    const running = await tabWalk(m.page, heading, 3);
    assert.deepEqual(running, ['받기 멈춤', '열쇠말 새로 만들기', '복사'].map((name) => ({ name, ring: true })));
    await m.page.close();
  });

  test('the first start makes a 24-character passphrase, stores it before starting, and the QR decodes to the link', async () => {
    const { m, sec, consoleLines } = await openReceiver(session);
    assert.deepEqual(m.log.filter((e) => ['missed_server_port', 'get_setting'].includes(e.cmd) &&
      (e.cmd !== 'get_setting' || e.args.key.startsWith('missed_'))).map((e) => e.args.key ?? e.cmd),
    ['missed_server_port', 'missed_token', 'missed_port']);
    assert.equal(await portField(sec).inputValue(), '8777');
    assert.equal(await qrCanvas(sec).count(), 0);
    assert.equal(await addressBox(sec).count(), 0);
    await startButton(sec).click();
    await sec.getByRole('button', { name: '받기 멈춤' }).waitFor();
    const writes = ordered(m, ['set_setting', 'start_missed_server']);
    assert.equal(writes.length, 2);
    assert.equal(writes[0].cmd, 'set_setting');
    assert.equal(writes[0].args.key, 'missed_token');
    const pass = writes[0].args.value;
    assert.match(pass, PASSPHRASE);
    assert.deepEqual(writes[1], { cmd: 'start_missed_server', args: { port: 8777, token: pass } });

    const link = `riveza://192.168.0.23:8777/?k=${pass}`;
    await sec.getByText('폰에서 이 그림을 비추세요').waitFor();
    await sec.getByText(link, { exact: true }).waitFor();
    const qr = await readQr(qrCanvas(sec));
    assert.deepEqual(qr, { text: link, version: 4, size: [220, 220] });
    assert.equal(await addressBox(sec).textContent(), `http://<이 컴퓨터의 주소>:8777/missed?k=${pass}`);
    assert.equal(await portField(sec).isDisabled(), true);
    assert.equal(await portField(sec).evaluate((el) => getComputedStyle(el).opacity), '0.6');
    await sec.getByText('콜백앱 설정 > 전달 > http 에 이 주소를 넣으세요').waitFor();
    await sec.getByText('같은 와이파이에 있을 때만 들어옵니다.', { exact: false }).waitFor();
    await sec.getByText('이 컴퓨터의 주소는 명령 프롬프트에서 ipconfig 로 확인합니다. 192.168 로 시작하는 IPv4 주소입니다.').waitFor();

    // Stopping hides the address and the code; the stored passphrase is used again.
    await sec.getByRole('button', { name: '받기 멈춤' }).click();
    await startButton(sec).waitFor();
    assert.equal(await qrCanvas(sec).count(), 0);
    assert.equal(await addressBox(sec).count(), 0);
    await startButton(sec).click();
    await sec.getByRole('button', { name: '받기 멈춤' }).waitFor();
    assert.deepEqual(ordered(m, ['set_setting', 'start_missed_server', 'stop_missed_server']).slice(2).map((e) => e.cmd),
      ['stop_missed_server', 'start_missed_server']);
    assert.equal(m.commands('start_missed_server')[1].args.token, pass);
    assert.deepEqual(consoleLines.filter((l) => l.includes(pass)), []);
    await m.page.close();
  });

  const badPorts = ['', '65536', '99999', '1e3', '12.5', '-1'];
  test(`the port is read strictly: ${badPorts.map((p) => JSON.stringify(p)).join(', ')} start nothing`, async () => {
    const { m, sec } = await openReceiver(session, { get_setting: settings({ missed_token: 'storedpassphrase23' }) });
    for (const text of badPorts) {
      await portField(sec).fill(text);
      await startButton(sec).click();
      await sec.getByRole('alert').filter({ hasText: '서버를 시작하지 못했습니다.' }).waitFor();
    }
    await m.page.waitForTimeout(100);
    assert.equal(m.commands('start_missed_server').length, 0);
    // Each change was stored while stopped, as typed.
    assert.deepEqual(m.commands('set_setting').map((e) => `${e.args.key}=${e.args.value}`),
      badPorts.map((p) => `missed_port=${p}`));
    await portField(sec).fill('40123');
    await startButton(sec).click();
    await sec.getByRole('button', { name: '받기 멈춤' }).waitFor();
    assert.equal(await sec.getByRole('alert').count(), 0);
    assert.deepEqual(m.commands('start_missed_server').map((e) => e.args), [{ port: 40123, token: 'storedpassphrase23' }]);
    await m.page.close();
  });

  test('port 0 starts on a port the system picks: link and address carry it, a new passphrase keeps it', async () => {
    const picked = 40999;
    const { m, sec } = await openReceiver(session, {
      get_setting: settings({ missed_token: 'storedpassphrase23' }),
      start_missed_server: (args) => (args.port === 0 ? picked : args.port),
    });
    await portField(sec).fill('0');
    await startButton(sec).click();
    await sec.getByRole('button', { name: '받기 멈춤' }).waitFor();
    assert.equal(await sec.getByRole('alert').count(), 0);
    assert.deepEqual(m.commands('start_missed_server').map((e) => e.args), [{ port: 0, token: 'storedpassphrase23' }]);
    await sec.getByText(`riveza://192.168.0.23:${picked}/?k=storedpassphrase23`, { exact: true }).waitFor();
    assert.equal(await addressBox(sec).textContent(), `http://<이 컴퓨터의 주소>:${picked}/missed?k=storedpassphrase23`);
    await sec.getByRole('button', { name: '열쇠말 새로 만들기' }).click();
    for (let i = 0; i < 50 && m.commands('start_missed_server').length < 2; i++) await m.page.waitForTimeout(100);
    assert.equal(m.commands('start_missed_server')[1].args.port, picked);
    await m.page.close();
  });

  test("a refused start shows the fixed note, never the back end's text", async () => {
    const refusal = '열쇠말이 너무 짧습니다(8자 이상). 설정에서 새로 만드세요.';
    const { m, sec } = await openReceiver(session, {
      get_setting: settings({ missed_token: 'short', missed_port: '' }), start_missed_server: { error: refusal },
    });
    // A stored empty port stays empty.
    assert.equal(await portField(sec).inputValue(), '');
    await portField(sec).fill('8777');
    await startButton(sec).click();
    await sec.getByRole('alert').filter({ hasText: '서버를 시작하지 못했습니다.' }).waitFor();
    assert.equal(await m.page.getByText(refusal).count(), 0);
    assert.deepEqual(m.commands('start_missed_server').map((e) => e.args), [{ port: 8777, token: 'short' }]);
    await m.page.close();
  });

  test('a new passphrase while running restarts the receiver on the same port; while stopped it is only stored', async () => {
    const { m, sec } = await openReceiver(session, {
      missed_server_port: 8777, get_setting: settings({ missed_token: 'oldpassphrase2345678abcd', missed_port: '8777' }),
    });
    await qrCanvas(sec).waitFor();
    assert.equal((await readQr(qrCanvas(sec))).text, 'riveza://192.168.0.23:8777/?k=oldpassphrase2345678abcd');
    await sec.getByRole('button', { name: '열쇠말 새로 만들기' }).click();
    await m.waitForCommand('start_missed_server');
    const seq = ordered(m, ['set_setting', 'stop_missed_server', 'start_missed_server']);
    assert.deepEqual(seq.map((e) => e.cmd), ['set_setting', 'stop_missed_server', 'start_missed_server']);
    const pass = seq[0].args.value;
    assert.match(pass, PASSPHRASE);
    assert.notEqual(pass, 'oldpassphrase2345678abcd');
    assert.deepEqual(seq[2].args, { port: 8777, token: pass });
    await sec.getByText(`riveza://192.168.0.23:8777/?k=${pass}`).waitFor();
    assert.equal((await readQr(qrCanvas(sec))).text, `riveza://192.168.0.23:8777/?k=${pass}`);
    assert.equal(await addressBox(sec).textContent(), `http://<이 컴퓨터의 주소>:8777/missed?k=${pass}`);

    // A failed restart says so, and the section shows the receiver closed.
    m.reply('start_missed_server', { error: '8777번 문을 열지 못했습니다: Address already in use' });
    await sec.getByRole('button', { name: '열쇠말 새로 만들기' }).click();
    await sec.getByRole('alert').filter({ hasText: '열쇠말을 바꾼 뒤 서버를 다시 시작하지 못했습니다.' }).waitFor();
    await startButton(sec).waitFor();

    const before = m.log.length;
    await sec.getByRole('button', { name: '열쇠말 새로 만들기' }).click();
    await m.waitForCommand('set_setting', { count: 3 });
    await m.page.waitForTimeout(100);
    assert.deepEqual(m.log.slice(before).map((e) => e.cmd), ['set_setting']);
    await m.page.close();
  });

  test('copy puts the forwarding address on the clipboard and says so for 2 s; a refusal gives the note', async () => {
    const { m, sec } = await openReceiver(session, {
      missed_server_port: 8777, get_setting: settings({ missed_token: 'abcdefgh23456789', missed_port: '8777' }),
    });
    await addressBox(sec).waitFor();
    await freeze(m);
    await m.page.evaluate(() => {
      window.__copied = [];
      Object.defineProperty(navigator, 'clipboard', {
        configurable: true, value: { writeText: async (t) => { window.__copied.push(t); } },
      });
    });
    await sec.getByRole('button', { name: '복사' }).click();
    await sec.getByRole('button', { name: '복사했습니다' }).waitFor();
    assert.deepEqual(await m.page.evaluate(() => window.__copied), ['http://<이 컴퓨터의 주소>:8777/missed?k=abcdefgh23456789']);
    await m.page.clock.runFor(1_900);
    assert.equal(await sec.getByRole('button', { name: '복사했습니다' }).count(), 1);
    await m.page.clock.runFor(100);
    await sec.getByRole('button', { name: '복사', exact: true }).waitFor();
    await m.page.evaluate(() => {
      Object.defineProperty(navigator, 'clipboard', {
        configurable: true, value: { writeText: async () => { throw new DOMException('denied', 'NotAllowedError'); } },
      });
    });
    await sec.getByRole('button', { name: '복사' }).click();
    await sec.getByRole('alert').filter({ hasText: '복사하지 못했습니다. 주소를 직접 선택해 복사해 주세요.' }).waitFor();
    await m.page.close();
  });

  test('running without a LAN address shows the address block but no QR code; a failed read gives its note', async () => {
    const { m, sec } = await openReceiver(session, {
      lan_ip: null, missed_server_port: 8777, get_setting: settings({ missed_token: 'abcdefgh23456789' }),
    });
    await addressBox(sec).waitFor();
    assert.equal(await qrCanvas(sec).count(), 0);
    assert.equal(await sec.getByText('폰에서 이 그림을 비추세요').count(), 0);
    await m.page.close();

    const failed = await openReceiver(session, { missed_server_port: { error: 'x' } });
    await failed.sec.getByRole('alert').filter({ hasText: '설정을 불러오지 못했습니다.' }).waitFor();
    await failed.m.page.close();
  });
});

// ---------------------------------------------------------------- screenshots

describe('screenshots', () => {
  for (const [name, size] of Object.entries(SIZES)) {
    test(`the three at ${size.width}x${size.height}`, async () => {
      mkdirSync(SHOTS, { recursive: true });
      const m = await openMockedPage(session.q, session.browser.context, {
        clock: T0, viewport: size,
        replies: {
          ...PHONE_REPLIES, missed_calls: missedReply(), pending_pair_code: '042917',
          get_setting: settings({ missed_token: 'k7mnpq2345abcdefghijkmnp', missed_port: '8777' }),
          start_missed_server: (args) => args.port, stop_missed_server: null,
        },
      });
      const missed = await openTab(m.page, '놓친 전화');
      await missed.getByRole('checkbox', { name: '처리한 것도 보기' }).check();
      await missed.getByText('3건').waitFor();
      await row(missed, '김민수').locator('button').last().click();
      await m.page.screenshot({ path: path.join(SHOTS, `phones-missed-${name}.png`) });
      const phones = await openTab(m.page, '직원 폰');
      await phones.getByText('042917').waitFor();
      await deviceRow(phones, '상담 1').waitFor();
      await m.page.screenshot({ path: path.join(SHOTS, `phones-staff-${name}.png`) });
      await phones.getByRole('list', { name: '최근 통화' }).scrollIntoViewIfNeeded();
      await m.page.screenshot({ path: path.join(SHOTS, `phones-staff-end-${name}.png`) });
      await nav(m.page).getByRole('button', { name: '설정' }).click();
      const sec = m.page.getByRole('region', { name: '놓친 전화 받기' });
      await qrCanvas(sec).waitFor();
      await sec.evaluate((el) => el.scrollIntoView({ block: 'start' }));
      await m.page.screenshot({ path: path.join(SHOTS, `phones-receiver-${name}.png`) });
      await sec.evaluate((el) => el.scrollIntoView({ block: 'end' }));
      await m.page.screenshot({ path: path.join(SHOTS, `phones-receiver-end-${name}.png`) });
      await m.page.close();
    });
  }
});
