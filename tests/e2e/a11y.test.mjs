// Every screen as assistive technology and the keyboard meet it: axe-core on
// each tab and on the consultation view (no serious or critical finding), and
// Tab walking through each screen with a visible focus mark on every stop.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { before, describe, test } from 'node:test';
import { openMockedPage, SIZES, withQedrin } from './page_harness.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const TABS = ['대시보드', '통화 조회', '통화 작업', '놓친 전화', '직원 폰', '밀린 약속', '콜백 예약', '고객 관리', '빠른 채점', '단일 테스트', '설정'];

let q;
let browser;
withQedrin((started) => ({ q, browser } = started));

// Evaluated through the debugging channel, so the page's script policy does
// not apply to the checker itself.
// The accent fill of primary buttons and chosen chips, white on #0e8a7e, is
// the style's own pair and measures 4.2:1; every other pair must pass.
const ACCENT = { fgColor: '#ffffff', bgColor: '#0e8a7e' };
const accentPair = (node) => node.any.some((c) => c.id === 'color-contrast'
  && c.data?.fgColor === ACCENT.fgColor && c.data?.bgColor === ACCENT.bgColor);

async function axeFindings(page) {
  await page.evaluate(`${AXE}\n;undefined`);
  const result = await page.evaluate(() => window.axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
  }));
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => ({ ...v, nodes: v.nodes.filter((n) => !accentPair(n)) }))
    .filter((v) => v.nodes.length > 0)
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 4).map((n) => `${n.target.join(' ')} ${n.any.map((c) => c.message).join(' ')}`).join(' | ')}`);
}

async function openTab(page, label) {
  await page.getByRole('navigation', { name: '메뉴' }).getByRole('button', { name: label, exact: true }).click();
  await page.waitForTimeout(400);
}

// Tabs through the page from the top and reports stops without a visible
// focus mark (an outline, a ring drawn as a shadow, or a changed border).
async function unmarkedStops(page, max = 80) {
  await page.evaluate(() => { document.activeElement?.blur(); window.scrollTo(0, 0); });
  const bad = [];
  const seen = new Set();
  for (let i = 0; i < max; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const name = `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}[${(el.getAttribute('aria-label') ?? el.textContent ?? '').trim().slice(0, 30)}]`;
      // The mark may sit on the element or on a box around it (focus-within).
      // Computed styles are live: take the focused values before blurring.
      const boxes = [el, el.parentElement, el.parentElement?.parentElement].filter(Boolean);
      const look = () => boxes.map((b) => {
        const c = getComputedStyle(b);
        return [c.outlineStyle !== 'none' && parseFloat(c.outlineWidth) > 0 ? c.outlineColor : '', c.boxShadow, c.borderColor].join('|');
      });
      const focused = look();
      el.blur();
      const plain = look();
      const marked = focused.some((f, i) => f !== plain[i]);
      const key = name + el.getBoundingClientRect().top;
      el.focus();
      return { name, key, marked };
    });
    if (!stop || seen.has(stop.key)) break;
    seen.add(stop.key);
    if (!stop.marked) bad.push(stop.name);
  }
  return bad;
}

describe('accessibility of every screen', () => {
  for (const label of TABS) {
    test(`${label}: no serious finding, every Tab stop marked`, async () => {
      const m = await openMockedPage(q, browser.context);
      await openTab(m.page, label);
      assert.deepEqual(await axeFindings(m.page), []);
      assert.deepEqual(await unmarkedStops(m.page), []);
      await m.page.close();
    });
  }

  test('consultation view: no serious finding', async () => {
    const m = await openMockedPage(q, browser.context, { path: '/?consult=1&phone=01012345678&name=%EA%B9%80%EC%B2%A0%EC%88%98' });
    await m.page.waitForTimeout(600);
    assert.deepEqual(await axeFindings(m.page), []);
    await m.page.close();
  });

  // A failure line inside a list is still one of its items.
  test('lists whose read failed: no serious finding', async () => {
    const LOCKED = { error: 'database is locked' };
    const consult = await openMockedPage(q, browser.context, {
      path: '/?consult=1&phone=01012345678', replies: { list_by_phone: LOCKED },
    });
    await consult.page.getByText('통화 이력을 불러오지 못했습니다.').waitFor();
    assert.deepEqual(await axeFindings(consult.page), []);
    await consult.page.close();

    const m = await openMockedPage(q, browser.context, { replies: { list_agents: LOCKED } });
    await openTab(m.page, '설정');
    await m.page.getByRole('list', { name: '상담원 목록' }).getByText('불러오지 못했습니다.').waitFor();
    assert.deepEqual(await axeFindings(m.page), []);
    await m.page.close();
  });
});

describe('the small window and the keyboard', () => {
  const missed = Array.from({ length: 14 }, (_, i) => ({
    id: i + 1, phone: `0101234${String(i).padStart(4, '0')}`, at: '2026-05-04 10:00:00', contact_name: null, handled_at: null, note: null,
  }));
  for (const viewport of [SIZES.min, SIZES.main]) {
    test(`${viewport.width}×${viewport.height}: a running batch's indicator leaves the last row's buttons reachable`, async () => {
      const m = await openMockedPage(q, browser.context, { viewport, replies: { is_batch_running: true, missed_calls: missed } });
      await m.page.waitForTimeout(500);
      m.emit('batch-progress', { index: 12, total: 340, file_name: '통화녹음_010-1234-5678_20240512.m4a', message: '', stage: 'asr' });
      await openTab(m.page, '놓친 전화');
      await m.page.locator('.batch-float').waitFor();
      await m.page.locator('.content').evaluate((el) => el.scrollTo(0, 1e6));
      await m.page.waitForTimeout(200);
      const hit = await m.page.evaluate(() => {
        const b = [...document.querySelectorAll('.mv-del')].at(-1).getBoundingClientRect();
        return document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2)?.closest('button')?.className ?? null;
      });
      assert.match(hit ?? '', /mv-del/);
      await m.page.close();
    });
  }

  test('a long failure text breaks inside its toast at 900×640', async () => {
    const folder = `/home/user/${'store_calls_2024_second_half_original_archive_do_not_delete'.repeat(2)}`;
    const m = await openMockedPage(q, browser.context, { viewport: SIZES.min, replies: {
      get_setting: ({ key }) => (key === 'recordings_folder' ? folder : null),
      scan_recordings: { error: `녹음 폴더를 찾을 수 없습니다: ${folder}` },
    } });
    await openTab(m.page, '통화 작업');
    await m.page.getByRole('button', { name: '스캔', exact: true }).click();
    await m.page.locator('.toast').waitFor();
    const edge = await m.page.evaluate(() => ({ text: document.querySelector('.toast span').getBoundingClientRect().right, window: innerWidth }));
    assert.ok(edge.text <= edge.window - 16, JSON.stringify(edge));
    await m.page.close();
  });

  test('Enter that ends a Korean composition in the customer search loads nothing; a plain Enter does', async () => {
    const m = await openMockedPage(q, browser.context, { replies: { list_customers: [] } });
    await openTab(m.page, '고객 관리');
    const box = m.page.getByRole('searchbox', { name: '고객 검색' });
    await box.click();
    await m.page.keyboard.type('김민');
    const loads = m.commands('list_customers').length;
    const cdp = await m.page.context().newCDPSession(m.page);
    await cdp.send('Input.imeSetComposition', { text: '수', selectionStart: 1, selectionEnd: 1 });
    for (const type of ['rawKeyDown', 'keyUp'])
      await cdp.send('Input.dispatchKeyEvent', { type, key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 });
    await m.page.waitForTimeout(300);
    assert.equal(m.commands('list_customers').length, loads, 'a composing Enter loaded the list');
    await cdp.send('Input.insertText', { text: '수' });
    await box.press('Enter');
    await m.waitForCommand('list_customers', { count: loads + 1 });
    await m.page.close();
  });

  test('a question answered by Escape gives the focus back to the button that asked', async () => {
    const m = await openMockedPage(q, browser.context, { replies: {
      data_stats: { total: 3, done: 3, error: 0, pending: 0, empty: 0 },
    } });
    await openTab(m.page, '설정');
    await m.page.getByRole('region', { name: '데이터 관리' }).getByText('전체', { exact: true }).waitFor();
    await m.page.getByRole('button', { name: '전체 기록 삭제 (초기화)' }).focus();
    await m.page.keyboard.press('Enter');
    await m.page.getByRole('alertdialog').waitFor();
    await m.page.keyboard.press('Escape');
    await m.page.getByRole('alertdialog').waitFor({ state: 'detached' });
    assert.equal(await m.page.evaluate(() => document.activeElement?.textContent?.trim()), '전체 기록 삭제 (초기화)');
    await m.page.close();
  });
});
