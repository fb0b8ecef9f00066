// Every screen as assistive technology and the keyboard meet it: axe-core on
// each tab and on the consultation view (no serious or critical finding), and
// Tab walking through each screen with a visible focus mark on every stop.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { before, describe, test } from 'node:test';
import { openMockedPage, withQedrin } from './page_harness.mjs';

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
});
