// Screenshots of the frame at the main window's size and at its minimum, for
// people to look at (tests/e2e/screenshots/). They assert only that the frame
// fits: no part of it leaves the window.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startQedrin } from './harness.mjs';
import { openMockedPage, sessionContext, SIZES } from './page_harness.mjs';

const OUT = path.join(import.meta.dirname, 'screenshots');
let q;
let browser;
before(async () => {
  mkdirSync(OUT, { recursive: true });
  q = await startQedrin();
  browser = await sessionContext(q);
});
after(async () => {
  await browser?.close();
  await q?.stop();
});

const replies = {
  is_batch_running: true,
  list_agents: [{ id: 1, name: '김상담', is_active: true }, { id: 2, name: '이상담', is_active: true }],
  get_setting: (args) => ({ current_agent_id: '1', global_notice: '이번 주 SSD 프로모션 안내 필수\nAS 접수 시 시리얼 먼저 확인' })[args.key] ?? null,
};

for (const [name, viewport] of Object.entries(SIZES)) {
  test(`frame at ${viewport.width}×${viewport.height}`, async () => {
    const m = await openMockedPage(q, browser.context, { viewport, replies });
    await m.page.getByRole('navigation', { name: '메뉴' }).waitFor();
    await m.page.evaluate(() => localStorage.clear());
    await m.page.reload();
    await m.page.getByRole('navigation', { name: '메뉴' }).waitFor();
    await m.waitForCommand('plugin:event|listen', { count: 2 });
    m.emit('batch-progress', { index: 3, total: 12, file_name: '2024-05-03_143005_01012345678_김민수.m4a', stage: 'processing', message: '처리 중…' });
    await m.page.getByText('신규 음성파일 처리 중 (3/12)').waitFor();
    await m.page.evaluate(() => document.fonts.ready);
    await m.page.screenshot({ path: path.join(OUT, `frame-${name}-${viewport.width}x${viewport.height}.png`) });
    const overflow = await m.page.evaluate(() => ({
      x: document.documentElement.scrollWidth > innerWidth,
      topbar: [...document.querySelectorAll('header *')].some((e) => e.getBoundingClientRect().right > innerWidth + 0.5),
    }));
    assert.deepEqual(overflow, { x: false, topbar: false });

    await m.page.getByRole('button', { name: '메뉴 접기' }).click();
    await m.page.getByRole('button', { name: '펼치기', exact: true }).click();
    await m.page.waitForFunction(() => document.querySelector('nav').getBoundingClientRect().width === 54);
    await m.page.screenshot({ path: path.join(OUT, `frame-${name}-collapsed-open-notice.png`) });
    await m.page.evaluate(() => localStorage.clear());
    await m.page.close();
  });
}
