import { useEffect, useState, type KeyboardEvent } from 'react';
import { empty_customer } from '../format';
import type { Call } from '../services/calls';
import { get_customer_by_phone, save_customer, type Customer } from '../services/customers';
import { show_failure, show_toast } from '../ui';
import { parse_customer_info_block, registration_record, type CustomerInfo } from './customer_info';
import { detail_read } from './prefetch';

// failed: the lookup could not be read; the number may well be a customer's.
type Lookup = { done: false } | { done: true; customer: Customer | null; failed?: boolean };

function prefilled(info: CustomerInfo | null): Customer {
  const c = empty_customer();
  if (info) {
    c.name = info.name ?? '';
    c.address1 = info.addr;
  }
  return c;
}

// The caller's customer record, or a registration form pre-filled from the
// summary's customer-information block. Only for calls with a number.
export function CustomerCard({ call }: { call: Call }) {
  const phone = call.phone ?? '';
  const info = parse_customer_info_block(call.summary);
  const [lookup, setLookup] = useState<Lookup>({ done: false });
  const [form, setForm] = useState<Customer>(() => prefilled(info));
  const [extra, setExtra] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    detail_read('customer', phone).then(
      (customer) => {
        if (live) setLookup({ done: true, customer });
      },
      () => {
        if (live) setLookup({ done: true, customer: null, failed: true });
      },
    );
    return () => {
      live = false;
    };
  }, [phone]);

  if (!lookup.done) return null;
  if (lookup.customer) return <CustomerFound c={lookup.customer} />;
  // Not 미등록 고객 with its form: that would invite registering a known
  // customer a second time.
  if (lookup.failed)
    return (
      <section className="cust-card" aria-label="고객 정보">
        <p className="err-line" role="alert">
          고객 정보를 불러오지 못했습니다.
        </p>
      </section>
    );

  const set = <K extends keyof Customer>(k: K, v: Customer[K]) => setForm((f) => ({ ...f, [k]: v }));
  const text = (k: keyof Customer) => ({
    value: (form[k] as string | null) ?? '',
    onChange: (e: { target: { value: string } }) => set(k, e.target.value as never),
  });
  const register = async () => {
    if (form.name.trim() === '' || phone === '' || busy) return;
    setBusy(true);
    try {
      // Registered meanwhile in another window, or by a staff phone's memo: a
      // second customer for the number would stay hidden behind the first.
      const existing = await get_customer_by_phone(phone);
      if (existing) {
        setLookup({ done: true, customer: existing });
        const no = existing.customer_no ? ` (${existing.customer_no})` : '';
        show_toast(
          `이 번호는 이미 ${existing.name}${no} 고객으로 등록되어 있습니다 — 입력한 내용은 저장하지 않았습니다.`,
          'warn',
        );
        return;
      }
      await save_customer(registration_record(form, call, info));
      const customer = await get_customer_by_phone(phone);
      setLookup({ done: true, customer });
    } catch (e) {
      show_failure('고객 등록 실패: ', e);
    } finally {
      setBusy(false);
    }
  };
  const onNameKey = (e: KeyboardEvent) => {
    // Enter that ends a Korean composition only commits the syllable.
    if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void register();
    }
  };
  const business = form.type === 'business';

  return (
    <section className="cust-card unreg" aria-label="고객 정보">
      <div className="cust-head">
        <b>미등록 고객</b> <span className="cust-sub">아래에 입력하면 바로 고객으로 등록됩니다</span>
      </div>
      {info && (
        <p className="cust-ai">
          AI 감지(통화 중 언급):{info.name !== null && ` 이름 ${info.name}`}
          {info.phone !== null && ` · 연락처 ${info.phone}`}
          {info.addr !== null && ` · 주소 ${info.addr}`} — 자동 입력됨
        </p>
      )}
      <div className="cust-form">
        <label className="cust-field">
          <span>{business ? '상호(회사명) *' : '이름 *'}</span>
          <input
            type="text"
            placeholder={business ? '회사 이름' : '고객 이름'}
            {...text('name')}
            onKeyDown={onNameKey}
          />
        </label>
        <label className="cust-field">
          <span>연락처 (자동)</span>
          <input type="text" readOnly value={phone} />
        </label>
        <label className="cust-field">
          <span>주소</span>
          <input type="text" placeholder="주소 (선택)" {...text('address1')} />
        </label>
        <label className="cust-field">
          <span>이메일</span>
          <input type="text" placeholder="이메일 (선택)" {...text('email')} />
        </label>
      </div>
      <button type="button" className="cust-toggle" aria-expanded={extra} onClick={() => setExtra((x) => !x)}>
        {extra ? '▴ 추가 정보 접기' : '▾ 추가 정보 (회사·기타)'}
      </button>
      {extra && (
        <div className="cust-form cust-extra">
          <label className="cust-field">
            <span>고객 구분</span>
            <select value={form.type} onChange={(e) => set('type', e.target.value as Customer['type'])}>
              <option value="individual">개인</option>
              <option value="business">사업자</option>
            </select>
          </label>
          <label className="cust-field">
            <span>사업자등록번호</span>
            <input type="text" placeholder="000-00-00000" {...text('business_no')} />
          </label>
          <label className="cust-field">
            <span>회사연락처(전화)</span>
            <input type="text" placeholder="예: 031-000-0000" {...text('phone')} />
          </label>
          <label className="cust-field">
            <span>휴대전화</span>
            <input type="text" placeholder="예: 010-0000-0000" {...text('mobile')} />
          </label>
          <label className="cust-field wide">
            <span>추가 연락처</span>
            <input type="text" placeholder="쉼표로 구분 (개인폰·회사번호 통합)" {...text('extra_phones')} />
          </label>
          <label className="cust-field">
            <span>우편번호</span>
            <input type="text" placeholder="우편번호" {...text('postal_code')} />
          </label>
          <label className="cust-field">
            <span>상세주소</span>
            <input type="text" placeholder="상세주소 (동·호수 등)" {...text('address2')} />
          </label>
          <label className="cust-field">
            <span>생년월일</span>
            <input type="date" {...text('birth_date')} />
          </label>
          <label className="cust-field">
            <span>성별</span>
            <select value={form.gender ?? ''} onChange={(e) => set('gender', e.target.value || null)}>
              <option value="">선택 안 함</option>
              <option value="male">남</option>
              <option value="female">여</option>
            </select>
          </label>
          <label className="cust-field">
            <span>VIP 등급</span>
            <select value={form.vip_level ?? ''} onChange={(e) => set('vip_level', e.target.value || null)}>
              <option value="">일반</option>
              <option value="silver">실버</option>
              <option value="gold">골드</option>
              <option value="vip">VIP</option>
            </select>
          </label>
          <div className="cust-consent wide">
            <label>
              <input
                type="checkbox"
                checked={form.marketing_consent}
                onChange={(e) => set('marketing_consent', e.target.checked)}
              />{' '}
              마케팅 수신동의
            </label>
            <label>
              <input
                type="checkbox"
                checked={form.sms_consent}
                onChange={(e) => set('sms_consent', e.target.checked)}
              />{' '}
              SMS 동의
            </label>
            <label>
              <input
                type="checkbox"
                checked={form.email_consent}
                onChange={(e) => set('email_consent', e.target.checked)}
              />{' '}
              이메일 동의
            </label>
          </div>
          <label className="cust-field wide">
            <span>고객 메모</span>
            <textarea rows={2} placeholder="특이사항 (예: 단골, 주요 장비)" {...text('notes')} />
          </label>
        </div>
      )}
      <button
        type="button"
        className="btn cust-save"
        disabled={form.name.trim() === '' || busy}
        onClick={() => void register()}
      >
        고객 등록
      </button>
    </section>
  );
}

function CustomerFound({ c }: { c: Customer }) {
  const address = [c.address1, c.address2].filter((x) => x).join(' ');
  const rows: [string, string | null, boolean][] = [
    ['휴대전화', c.mobile, false],
    ['전화', c.phone, false],
    ['추가 연락처', c.extra_phones, false],
    ['이메일', c.email, true],
    ['사업자번호', c.business_no, false],
    ['주소', address, true],
    ['메모', c.notes, true],
  ];
  return (
    <section className="cust-card" aria-label="고객 정보">
      <div className="cust-head">
        <b className="cust-name">{c.name}</b>{' '}
        <small className="cust-sub">
          {c.customer_no ?? ''} · {c.type === 'business' ? '사업자' : '개인'}
        </small>
      </div>
      <dl className="cust-grid">
        {rows
          .filter(([, v]) => v)
          .map(([k, v, wide]) => (
            <div key={k} className={wide ? 'cust-row wide' : 'cust-row'}>
              <dt>{k}</dt>
              <dd>{v}</dd>
            </div>
          ))}
      </dl>
    </section>
  );
}
