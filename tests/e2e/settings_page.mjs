// What the settings-section tests share: one program and browser per file,
// finding the screen and its sections, scripted settings and replies
// answered later.
import { after, before } from 'node:test';
import { startQedrin } from './harness.mjs';
import { sessionContext } from './page_harness.mjs';

// Starts the program and a browser holding its session before the file's
// tests; `run.q` and `run.browser` are set once they are up.
export function startForFile() {
  const run = { q: null, browser: null };
  before(async () => {
    run.q = await startQedrin();
    run.browser = await sessionContext(run.q);
  });
  after(async () => {
    await run.browser?.close();
    await run.q?.stop();
  });
  return run;
}
export const screen = (page) => page.getByRole('region', { name: '설정 · 상태' });
export const section = (page, name) => screen(page).getByRole('region', { name, exact: true });
export const dialog = (page) => page.getByRole('alertdialog');
export async function openSettings(page) {
  await page.getByRole('navigation', { name: '메뉴' }).getByRole('button', { name: '설정' }).click();
  await screen(page).waitFor();
}
export const settings = (values) => (args) => values[args.key] ?? null;
export const writes = (m) => m.commands('set_setting').map((e) => `${e.args.key}=${e.args.value}`);
// A reply the test gives later: `reply` is the scripted answer, `resolve` gives it.
export function later() {
  const d = {};
  d.promise = new Promise((resolve) => { d.resolve = resolve; });
  d.reply = () => d.promise;
  return d;
}
export const settle = (m, ms = 150) => m.page.waitForTimeout(ms);
export const T0 = new Date('2026-05-04T10:00:00+09:00');
