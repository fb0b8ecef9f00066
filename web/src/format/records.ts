// Names and blank records built from back-end records.
import type { Call, CategoryCode } from '../services/calls';
import type { Customer } from '../services/customers';

export function caller_label(call: Pick<Call, 'contact_name' | 'phone' | 'contact_type'>): string {
  if (call.contact_name) return call.contact_name;
  if (call.phone) return call.phone;
  return call.contact_type === 'private' ? '발신표시제한' : '알 수 없음';
}

export function empty_customer(): Customer {
  return {
    id: null,
    customer_no: null,
    name: '',
    phone: null,
    mobile: null,
    email: null,
    birth_date: null,
    gender: null,
    type: 'individual',
    business_no: null,
    postal_code: null,
    address1: null,
    address2: null,
    marketing_consent: false,
    sms_consent: false,
    email_consent: false,
    vip_level: null,
    notes: null,
    extra_phones: null,
  };
}

export const CATEGORIES: readonly { code: CategoryCode; label: string }[] = [
  { code: 'as', label: 'AS문의' },
  { code: 'quote', label: '견적문의' },
  { code: 'reservation', label: '예약문의' },
  { code: 'purchase', label: '구매문의' },
  { code: 'store', label: '매장문의' },
  { code: 'etc', label: '기타' },
];

export function category_label(code: string | null | undefined): string {
  return CATEGORIES.find((c) => c.code === code)?.label ?? '—';
}
