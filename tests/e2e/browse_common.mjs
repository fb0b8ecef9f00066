// Shared by the browse screen's tests and benchmark: what the tests look
// at on the page, and a made-up archive.

export const screen = (page) => page.getByRole('region', { name: '통화 조회' });
export const table = (page) => page.getByRole('table', { name: '통화 목록' });
export const rowsText = (page) => table(page).locator('tbody tr').evaluateAll((trs) =>
  trs.map((tr) => [...tr.children].map((td) => td.textContent)));
export const count = (page) => page.locator('.browse-count').textContent();
export const detail = (page) => page.getByRole('article', { name: '통화 상세' });
export const stepState = async (page) => [
  await page.getByRole('button', { name: '이전 통화' }).isEnabled(),
  await page.getByRole('button', { name: '다음 통화' }).isEnabled(),
];
export async function topSearch(page, text) {
  const box = page.getByRole('searchbox', { name: '통화 검색' });
  await box.fill(text);
  await box.press('Enter');
}

// The archive: n calls over about two months, twenty callers (ten with a
// name), every status, direction and category, transcripts with a few
// findable words.
const NAMES = ['김민수', '이서연', '박지훈', '최유나', '정도윤', '강하은', '조현우', '윤서아', '장민재', '임지아'];
const WORDS = ['환불', '배송', '견적', '고장', '입금'];
const CATEGORIES = ['as', 'quote', 'reservation', 'purchase', 'store', 'etc', null];
const two = (n) => String(n).padStart(2, '0');

// Local time (+09:00) as the store keeps `called_at`.
function kst(ms) {
  const d = new Date(ms + 9 * 3600e3);
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}T${two(d.getUTCHours())}:` +
    `${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}+09:00`;
}

export const archivePhone = (k) => `0101000${String(k).padStart(4, '0')}`;
export const archiveName = (k) => (k < NAMES.length ? NAMES[k] : null);

export function archiveCalls(n) {
  const newest = Date.UTC(2026, 4, 31, 9, 0, 0);  // 2026-05-31 18:00 local
  const calls = [];
  for (let i = 0; i < n; i++) {
    const k = i % 20;
    const word = WORDS[i % WORDS.length];
    const name = archiveName(k);
    calls.push({
      file_path: `/srv/recordings/2026/call-${i}.m4a`, file_name: `call-${i}.m4a`,
      phone: archivePhone(k), contact_name: name, contact_type: name ? 'contact_name' : 'phone',
      direction: i % 3 === 0 ? 'outbound' : 'inbound',
      called_at: kst(newest - i * 3 * 3600e3 - (i % 7) * 60e3),
      duration_sec: 30 + ((i * 37) % 600),
      transcript: `[00:00] 화자1: 안녕하세요 ${i}번 통화입니다.\n[00:04] 화자2: ${word} 때문에 전화드렸어요.`,
      summary: `${word} 관련 문의 (${i})`, summary_line: `${word} 문의 ${i}`,
      status: i % 10 === 7 ? 'error' : i % 10 === 8 ? 'pending' : 'done',
      error: i % 10 === 7 ? '음성을 찾지 못했습니다' : null,
      category: CATEGORIES[i % CATEGORIES.length],
    });
  }
  return calls;
}
