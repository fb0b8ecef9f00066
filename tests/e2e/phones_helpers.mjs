// Shared by the missed-calls, staff-phones and receiver tests: the frame's
// navigation, scripted data, and small waiting and reading helpers.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import jsQR from 'jsqr';
import { startQedrin } from './harness.mjs';
import { openMockedPage, sessionContext } from './page_harness.mjs';

// The running program and a browser holding its session, for one test file.
export function withSession() {
  const session = { q: null, browser: null };
  before(async () => {
    session.q = await startQedrin();
    session.browser = await sessionContext(session.q);
  });
  after(async () => {
    await session.browser?.close();
    await session.q?.stop();
  });
  return session;
}

export const T0 = new Date('2026-05-04T10:00:00+09:00');
export const SHOTS = new URL('./screenshots/', import.meta.url).pathname;
export const RED = 'rgb(192, 57, 43)';
export const ORANGE = 'rgb(224, 97, 47)';
export const PASSPHRASE = /^[a-km-np-z2-9]{24}$/;

export const nav = (page) => page.getByRole('navigation', { name: '메뉴' });
export async function openTab(page, label) {
  await nav(page).getByRole('button', { name: label }).click();
  await page.getByRole('region', { name: label }).waitFor();
  return page.getByRole('region', { name: label });
}
export const currentTab = (page) => nav(page).locator('[aria-current="page"]').textContent();
export const settings = (values) => (args) => (args.key in values ? values[args.key] : null);
export const color = (loc) => loc.evaluate((el) => getComputedStyle(el).color);

// The browse screen got the number as its query (shown as text or in its field).
export const handedToBrowse = (page, number) =>
  page.getByText(`검색어: ${number}`).or(page.locator(`input[value="${number}"]`)).first().waitFor();

