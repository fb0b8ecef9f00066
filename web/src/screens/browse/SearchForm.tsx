import { RotateCcw, Search } from 'lucide-react';
import type { KeyboardEvent } from 'react';
import { CATEGORIES } from '../../format';
import type { SearchFields } from './rules';

interface Props {
  fields: SearchFields;
  compact: boolean;
  onChange: (f: SearchFields) => void;
  onSearch: (f: SearchFields) => void;
  onReset: () => void;
}

// Content, dates and category stay in force while hidden in compact mode.
export function SearchForm({ fields, compact, onChange, onSearch, onReset }: Props) {
  const set = (key: keyof SearchFields) => (value: string) => onChange({ ...fields, [key]: value });
  // Enter that ends a Korean composition only commits the syllable.
  const enter = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    if (!e.nativeEvent.isComposing) onSearch(fields);
  };
  // The dates wait for a search; Enter in them submits nothing.
  const still = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') e.preventDefault();
  };
  const text = (key: 'phone' | 'name' | 'content', label: string, hint: string) => (
    <label className={`sf-field sf-${key}`}>
      <span className="caption">{label}</span>
      <input
        type="text"
        value={fields[key]}
        placeholder={hint}
        onChange={(e) => set(key)(e.target.value)}
        onKeyDown={enter}
      />
    </label>
  );
  return (
    <form
      className={compact ? 'sf sf-compact' : 'sf'}
      role="search"
      aria-label="통화 찾기"
      onSubmit={(e) => {
        e.preventDefault();
        onSearch(fields);
      }}
    >
      {text('phone', '전화번호', '예: 01012345678')}
      {text('name', '이름', '예: 김민수')}
      {!compact && (
        <>
          {text('content', '대화내용', '예: 계약, 입금, 고장')}
          <label className="sf-field sf-date">
            <span className="caption">기간 (부터)</span>
            <input
              type="date"
              value={fields.dateFrom}
              onChange={(e) => set('dateFrom')(e.target.value)}
              onKeyDown={still}
            />
          </label>
          <label className="sf-field sf-date">
            <span className="caption">기간 (까지)</span>
            <input
              type="date"
              value={fields.dateTo}
              onChange={(e) => set('dateTo')(e.target.value)}
              onKeyDown={still}
            />
          </label>
          <label className="sf-field sf-category">
            <span className="caption">문의 유형</span>
            <select
              value={fields.category}
              onChange={(e) => {
                const next = { ...fields, category: e.target.value };
                onChange(next);
                onSearch(next);
              }}
            >
              <option value="">전체</option>
              {CATEGORIES.map((c) => (
                <option key={c.code} value={c.code}>
                  {c.label}
                </option>
              ))}
            </select>
          </label>
        </>
      )}
      <div className="sf-buttons">
        <button type="submit" className="btn-ghost sf-btn sf-go">
          <Search size={15} aria-hidden="true" />
          검색
        </button>
        <button type="button" className="btn-ghost sf-btn" onClick={onReset}>
          <RotateCcw size={15} aria-hidden="true" />
          초기화
        </button>
      </div>
    </form>
  );
}
