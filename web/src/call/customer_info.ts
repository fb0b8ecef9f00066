// The customer-information block of a summary, and the record a registration
// from a call sends.
import type { Call } from '../services/calls';
import type { Customer } from '../services/customers';

export interface CustomerInfo {
  name: string | null;
  phone: string | null;
  addr: string | null;
}

const MARK = '【고객 정보】';

function field(block: string, label: string): string | null {
  // White space around the colon may span lines; the value is the rest of its line.
  const m = new RegExp(label + '\\s*[:：]\\s*([^\\r\\n][^\\n]*)').exec(block);
  if (!m) return null;
  const v = m[1].trim();
  return v === '' || v === '-' || v.includes('없') || v.includes('생략') ? null : v;
}

export function parse_customer_info_block(summary: string | null | undefined): CustomerInfo | null {
  if (!summary) return null;
  const at = summary.indexOf(MARK);
  if (at < 0) return null;
  const rest = summary.slice(at + MARK.length);
  const end = rest.indexOf('【');
  const block = end < 0 ? rest : rest.slice(0, end);
  const info = { name: field(block, '이름'), phone: field(block, '연락처'), addr: field(block, '주소') };
  return info.name === null && info.phone === null && info.addr === null ? null : info;
}

const digits = (s: string | null | undefined) => (s ?? '').replace(/\D/g, '');

const TRIMMED = [
  'phone',
  'mobile',
  'email',
  'birth_date',
  'gender',
  'business_no',
  'postal_code',
  'address1',
  'address2',
  'extra_phones',
  'notes',
] as const;

// The form record as "고객 등록" sends it: fields trimmed, the call's number
// placed by its kind (010 numbers are mobiles), other numbers kept in the
// extra phones, the call's display name kept in the notes.
export function registration_record(
  form: Customer,
  call: Pick<Call, 'phone' | 'contact_name'>,
  info: CustomerInfo | null,
): Customer {
  const rec: Customer = { ...form, name: form.name.trim() };
  for (const k of TRIMMED) {
    const v = (rec[k] ?? '').trim();
    rec[k] = v === '' ? null : v;
  }
  const addExtra = (number: string) => {
    if (digits(rec.extra_phones).includes(digits(number))) return;
    rec.extra_phones = rec.extra_phones ? `${rec.extra_phones}, ${number}` : number;
  };
  const phone = call.phone ?? '';
  const d = digits(phone);
  const slot = d.startsWith('010') ? 'mobile' : 'phone';
  if (rec[slot] === null) rec[slot] = phone;
  else if (digits(rec[slot]) !== d) addExtra(phone);
  if (info?.phone && digits(info.phone) !== '' && digits(info.phone) !== d) addExtra(info.phone);
  if (call.contact_name && call.contact_name !== rec.name && rec.notes === null) {
    rec.notes = '통화 표시명: ' + call.contact_name;
  }
  return rec;
}