// Retries until the read gives the wanted value, for what the page draws a moment after a reply.
export async function eventually(read, want, ms = 5000) {
  const until = Date.now() + ms;
  for (;;) {
    const got = await read();
    try {
      assert.deepEqual(got, want);
      return;
    } catch (e) {
      if (Date.now() > until) throw e;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A reply the test settles later: `reply` goes into the table, `settle(v)`.
export function deferred() {
  let settle;
  const p = new Promise((r) => { settle = r; });
  return { reply: () => p, settle: (v) => settle(v) };
}

// Missed calls, newest first as the store gives them.
export const MISSED = [
  { id: 3, phone: '01012345678', at: '2024-03-05 14:07:33', note: null, handled_at: null, contact_name: '김민수' },
  { id: 2, phone: '0212345678', at: '어제 오후 3시', note: '부재중', handled_at: null, contact_name: null },
  { id: 1, phone: '1588-1234', at: '2024-03-04 09:00:00', note: null, handled_at: '2024-03-04 10:00:00', contact_name: null },
];
export const missedReply = (rows = MISSED) => (args) => rows.filter((m) => !args.onlyOpen || m.handled_at === null);

export const rows = (screen) => screen.getByRole('listitem').evaluateAll((lis) => lis.map((li) => ({
  parts: [...li.querySelectorAll('span, button:not(:first-child)')].map((e) => e.textContent),
  done: li.classList.contains('done'),
})));
export const row = (screen, text) => screen.getByRole('listitem').filter({ hasText: text });

// Staff phones, last seen 23 h 59 min, 24 h, 71 h and 72 h before T0, and unreadably.
export const DEVICES = [
  { device_id: 'dev-a-0001', label: '상담 1', app_ver: '2.1', paired_at: '2026-04-01 09:00:00', last_seen: '2026-05-03 10:01:00', events_total: 12 },
  { device_id: 'dev-b-0002-long', label: '', app_ver: '', paired_at: '2026-04-01 09:00:00', last_seen: '2026-05-03 10:00:00', events_total: 0 },
  { device_id: 'dev-c', label: '매장폰', app_ver: '2.0', paired_at: '2026-04-01 09:00:00', last_seen: '2026-05-01 11:00:00', events_total: 3 },
  { device_id: 'dev-d', label: '창고', app_ver: '1.9', paired_at: '2026-04-01 09:00:00', last_seen: '2026-05-01 10:00:00', events_total: 40 },
  { device_id: '', label: '  ', app_ver: '2.1', paired_at: '2026-04-01 09:00:00', last_seen: '2026-05-03T10:00:00+09:00', events_total: 1 },
];
export const PENDING = [0, 5, 49, 1, 2, 3, 4, 6, 7, 8, 9, 10].map((hours, i) => ({ key: `010555500${String(i).padStart(2, '0')}`, missed_at: 0, hours }));
export const STATS = { days: 30, missed_people: 7, recovered_people: 3, median_minutes: 95, pending: PENDING };
export const EVENTS = [
  { id: 3, event_id: 'e3', device_id: 'dev-a-0001', phone: '01098765432', at: '2026-05-04 09:30:12', dir: 'in', kind: 'missed', dur_sec: 0, received_at: '' },
  { id: 2, event_id: 'e2', device_id: 'dev-a-0001', phone: '0312345678', at: '2026-05-04T09:00', dir: 'out', kind: 'dialed', dur_sec: 0, received_at: '' },
  { id: 1, event_id: 'e1', device_id: 'dev-a-0001', phone: '114', at: '2026-05-03 18:00:00', dir: 'in', kind: 'voicemail', dur_sec: 5, received_at: '' },
];
export const PHONE_REPLIES = {
  missed_server_port: 8777, lan_ip: '192.168.0.23', phone_devices: DEVICES, phone_events_recent: EVENTS,
  phone_recovery_stats: STATS, pending_pair_code: null, issue_pair_code: '042917', clear_pair_code: null,
};


export const READS = ['missed_server_port', 'lan_ip', 'phone_devices', 'phone_events_recent', 'phone_recovery_stats', 'pending_pair_code'];
export const reads = (m) => m.log.filter((e) => READS.includes(e.cmd));
export const deviceRow = (screen, name) => screen.getByRole('list', { name: '연결된 폰' }).getByRole('listitem').filter({ hasText: name });

export const RECEIVER_REPLIES = {
  missed_server_port: null, lan_ip: '192.168.0.23', get_setting: null,
  start_missed_server: (args) => args.port, stop_missed_server: null,
};


export const startButton = (sec) => sec.getByRole('button', { name: '받기 시작' });
export const portField = (sec) => sec.getByLabel('받을 문 번호');
export const addressBox = (sec) => sec.locator('code');
export const qrCanvas = (sec) => sec.getByRole('img', { name: '연결 QR 코드' });
export const ordered = (m, names) => m.log.filter((e) => names.includes(e.cmd));

// Reads the QR code off the canvas, on a white border as the screen gives it.
export async function readQr(canvas) {
  const { w, h, px } = await canvas.evaluate((c) => {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    return { w: c.width, h: c.height, px: Array.from(d.data) };
  });
  const pad = 16;
  const W = w + 2 * pad;
  const H = h + 2 * pad;
  const img = new Uint8ClampedArray(W * H * 4).fill(255);
  for (let y = 0; y < h; y++) img.set(px.slice(y * w * 4, (y + 1) * w * 4), ((y + pad) * W + pad) * 4);
  const code = jsQR(img, W, H);
  return code && { text: code.data, version: code.version, size: [w, h] };
}

// Each opener takes the session of the test file.
export async function openMissed(session, replies = {}, opts = {}) {
  const m = await openMockedPage(session.q, session.browser.context, {
    clock: T0, ...opts,
    replies: { missed_calls: missedReply(), set_missed_handled: null, delete_missed: null, ...replies },
  });
  const screen = await openTab(m.page, '놓친 전화');
  return { m, screen };
}

export async function openPhones(session, replies = {}, opts = {}) {
  const m = await openMockedPage(session.q, session.browser.context, { clock: T0, ...opts, replies: { ...PHONE_REPLIES, ...replies } });
  const screen = await openTab(m.page, '직원 폰');
  return { m, screen };
}

export async function openReceiver(session, replies = {}, opts = {}) {
  const m = await openMockedPage(session.q, session.browser.context, { clock: T0, ...opts, replies: { ...RECEIVER_REPLIES, ...replies } });
  const consoleLines = [];
  m.page.on('console', (msg) => consoleLines.push(msg.text()));
  m.page.on('pageerror', (e) => consoleLines.push(String(e)));
  await nav(m.page).getByRole('button', { name: '설정' }).click();
  const sec = m.page.getByRole('region', { name: '놓친 전화 받기' });
  await sec.waitFor();
  await m.waitForCommand('lan_ip');
  await sec.scrollIntoViewIfNeeded();
  return { m, sec, consoleLines };
}

// Stops the page's clock a little ahead, so only runFor moves it.
export const freeze = (m) => m.page.clock.pauseAt(new Date(T0.getTime() + 120_000));


// Walks `count` Tab presses from a point inside the region: what took the
// focus each time, and whether it shows a focus ring.
export async function tabWalk(page, start, count) {
  await start.click();
  const seen = [];
  for (let i = 0; i < count; i++) {
    await page.keyboard.press('Tab');
    seen.push(await page.evaluate(() => {
      const el = document.activeElement;
      const cs = getComputedStyle(el);
      const name = el.getAttribute('aria-label') || el.closest('label')?.textContent.trim() || el.textContent.trim();
      return { name, ring: cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0 };
    }));
  }
  return seen;
}
