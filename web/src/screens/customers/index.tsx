// The customer register: a searchable list and a form to add, edit or
// delete a customer. Notes are merged with lines a staff phone added.
import { Plus, Save, Search, Trash2, X } from 'lucide-react';
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { empty_customer } from '../../format';
import type { ScreenProps } from '../../frame/tabs';
import {
  customer_notes,
  delete_customer,
  list_customers,
  save_customer,
  save_customer_notes_merged,
  type Customer,
} from '../../services/customers';
import { ask_confirm, attempt, error_text, show_toast, useLive } from '../../ui';
import { gender_choice, save_customer_form, type NullableField } from './form';

export function CustomersScreen(_props: ScreenProps) {
  const [list, setList] = useState<Customer[]>([]);
  const [search, setSearch] = useState('');
  const [form, setForm] = useState<Customer | null>(null);
  const [saving, setSaving] = useState(false);
  const [base, setBase] = useState('');
  const [hint, setHint] = useState(false);
  const live = useLive();
  const searchRef = useRef(search);
  searchRef.current = search;
  // Only the latest opening may fill the form.
  const opening = useRef(0);

  // A list that could not be read is said, never shown as no customers or
  // as the answer to the search typed since.
  const [unread, setUnread] = useState(false);
  const load = useCallback(
    (query: string) => {
      list_customers(query).then(
        (l) => {
          if (!live()) return;
          setList(l);
          setUnread(false);
        },
        () => {
          if (live()) setUnread(true);
        },
      );
    },
    [live],
  );
  const reload = useCallback(() => load(searchRef.current), [load]);
  useEffect(() => {
    load('');
  }, [load]);

  const open = (c: Customer) => {
    const n = ++opening.current;
    setHint(false);
    if (c.id === null) {
      setBase('');
      setForm(c);
      return;
    }
    customer_notes(c.id).then(
      (notes) => {
        if (!live() || n !== opening.current) return;
        setBase(notes);
        setForm({ ...c, notes });
      },
      () => {
        if (!live() || n !== opening.current) return;
        setBase(c.notes ?? '');
        setForm({ ...c });
      },
    );
  };
  const close = () => {
    opening.current++;
    setForm(null);
    setHint(false);
  };

  const save = async () => {
    if (!form || saving) return;
    if (form.name.trim() === '') {
      show_toast('이름은 필수입니다.', 'error');
      return;
    }
    setSaving(true);
    const opened = opening.current;
    const out = await save_customer_form(form, base, {
      merge: save_customer_notes_merged,
      save: save_customer,
    });
    if (!live()) return;
    setSaving(false);
    if (out.kind === 'refused') return;
    if (out.kind === 'failed') {
      // What was not saved comes back, even over a form opened meanwhile.
      opening.current++;
      setBase(out.base);
      setHint(out.hint);
      setForm(out.form);
      show_toast('저장 실패: ' + error_text(out.error), 'error');
      return;
    }
    // A form opened or closed meanwhile is left as it is, with its own base.
    if (opened === opening.current) {
      setBase(out.base);
      setHint(out.hint);
      if (out.hint) setForm(out.form);
      else close();
    }
    reload();
  };

  const remove = async () => {
    if (!form || form.id === null) return;
    const id = form.id;
    if (!(await ask_confirm(`"${form.name}" 고객을 삭제할까요?`))) return;
    const gone = await attempt('삭제 실패: ', delete_customer(id));
    if (!live()) return;
    // A customer that is still there keeps its form open.
    if (gone) close();
    reload();
  };

  return (
    <div className="cust-wrap" role="region" aria-label="고객 관리">
      <div className="cust-layout">
        <section className="cust-list">
          <div className="cust-filter">
            <label className="cust-search">
              <Search size={15} aria-hidden="true" />
              <input
                type="search"
                aria-label="고객 검색"
                placeholder="이름·전화번호·고객번호 검색"
                value={search}
                onChange={(e) => setSearch(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && !e.nativeEvent.isComposing) load(search);
                }}
              />
            </label>
            <button type="button" className="btn-ghost cust-new" onClick={() => open(empty_customer())}>
              <Plus size={15} aria-hidden="true" />
              신규 고객
            </button>
            <span className="cust-count">{list.length}명</span>
          </div>
          <table className="cust-table">
            <colgroup>
              <col style={{ width: 90 }} />
              <col />
              <col style={{ width: 70 }} />
              <col style={{ width: 130 }} />
              <col style={{ width: 130 }} />
              <col />
            </colgroup>
            <thead>
              <tr>
                <th scope="col">고객번호</th>
                <th scope="col">이름</th>
                <th scope="col">구분</th>
                <th scope="col">휴대전화</th>
                <th scope="col">전화</th>
                <th scope="col">이메일</th>
              </tr>
            </thead>
            <tbody>
              {list.map((c) => {
                const on = form !== null && form.id !== null && form.id === c.id;
                return (
                  <tr
                    key={c.id ?? c.customer_no ?? c.name}
                    className={on ? 'on' : undefined}
                    aria-selected={on}
                    tabIndex={0}
                    onClick={() => open({ ...c })}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter' || e.key === ' ') {
                        e.preventDefault();
                        open({ ...c });
                      }
                    }}
                  >
                    <td>{c.customer_no ?? '—'}</td>
                    <td>
                      <b>{c.name}</b>
                    </td>
                    <td>{c.type === 'business' ? '사업자' : '개인'}</td>
                    <td>{c.mobile ?? '—'}</td>
                    <td>{c.phone ?? '—'}</td>
                    <td>{c.email ?? '—'}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          {unread ? (
            <p className="cust-empty err-line" role="alert">
              {list.length === 0 ? '불러오지 못했습니다.' : '검색하지 못했습니다. 다시 시도해 주세요.'}
            </p>
          ) : (
            list.length === 0 && <p className="cust-empty">등록된 고객이 없습니다. [신규 고객]으로 등록하세요.</p>
          )}
        </section>
        {form && (
          <CustomerForm
            form={form}
            set={setForm}
            saving={saving}
            hint={hint}
            onSave={() => void save()}
            onDelete={() => void remove()}
            onClose={close}
          />
        )}
      </div>
    </div>
  );
}

