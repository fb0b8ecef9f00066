// The browse screen against the real back end on an archive of 520 calls:
// quick and advanced searches, stepping, the consultation popup; and with
// the back end making native windows.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  archiveCalls, archiveName, archivePhone, count, detail, rowsText, screen, stepState, table, topSearch,
} from './browse_common.mjs';
import { BIN, startNativeQedrin } from './harness.mjs';
import { fileCalls, openRealPage, seedInstalled, sessionContext, withQedrin } from './page_harness.mjs';
import { nativeUnavailable, startDisplay } from './xvfb.mjs';

let q;
let browser;
withQedrin((started) => ({ q, browser } = started));

const countIs = (page, n) => page.waitForFunction((t) => document.querySelector('.browse-count')?.textContent === t, `${n}건`, { timeout: 10000 });

describe('against the real back end, 520 calls', () => {
  const N = 520;
  const archive = archiveCalls(N);
  const sql = (s) => execFileSync('sqlite3', [path.join(q.runtimeDir, 'archive.db'), s]).toString().trim();
  before(async () => {
    seedInstalled(q);
    await fileCalls(q, archive);
  });

  test('an empty search shows the newest 500; a quick search by number and by word', async () => {
    const page = await openRealPage(q, browser.context);
    await topSearch(page, '');
    await countIs(page, 500);
    const first = (await rowsText(page))[0];
    assert.deepEqual(first.slice(2, 5), [`${archiveName(0)} ${archivePhone(0)}`, '환불 문의 0', '2026-05-31 (일) 18:00:00']);
    // A list this long draws the rows near its view: scrolled to its end it
    // shows the 500th newest call last, and the list is as long as 500 rows.
    const drawn = () => table(page).locator('tbody tr:not(.bt-gap)').evaluateAll((trs) => trs.map((tr) => tr.textContent));
    assert.ok((await drawn()).length < 500);
    // Tab held down walks row by row past those drawn at first.
    await table(page).locator('tbody tr').first().focus();
    for (let i = 0; i < 60; i++) await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-rowindex')), '62');
    const oldest = sql('SELECT phone FROM calls ORDER BY called_at DESC, id DESC LIMIT 1 OFFSET 499');
    await page.locator('.browse-list').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await page.waitForFunction((p) => [...document.querySelectorAll('table tbody tr:not(.bt-gap)')].at(-1)?.textContent.includes(p), oldest);
    // From one row to the next, past the first drawn: a row's own box loses
    // half a border where it meets a gap.
    const rowHeight = await table(page).locator('tbody tr:not(.bt-gap)').evaluateAll((trs) => (trs.at(-1).getBoundingClientRect().top - trs[1].getBoundingClientRect().top) / (trs.length - 2));
    const bodyHeight = await table(page).locator('tbody').evaluate((b) => b.getBoundingClientRect().height);
    assert.ok(Math.abs(bodyHeight - 500 * rowHeight) < rowHeight, `${bodyHeight} px for 500 rows of ${rowHeight} px`);

    await topSearch(page, '010 1000-0003');
    await countIs(page, 26);
    assert.ok((await rowsText(page)).every((r) => r[2] === `${archiveName(3)} ${archivePhone(3)}`));

    await topSearch(page, '고장');
    const want = Number(sql("SELECT count(*) FROM calls WHERE transcript LIKE '%고장%'"));
    await countIs(page, want);
    assert.equal(want, N / 5);
    assert.equal(await screen(page).getByLabel('대화내용').inputValue(), '고장');
    await page.close();
  });

  test('an advanced search by name, period and category, then stepping through its results', async () => {
    const page = await openRealPage(q, browser.context);
    await topSearch(page, '');
    await table(page).locator('tbody tr').first().waitFor({ timeout: 15000 });
    const s = screen(page);
    await s.getByLabel('이름').fill('이서연');
    await s.getByLabel('기간 (부터)').fill('2026-04-01');
    await s.getByLabel('기간 (까지)').fill('2026-05-15');
    await s.getByRole('button', { name: '검색' }).click();
    const want = sql("SELECT id FROM calls WHERE contact_name LIKE '%이서연%' AND substr(called_at,1,10) BETWEEN '2026-04-01' AND '2026-05-15' ORDER BY called_at DESC, id DESC").split('\n').map(Number);
    assert.ok(want.length > 3, `only ${want.length} calls`);
    await countIs(page, want.length);
    await s.getByLabel('문의 유형').selectOption({ label: '견적문의' });
    const quotes = sql("SELECT count(*) FROM calls WHERE contact_name = '이서연' AND category = 'quote' AND substr(called_at,1,10) BETWEEN '2026-04-01' AND '2026-05-15'");
    await countIs(page, Number(quotes));
    await s.getByLabel('문의 유형').selectOption({ label: '전체' });
    await countIs(page, want.length);

    await table(page).locator('tbody tr').first().click();
    await detail(page).waitFor();
    const dates = sql(`SELECT called_at FROM calls WHERE id IN (${want.join(',')}) ORDER BY called_at DESC, id DESC`).split('\n');
    for (let i = 1; i < want.length; i++) {
      await page.getByRole('button', { name: '이전 통화' }).click();
      const d = dates[i];
      const day = '일월화수목금토'[new Date(Date.parse(d) + 9 * 3600e3).getUTCDay()];
      const label = `${d.slice(0, 10)} (${day}) ${d.slice(11, 16)}`;
      await page.waitForFunction((l) => document.querySelector('table tbody tr.on td:last-child')?.textContent === l, label);
    }
    assert.deepEqual(await stepState(page), [false, true]);
    await page.close();
  });

  test('이 번호 전체 이력 opens a popup at the consultation address with that number\'s calls', async () => {
    const page = await openRealPage(q, browser.context);
    await topSearch(page, archivePhone(0));
    await countIs(page, 26);
    await table(page).locator('tbody tr').first().click();
    const popupP = page.waitForEvent('popup');
    await page.getByRole('button', { name: '이 번호 전체 이력' }).click();
    const popup = await popupP;
    await popup.waitForURL(/consult=1/, { timeout: 10000 });
    const url = new URL(popup.url());
    assert.equal(url.pathname, '/index.html');
    assert.equal(url.searchParams.get('phone'), archivePhone(0));
    assert.equal(url.searchParams.get('name'), archiveName(0));
    assert.match(url.searchParams.get('seq'), /^\d+$/);
    await popup.getByRole('heading', { name: archiveName(0), level: 1 }).waitFor({ timeout: 10000 });
    await popup.waitForFunction(() => document.querySelector('.consult-hint')?.textContent === '01010000000 · 총 26건의 통화이력');
    assert.equal(await popup.locator('.consult').evaluate((el) => getComputedStyle(el).borderTopColor), 'rgb(14, 138, 126)');
    await popup.getByRole('article', { name: '통화 상세' }).waitFor();
    await popup.waitForFunction((t) => document.title === t, `상담 — ${archiveName(0)}`);
    // The page reloads itself after a reconnect (an update's restart): the title stays.
    await popup.reload();
    await popup.getByRole('heading', { name: archiveName(0), level: 1 }).waitFor({ timeout: 10000 });
    assert.equal(await popup.title(), `상담 — ${archiveName(0)}`);
    await popup.close();
    await page.close();
  });
});

// In native mode the back end makes the window itself; the page opens none.
describe('native mode', { skip: nativeUnavailable(BIN) ?? false }, () => {
  let x;
  let nq;
  let nb;
  before(async () => {
    x = await startDisplay();
    nq = await startNativeQedrin(x);
    seedInstalled(nq);
    await fileCalls(nq, archiveCalls(40));
    nb = await sessionContext(nq);
  });
  after(async () => {
    await nb?.close();
    await nq?.stop();
    await x?.stop();
  });

  test('이 번호 전체 이력 opens a native consultation window titled by the caller', async () => {
    const page = await openRealPage(nq, nb.context);
    await topSearch(page, archivePhone(2));
    await countIs(page, 2);
    await table(page).locator('tbody tr').first().click();
    await page.getByRole('button', { name: '이 번호 전체 이력' }).click();
    const win = await x.waitWindow(`^상담 — ${archiveName(2)}$`);
    assert.deepEqual(await x.size(win), { width: 620, height: 780 });
    // A browser page here is no native view: its blank placeholder gets no address.
    for (const p of nb.context.pages()) if (p !== page) assert.equal(p.url(), 'about:blank');
    await page.close();
  });
});
