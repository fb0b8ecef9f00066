import { describe, expect, it } from 'vitest';
import { empty_customer } from '../format';
import type { Customer } from '../services/customers';
import { parse_customer_info_block, registration_record } from './customer_info';

describe('parse_customer_info_block', () => {
  it.each([
    ['no summary', null, null],
    ['no marker', '이름: 김민수', null],
    [
      'all three, half- and full-width colons',
      '요약입니다.\n【고객 정보】\n이름: 김민수\n연락처： 010-2222-3333\n주소 : 서울 강남구 \n【다음 할 일】\n주소: 무시',
      { name: '김민수', phone: '010-2222-3333', addr: '서울 강남구' },
    ],
    [
      '없음, a lone dash and 생략 count as missing',
      '【고객 정보】\n이름: 없음\n연락처: -\n주소: 부산',
      { name: null, phone: null, addr: '부산' },
    ],
    [
      'a colon then a line break takes the next line',
      '【고객 정보】\n이름:\n  박지영\n연락처: 생략',
      { name: '박지영', phone: null, addr: null },
    ],
    ['labels after the next 【 are outside the block', '【고객 정보】 특이사항 없음 【메모】 이름: 김민수', null],
    ['nothing found is no block', '【고객 정보】\n이름: 모름 없음\n주소: -', null],
    ['the first mention wins', '【고객 정보】 이름: 첫째\n이름: 둘째', { name: '첫째', phone: null, addr: null }],
  ])('%s', (_, summary, want) => expect(parse_customer_info_block(summary)).toEqual(want));
});

describe('registration_record', () => {
  const form = (over: Partial<Customer> = {}): Customer => ({ ...empty_customer(), name: ' 김민수 ', ...over });
  const call = (phone: string, contact_name: string | null = null) => ({ phone, contact_name });
  type Row = [string, Customer, ReturnType<typeof call>, Parameters<typeof registration_record>[2], Partial<Customer>];
  const rows: Row[] = [
    [
      'a 010 call fills an empty mobile as stored',
      form(),
      call('010-1111-2222'),
      null,
      { name: '김민수', mobile: '010-1111-2222', phone: null, extra_phones: null },
    ],
    [
      'another mobile typed: the call number goes to the extra phones',
      form({ mobile: '010-9999-8888' }),
      call('01011112222'),
      null,
      { mobile: '010-9999-8888', extra_phones: '01011112222' },
    ],
    [
      'the same mobile spelled differently is not added again',
      form({ mobile: '010 1111 2222' }),
      call('01011112222'),
      null,
      { mobile: '010 1111 2222', extra_phones: null },
    ],
    ['a landline call fills phone', form(), call('0311234567'), null, { phone: '0311234567', mobile: null }],
    [
      'a landline call beside a typed phone',
      form({ phone: '02-555-0000', extra_phones: '010-3' }),
      call('0311234567'),
      null,
      { phone: '02-555-0000', extra_phones: '010-3, 0311234567' },
    ],
    [
      'extra phones already holding the digits are left alone',
      form({ phone: '02-555-0000', extra_phones: '031-123-4567' }),
      call('0311234567'),
      null,
      { extra_phones: '031-123-4567' },
    ],
    [
      'a block phone with other digits is added as written',
      form(),
      call('01011112222'),
      { name: null, phone: '02-777-8888', addr: null },
      { mobile: '01011112222', extra_phones: '02-777-8888' },
    ],
    [
      'a block phone with the call number digits is not',
      form(),
      call('01011112222'),
      { name: null, phone: '010-1111-2222', addr: null },
      { extra_phones: null },
    ],
    [
      'another display name goes to empty notes',
      form(),
      call('01011112222', '김사장'),
      null,
      { notes: '통화 표시명: 김사장' },
    ],
    ['the same name leaves notes empty', form(), call('01011112222', '김민수'), null, { notes: null }],
    ['typed notes are kept', form({ notes: '단골' }), call('01011112222', '김사장'), null, { notes: '단골' }],
    [
      'blank fields become null, others trimmed; gender and consents unchanged',
      form({ email: '  ', address1: ' 서울 ', gender: 'male', sms_consent: true }),
      call('01011112222'),
      null,
      { email: null, address1: '서울', gender: 'male', sms_consent: true, type: 'individual', id: null },
    ],
  ];
  it.each(rows)('%s', (_, f, c, info, want) => expect(registration_record(f, c, info)).toMatchObject(want));

  it('leaves the form record itself untouched', () => {
    const f = form();
    registration_record(f, call('01011112222', '김사장'), null);
    expect(f).toEqual(form());
  });
});