function CustomerForm({
  form,
  set,
  saving,
  hint,
  onSave,
  onDelete,
  onClose,
}: {
  form: Customer;
  set: (c: Customer) => void;
  saving: boolean;
  hint: boolean;
  onSave: () => void;
  onDelete: () => void;
  onClose: () => void;
}) {
  const existing = form.id !== null;
  // The fields are disabled while a save runs: keys typed then would be
  // neither saved nor kept.
  const uid = useId();
  const id = (k: keyof Customer) => `${uid}-${k}`;
  const text = (k: NullableField) => form[k] ?? '';
  const put = (k: keyof Customer, v: unknown) => set({ ...form, [k]: v });
  // The caption names its control by id, so a select's options stay out of its name.
  const box = (k: keyof Customer, label: string, control: JSX.Element, className?: string) => (
    <div className={'cust-field' + (className ? ' ' + className : '')}>
      <label className="caption" htmlFor={id(k)}>
        {label}
      </label>
      {control}
    </div>
  );
  const field = (
    k: NullableField,
    label: string,
    placeholder?: string,
    extra?: { className?: string; type?: string },
  ) =>
    box(
      k,
      label,
      <input
        id={id(k)}
        type={extra?.type ?? 'text'}
        value={text(k)}
        placeholder={placeholder}
        disabled={saving}
        onChange={(e) => put(k, e.target.value)}
      />,
      extra?.className,
    );
  return (
    <section className="cust-form" aria-label={existing ? '고객 정보' : '신규 고객 등록'}>
      <div className="cust-form-head">
        <b>{existing ? `고객 정보${form.customer_no ? ' ' + form.customer_no : ''}` : '신규 고객 등록'}</b>
        <button type="button" className="cust-close" title="닫기" aria-label="닫기" onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      {box(
        'name',
        '이름 *',
        <input
          id={id('name')}
          type="text"
          value={form.name}
          placeholder="고객명"
          disabled={saving}
          onChange={(e) => put('name', e.target.value)}
        />,
      )}
      <div className="cust-pair">
        {box(
          'type',
          '구분',
          <select id={id('type')} value={form.type} disabled={saving} onChange={(e) => put('type', e.target.value)}>
            <option value="individual">개인</option>
            <option value="business">사업자</option>
          </select>,
        )}
        {form.type === 'business' && field('business_no', '사업자등록번호', '000-00-00000')}
      </div>
      <div className="cust-pair">
        {field('mobile', '휴대전화', '010-0000-0000')}
        {field('phone', '전화', '02-000-0000')}
      </div>
      {field('email', '이메일', 'name@example.com')}
      {field('extra_phones', '추가 연락처 (회사번호 등 — 쉼표로 구분)', '예: 02-123-4567, 031-765-4321')}
      <div className="cust-pair">
        {field('birth_date', '생년월일', undefined, { type: 'date' })}
        {box(
          'gender',
          '성별',
          <select
            id={id('gender')}
            value={gender_choice(form.gender)}
            disabled={saving}
            onChange={(e) => put('gender', e.target.value === '' ? null : e.target.value)}
          >
            <option value="">선택 안 함</option>
            <option value="M">남</option>
            <option value="F">여</option>
          </select>,
        )}
      </div>
      <div className="cust-pair">
        {field('postal_code', '우편번호', undefined, { className: 'cust-postal' })}
        {field('address1', '주소')}
      </div>
      {field('address2', '상세주소')}
      <div className="cust-consents">
        {(
          [
            ['marketing_consent', '마케팅 동의'],
            ['sms_consent', 'SMS 동의'],
            ['email_consent', '이메일 동의'],
          ] as const
        ).map(([k, label]) => (
          <label key={k} className="cust-check">
            <input type="checkbox" checked={form[k]} disabled={saving} onChange={(e) => put(k, e.target.checked)} />
            {label}
          </label>
        ))}
      </div>
      {box(
        'notes',
        '메모',
        <textarea
          id={id('notes')}
          rows={3}
          value={text('notes')}
          placeholder="고객 특이사항"
          disabled={saving}
          onChange={(e) => put('notes', e.target.value)}
        />,
      )}
      {hint && (
        <p className="cust-hint" role="status">
          직원 폰이 적은 메모가 있어 함께 담았습니다. 확인하고 다시 저장하세요.
        </p>
      )}
      <div className="cust-buttons">
        <button type="button" className="btn cust-save" disabled={saving} onClick={onSave}>
          <Save size={15} aria-hidden="true" />
          {saving ? '저장 중…' : '저장'}
        </button>
        {existing && (
          <button type="button" className="btn-ghost danger cust-delete" onClick={onDelete}>
            <Trash2 size={15} aria-hidden="true" />
            삭제
          </button>
        )}
      </div>
      <p className="hint">이 항목들은 ERP 고객 등록과 같은 구성입니다. 나중에 ERP와 연동할 예정입니다.</p>
    </section>
  );
}
