// Shared by the call detail's panel tests: calls and analysis records as the
// back end hands them, scripted defaults for a done call's panels, and the
// way to a shown call through the top bar's search.
import { openMockedPage } from './page_harness.mjs';

export const T0 = new Date('2026-05-04T10:00:00+09:00');

let nextId = 100;
export function makeCall(over = {}) {
  const id = over.id ?? ++nextId;
  return {
    id, file_path: `/nowhere/call-${id}.wav`, file_name: `call-${id}.wav`, phone: '01012345678', contact_name: `손님${id}`,
    contact_type: 'contact_name', direction: 'inbound', called_at: '2026-05-04T14:30:05+09:00', duration_sec: 120,
    transcript: '[00:01] 화자1: 안녕하세요', summary: '배송 문의', memo: null, status: 'done', error: null,
    handled_by_agent_id: null, category: null, summary_line: '배송 문의', stream_path: null, ...over,
  };
}

const ITEMS = [
  ['greeting', '첫인사', 'Did', '안녕하세요'], ['identify', '누구인지 확인', 'DidNot', ''],
  ['price_clear', '값을 분명히 말함', 'Unknown', ''], ['warranty', '보증 조건 안내', 'Did', '일 년 보증입니다'],
  ['next_step', '다음 할 일 약속', 'Did', ''], ['closing', '끝인사', 'DidNot', ''],
];
export const SCORE = {
  items: ITEMS.map(([code, label, verdict, quote]) => ({ code, label, verdict, quote })), did: 3, did_not: 2, unknown: 1,
};
export const FACTS = {
  todos: [], promised: null, amounts: [], products: [], serials: [], kind: '기타', mood: '모름',
};

// What a done call's panels ask for, unless a test says otherwise.
const PANEL_DEFAULTS = {
  call_metrics: null, call_tone: null, call_facts: null, call_score: null, call_human_score: [],
  call_todos_done: [], transcript_edited_at: null, get_customer_by_phone: null, list_keywords: [],
};

export function openMocked(q, context, replies = {}, opts = {}) {
  return openMockedPage(q, context, { ...opts, replies: { ...PANEL_DEFAULTS, ...replies } });
}

// Searches from the top bar and shows the found call; a host that lists
// first gets its first row clicked.
export async function searchAndShow(page, query, title = null) {
  const box = page.getByRole('searchbox', { name: '통화 검색' });
  await box.fill(query);
  await box.press('Enter');
  const detail = page.getByRole('article', { name: '통화 상세' });
  const shown = title === null ? detail : detail.getByRole('heading', { name: title });
  const row = page.locator('.browse-layout tbody tr').first();
  await shown.or(row).first().waitFor({ timeout: 10000 });
  if (!(await shown.count())) await row.click();
  await shown.waitFor();
  return detail;
}

export async function show(m, call) {
  for (const cmd of ['search_calls', 'search_calls_advanced']) m.reply(cmd, [call]);
  m.reply('get_call', call);
  return searchAndShow(m.page, call.phone ?? call.contact_name, call.contact_name ?? call.phone);
}

export const block = (detail, name) => detail.getByRole('region', { name, exact: true });
