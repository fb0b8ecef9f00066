// The quote draft built from a call's facts, for the user to read and send.
import { group_thousands } from '../format';
import type { CallFacts } from '../services/analysis';

export const COMPANY_NAME = '모르바나이트';
export const COMPANY_PHONE = '1600-0000';

export interface QuoteInput {
  company: string;
  companyPhone: string;
  contactName: string | null;
  calledAt: string | null;
  facts: Pick<CallFacts, 'products' | 'amounts' | 'todos' | 'promised'>;
}

export function build_quote_draft({ company, companyPhone, contactName, calledAt, facts }: QuoteInput): string {
  const out = [`[${company} 견적 안내]`];
  out.push(contactName ? `${contactName} 님, 문의 주셔서 감사합니다.` : '문의 주셔서 감사합니다.');
  if (calledAt) out.push('통화일: ' + calledAt.slice(0, 10));
  out.push('');
  // A titled list and its empty line, only when it has entries.
  const section = (title: string, items: string[], tail: string[] = []) => {
    if (items.length) out.push(title, ...items.map((t) => '- ' + t), ...tail, '');
  };
  section(
    '[문의 제품]',
    facts.products.map((p) => p.trim()).filter((p) => p !== ''),
  );
  const amounts = facts.amounts.filter((a) => Number.isInteger(a.won) && a.won > 0);
  const total = amounts.reduce((s, a) => s + a.won, 0);
  section(
    '[말씀드린 금액]',
    amounts.map((a) => `${a.label}: ${group_thousands(a.won)}원`),
    amounts.length >= 2 ? [`- 합계: ${group_thousands(total)}원`] : [],
  );
  section(
    '[다음에 할 일]',
    facts.todos.map((t) => t.trim()).filter((t) => t !== ''),
  );
  if (facts.promised) out.push('약속: ' + facts.promised, '');
  out.push('이 내용은 통화에서 자동으로 뽑은 것이라 사실과 다를 수 있습니다. 확인 후 보내 주세요.');
  out.push(`${company} ${companyPhone}`);
  return out.join('\n').replace(/\n+$/, '');
}
