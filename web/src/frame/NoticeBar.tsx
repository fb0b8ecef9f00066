import { Check, ChevronDown, ChevronUp, Megaphone, Pencil } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { get_setting, set_setting } from '../services/settings';
import { attempt, useLive } from '../ui';

export function first_line(text: string): string {
  return (
    text
      .split('\n')
      .find((l) => l.trim() !== '')
      ?.trim() ?? ''
  );
}

// The counselling notice every agent sees at the top of the main window.
export function NoticeBar() {
  const [text, setText] = useState('');
  const [open, setOpen] = useState(false);
  const [draft, setDraft] = useState<string | null>(null);
  const box = useRef<HTMLTextAreaElement>(null);

  const live = useLive();
  useEffect(() => {
    get_setting('global_notice').then(
      (v) => {
        if (live()) setText(v ?? '');
      },
      () => {},
    );
  }, [live]);
  const editing = draft !== null;
  useEffect(() => {
    if (editing) box.current?.focus();
  }, [editing]);

  const save = () => {
    const value = draft ?? '';
    const before = text;
    setText(value);
    setDraft(null);
    // The bar goes back to the stored notice; the typed one returns to the box.
    void attempt('공지 저장 실패: ', set_setting('global_notice', value), () => {
      setText(before);
      setDraft(value);
    });
  };

  if (!editing && text === '') {
    return (
      <div className="notice-bar" role="region" aria-label="상담 공지">
        <div className="notice-head">
          <Megaphone size={16} aria-hidden="true" />
          <span className="notice-empty">상담 공지 없음</span>
          <button type="button" title="공지 작성" onClick={() => setDraft('')}>
            <Pencil size={14} aria-hidden="true" />
            작성
          </button>
        </div>
      </div>
    );
  }

  const head = !open && !editing ? first_line(text) : '상담 공지 · 스크립트';
  return (
    <div className="notice-bar" role="region" aria-label="상담 공지">
      <div
        className={`notice-head${editing ? '' : ' toggles'}`}
        onClick={() => {
          if (!editing) setOpen((o) => !o);
        }}
      >
        <Megaphone size={16} aria-hidden="true" />
        <span className="notice-first">{head}</span>
        {!editing && (
          <button
            type="button"
            title="편집"
            aria-label="편집"
            onClick={(e) => {
              e.stopPropagation();
              setDraft(text);
              setOpen(true);
            }}
          >
            <Pencil size={14} aria-hidden="true" />
          </button>
        )}
        <button
          type="button"
          title={open ? '접기' : '펼치기'}
          aria-label={open ? '접기' : '펼치기'}
          aria-expanded={open}
          onClick={(e) => {
            e.stopPropagation();
            setOpen((o) => !o);
          }}
        >
          {open ? <ChevronUp size={16} aria-hidden="true" /> : <ChevronDown size={16} aria-hidden="true" />}
        </button>
      </div>
      {open && !editing && <div className="notice-body">{text}</div>}
      {editing && (
        <div className="notice-edit">
          <textarea
            ref={box}
            rows={5}
            value={draft}
            aria-label="상담 공지 내용"
            placeholder={
              '상담원이 숙지할 안내문·스크립트를 입력하세요.\n예) 이번 주 SSD 프로모션 안내 필수 / AS 접수 시 시리얼 먼저 확인'
            }
            onChange={(e) => setDraft(e.target.value)}
          />
          <div className="notice-edit-btns">
            <button type="button" className="notice-save" onClick={save}>
              <Check size={14} aria-hidden="true" />
              저장
            </button>
            <button type="button" onClick={() => setDraft(null)}>
              취소
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
