// A user action that fails says so: the screen's prefix and the back end's
// text as an error toast, and the control shows again what the store holds.
// Scripted failures on the page's socket; the agents' way to the top bar
// against the real back end.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { makeCall, openMocked, show as showCall } from './call_fixtures.mjs';
import { openMockedPage, openRealPage, placeStandins, withQedrin } from './page_harness.mjs';
import { openSettings, section, settings } from './settings_page.mjs';

let q;
let browser;
withQedrin((started) => ({ q, browser } = started));

const LOCKED = { error: 'database is locked' };
const toast = (page, text) => page.locator('.toasts').getByText(text, { exact: true });
const nav = (page) => page.getByRole('navigation', { name: '메뉴' });

describe('failed writes', () => {
  test('watch words and agents: the toast, the typed text kept, the list as stored', async () => {
    let words = ['계약'];
    const m = await openMockedPage(q, browser.context, {
      replies: {
        list_keywords: () => words, add_keyword: LOCKED, remove_keyword: LOCKED,
        list_agents: [{ id: 1, name: '김상담', is_active: true }], add_agent: { error: 'agents is locked' }, set_agent_active: LOCKED,
      },
    });
    await openSettings(m.page);
    const kw = section(m.page, '지정 키워드 (굵게 표시)');
    await kw.getByRole('textbox', { name: '새 키워드' }).fill('고장');
    await kw.getByRole('textbox', { name: '새 키워드' }).press('Enter');
    await toast(m.page, '추가 실패: database is locked').waitFor();
    assert.equal(await kw.getByRole('textbox', { name: '새 키워드' }).inputValue(), '고장');
    await kw.getByRole('button', { name: /계약/ }).click();
    await toast(m.page, '삭제 실패: database is locked').waitFor();
    assert.deepEqual(words, ['계약']);
    await kw.getByText('계약').waitFor();

    const ag = section(m.page, '상담원 관리');
    await ag.getByRole('textbox', { name: '새 상담원 이름' }).fill('박신입');
    await ag.getByRole('button', { name: '추가' }).click();
    await toast(m.page, '추가 실패: agents is locked').waitFor();
    assert.equal(await ag.getByRole('textbox', { name: '새 상담원 이름' }).inputValue(), '박신입');
    await ag.getByRole('button', { name: '김상담 비활성화' }).click();
    await toast(m.page, '저장 실패: database is locked').waitFor();
    await m.page.close();
  });

  test('the downloaded files: a list that cannot be read is not "no files", and a refresh that fails says so', async () => {
    const GEMMA = { path_rel: 'models/g.gguf', label: 'g.gguf', kind: 'model', size_mb: 2048 };
    const m = await openMockedPage(q, browser.context, { replies: { list_downloaded_files: LOCKED } });
    await openSettings(m.page);
    const files = section(m.page, '받아둔 모델·엔진');
    await files.getByRole('button', { name: /받아둔 모델·엔진/ }).click();
    await files.getByRole('alert').filter({ hasText: '받아둔 파일을 불러오지 못했습니다.' }).waitFor();
    assert.equal(await files.getByText('받아둔 파일이 없습니다.').count(), 0);

    m.reply('list_downloaded_files', [GEMMA]);
    await files.getByRole('button', { name: '새로고침' }).click();
    await files.getByText('g.gguf').waitFor();
    assert.equal(await files.getByRole('alert').count(), 0);

    m.reply('list_downloaded_files', LOCKED);
    await files.getByRole('button', { name: '새로고침' }).click();
    await toast(m.page, '목록을 불러오지 못했습니다: database is locked').waitFor();
    assert.equal(await files.getByText('g.gguf').isVisible(), true);
    await m.page.close();
  });

  test('the storage section says when the folder cannot be opened', async () => {
    const m = await openMockedPage(q, browser.context, {
      replies: { runtime_dir: '/home/상담/runtime', 'plugin:shell|open': { error: '열 수 있는 프로그램이 없습니다' } },
    });
    await openSettings(m.page);
    const storage = section(m.page, '저장 위치');
    await storage.getByText('/home/상담/runtime').waitFor();
    await storage.getByRole('button', { name: '폴더 열기' }).click();
    await toast(m.page, '폴더 열기 실패: 열 수 있는 프로그램이 없습니다').waitFor();
    await m.page.close();
  });

  test('switches, the agent picker and the chosen folder go back to what is stored', async () => {
    const stored = { deep_analysis: '1', current_agent_id: '1', recordings_folder: '/srv/녹음' };
    const m = await openMockedPage(q, browser.context, {
      replies: {
        get_setting: settings(stored), set_setting: LOCKED,
        list_agents: [{ id: 1, name: '김상담', is_active: true }, { id: 2, name: '박신입', is_active: true }],
        'plugin:dialog|open': '/srv/다른폴더',
      },
    });
    const picker = m.page.getByRole('combobox', { name: '상담원', exact: true });
    await m.page.waitForFunction(() => document.querySelector('select[aria-label="상담원"]')?.value === '1');
    await picker.selectOption('2');
    await toast(m.page, '저장 실패: database is locked').waitFor();
    assert.equal(await picker.inputValue(), '1');

    await openSettings(m.page);
    const deep = section(m.page, '성능 · 상주 모델 서버').getByRole('switch', { name: '통화에서 할 일·금액을 뽑고 응대를 살피기 (권장)' });
    await m.page.waitForFunction(() => document.querySelectorAll('input[role="switch"]:checked').length > 0);
    assert.equal(await deep.isChecked(), true);
    await deep.click();
    await m.waitForCommand('set_setting', { count: 2 });
    await m.page.waitForFunction((el) => el.checked, await deep.elementHandle());

    await nav(m.page).getByRole('button', { name: '통화 작업' }).click();
    await m.page.locator('.set-sec .path', { hasText: '/srv/녹음' }).waitFor();
    await m.page.getByRole('button', { name: '폴더 선택' }).click();
    await toast(m.page, '폴더 저장 실패: database is locked').waitFor();
    await m.page.locator('.set-sec .path', { hasText: '/srv/녹음' }).waitFor();
    assert.equal(await m.page.getByText('/srv/다른폴더').count(), 0);
    await m.page.close();
  });

  test("the call's agent and category selects change only with the store", async () => {
    const call = makeCall({ category: 'quote', handled_by_agent_id: 1 });
    let fail = true;
    const m = await openMocked(q, browser.context, {
      list_agents: [{ id: 1, name: '김상담', is_active: true }, { id: 2, name: '박신입', is_active: true }],
      set_call_agent: () => (fail ? LOCKED : null), set_call_category: () => (fail ? LOCKED : null),
    });
    const detail = await showCall(m, call);
    const agent = detail.getByRole('combobox', { name: '담당 상담원' });
    const category = detail.getByRole('combobox', { name: '문의 유형' });
    await m.page.waitForFunction(() => document.querySelector('select[aria-label="담당 상담원"]')?.options.length === 3);
    for (const [select, to, was] of [[agent, '2', '1'], [category, 'as', 'quote']]) {
      await select.selectOption(to);
      await toast(m.page, '저장 실패: database is locked').first().waitFor();
      await m.page.waitForFunction(([label, v]) => document.querySelector(`select[aria-label="${label}"]`).value === v,
        [await select.getAttribute('aria-label'), was]);
    }
    fail = false;
    await category.selectOption('as');
    await m.waitForCommand('set_call_category', { count: 2 });
    await m.page.waitForTimeout(100);
    assert.equal(await category.inputValue(), 'as');
    await m.page.close();
  });
});

describe('against the real back end', () => {
  test('an agent added in settings is in the top bar picker at once, and leaves it when deactivated', async () => {
    placeStandins(q.runtimeDir);
    const page = await openRealPage(q, browser.context);
    const picker = page.getByRole('combobox', { name: '상담원', exact: true });
    await picker.waitFor();
    await openSettings(page);
    const ag = section(page, '상담원 관리');
    await ag.getByRole('textbox', { name: '새 상담원 이름' }).fill('최초보');
    await ag.getByRole('button', { name: '추가' }).click();
    await ag.getByText('최초보', { exact: true }).waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('select[aria-label="상담원"] option')].some((o) => o.textContent === '최초보'));
    await ag.getByRole('button', { name: '최초보 비활성화' }).click();
    await page.waitForFunction(() => ![...document.querySelectorAll('select[aria-label="상담원"] option')].some((o) => o.textContent === '최초보'));
    await page.close();
  });
});
