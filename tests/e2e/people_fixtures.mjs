// Scripted records and locators shared by the people screens' browser tests.
import path from 'node:path';

export const SHOTS = path.join(import.meta.dirname, 'screenshots');
// 2026-05-04 14:00 in Seoul.
export const T0 = new Date('2026-05-04T05:00:00.000Z');

// Shows a tab through the sidebar.
export async function show(page, label) {
  await page.getByRole('navigation', { name: '메뉴' }).getByRole('button', { name: label, exact: true }).click();
}
// A reply the test settles later: `settle(value)` or `settle({ error })`.
export function deferred() {
  let settle;
  const promise = new Promise((r) => { settle = r; });
  return { promise, settle: (v) => settle(v) };
}
export async function until(fn, ms = 5000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error('condition not met');
    await new Promise((r) => setTimeout(r, 30));
  }
}
export const shot = (page, name) => page.screenshot({ path: path.join(SHOTS, `${name}-${page.viewportSize().width}x${page.viewportSize().height}.png`) });

// Customers.
export const CUSTOMER = (over = {}) => ({
  id: 1, customer_no: 'C000001', name: '김민수', phone: null, mobile: '010-1234-5678', email: 'minsu@example.com',
  birth_date: null, gender: 'male', type: 'individual', business_no: null, postal_code: null, address1: null,
  address2: null, marketing_consent: false, sms_consent: true, email_consent: false, vip_level: 'gold',
  notes: '첫 메모', extra_phones: null, ...over,
});

// A small customer store behind the scripted replies.
export function customerStore(initial) {
  const rows = initial.map((c) => ({ ...c }));
  return {
    rows,
    replies: {
      list_customers: ({ query }) => rows.filter((c) => !query.trim() || c.name.includes(query.trim()) || (c.mobile ?? '').includes(query.trim()))
        .sort((a, b) => a.name.localeCompare(b.name)),
      customer_notes: ({ id }) => rows.find((c) => c.id === id)?.notes ?? '',
      save_customer_notes_merged: ({ id, notes }) => { rows.find((c) => c.id === id).notes = notes; return notes; },
      save_customer: ({ data }) => {
        if (!data.name.trim()) return { error: '이름은 필수입니다' };
        if (data.id) {
          Object.assign(rows.find((c) => c.id === data.id), data, { name: data.name.trim() });
          return data.id;
        }
        const id = Math.max(0, ...rows.map((c) => c.id)) + 1;
        rows.push({ ...data, id, name: data.name.trim(), customer_no: `C${String(id).padStart(6, '0')}` });
        return id;
      },
      delete_customer: ({ id }) => { rows.splice(rows.findIndex((c) => c.id === id), 1); return null; },
    },
  };
}
export const custScreen = (page) => page.getByRole('region', { name: '고객 관리' });
export const custRows = (page) => custScreen(page).locator('tbody tr');

// Follow-ups.
export const FOLLOWUPS = [
  { id: 11, called_at: '2026-04-28 09:10:00', phone: '01011112222', contact_name: '김민수', promised: '금요일까지 견적서 보내기', todos: [], summary_line: null },
  { id: 12, called_at: null, phone: null, contact_name: '', promised: null, todos: ['재고 확인', '배송일 안내'], summary_line: null },
  { id: 13, called_at: '2026-05-02 16:00:00', phone: '0212345678', contact_name: null, promised: '다음 주 방문', todos: ['AS 접수'], summary_line: null },
];
export const fuScreen = (page) => page.getByRole('region', { name: '밀린 약속' });
export const fuRows = (page) => fuScreen(page).getByRole('listitem');

// Callbacks.
export const CALLBACKS = [
  { id: 1, phone: '01011112222', contact_name: '김민수', call_id: 5, remind_at: '2026-05-04T04:30:00.000Z', note: '견적 다시 설명', done: false, created_by_agent_id: null },
  { id: 2, phone: null, contact_name: null, call_id: null, remind_at: '다음 주 화요일 오전', note: '', done: false, created_by_agent_id: null },
  { id: 3, phone: '0212345678', contact_name: '', call_id: null, remind_at: '2026-05-04T06:05:00.000Z', note: null, done: false, created_by_agent_id: 1 },
];
export const cbScreen = (page) => page.getByRole('region', { name: '콜백 예약' });
export const cbRows = (page) => cbScreen(page).getByRole('listitem');

// Quick scoring.
export const ITEMS = [
  ['greeting', '첫인사', 'Did', '안녕하세요 고객님'],
  ['identify', '누구인지 확인', 'DidNot', ''],
  ['price_clear', '값을 분명히 말함', 'Unknown', ''],
];
export const machine = (verdicts = ITEMS) => ({
  items: verdicts.map(([code, label, verdict, quote]) => ({ code, label, verdict, quote })), did: 1, did_not: 1, unknown: 1,
});
export const BATCH = [
  { id: 21, called_at: '2026-05-01 10:20:00', contact_name: '김민수', phone: '01011112222', transcript: '[00:00] 화자1: 안녕하세요 고객님', machine: machine(), human: [['identify', 'Did']] },
  { id: 22, called_at: null, contact_name: null, phone: '', transcript: null, machine: machine(), human: [] },
];
export const qsScreen = (page) => page.getByRole('region', { name: '빠른 채점' });
export const itemRow = (page, label) => qsScreen(page).getByRole('listitem').filter({ has: page.getByText(label, { exact: true }) });
export const pressed = async (page, label) => {
  const row = itemRow(page, label);
  const out = [];
  for (const name of ['했음', '안 했음', '모름']) if ((await row.getByRole('button', { name, exact: true }).getAttribute('aria-pressed')) === 'true') out.push(name);
  return out;
};
export const current = (page) => qsScreen(page).locator('[aria-current="true"] .qs-label').textContent();

// Agreement.
export const REPORT = {
  calls: 3, counted: 10, same: 7, abstained: 2, conflict: 1,
  items: [
    { code: 'greeting', label: '첫인사', counted: 3, same: 3, abstained: 0, conflict: 0 },
    { code: 'identify', label: '누구인지 확인', counted: 7, same: 4, abstained: 2, conflict: 1 },
  ],
  conflict_rate: 0.1234, abstain_rate: 0, same_rate: 1,
};
export const agSection = (page) => page.getByRole('region', { name: '기계 채점이 얼마나 맞나' });
export const cards = (page) => agSection(page).locator('.ag-card').evaluateAll((els) => els.map((e) => e.innerText.split('\n')));
