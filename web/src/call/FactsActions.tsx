import { useEffect, useRef, useState } from 'react';
import type { CallFacts } from '../services/analysis';
import { calls_by_serial, type SerialHit } from '../services/calls';
import { SHARE_LINES } from '../ui';
import { build_quote_draft, COMPANY_NAME, COMPANY_PHONE } from './quote';

const COPIED_MS = 2000;

export interface FactsActionsProps {
  callId: number;
  facts: CallFacts | null;
  calledAt: string | null;
  customerName: string | null;
  onOpenCall: (id: number) => void;
}

// Earlier calls with the same serial numbers, and a quote draft from the facts.
export function FactsActions({ callId, facts, calledAt, customerName, onOpenCall }: FactsActionsProps) {
  const [matches, setMatches] = useState<[string, SerialHit[]][]>([]);
  const [draft, setDraft] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [copyFailed, setCopyFailed] = useState(false);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (copyTimer.current) clearTimeout(copyTimer.current);
    },
    [],
  );

  useEffect(() => {
    const serials = facts?.serials ?? [];
    if (serials.length === 0) {
      setMatches([]);
      return;
    }
    let live = true;
    Promise.all(serials.map((s) => calls_by_serial(s, callId))).then(
      (answers) => {
        if (live) setMatches(serials.map((s, i) => [s, answers[i]]));
      },
      () => {
        if (live) setMatches([]);
      },
    );
    return () => {
      live = false;
    };
  }, [facts, callId]);

  if (facts === null) return null;
  const clearMarks = () => {
    if (copyTimer.current) clearTimeout(copyTimer.current);
    copyTimer.current = null;
    setCopied(false);
    setCopyFailed(false);
  };
  const makeDraft = () => {
    setDraft(
      build_quote_draft({
        company: COMPANY_NAME,
        companyPhone: COMPANY_PHONE,
        contactName: customerName,
        calledAt,
        facts,
      }),
    );
    clearMarks();
  };
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(draft ?? '');
      clearMarks();
      setCopied(true);
      copyTimer.current = setTimeout(() => {
        copyTimer.current = null;
        setCopied(false);
      }, COPIED_MS);
    } catch {
      clearMarks();
      setCopyFailed(true);
    }
  };

  return (
    <div className="ca">
      {matches
        .filter(([, hits]) => hits.length > 0)
        .map(([serial, hits]) => (
          <div key={serial} className="ca-serial">
            <div className="ca-head">
              시리얼 {serial} · 지난 통화 {hits.length}건
            </div>
            {hits.map((h) => (
              <button key={h.id} type="button" className="ca-row" onClick={() => onOpenCall(h.id)}>
                <span className="ca-when">
                  {h.called_at && h.called_at.length >= 10 ? h.called_at.slice(5, 10) : '날짜 없음'}
                </span>
                <span className="ca-who">{h.contact_name || h.phone || '번호 없음'}</span>
                <span className="ca-what">{h.summary_line || '요약 없음'}</span>
              </button>
            ))}
          </div>
        ))}
      <button type="button" className="btn-ghost ca-make" onClick={makeDraft}>
        견적 초안 만들기
      </button>
      {draft !== null && (
        <div className="ca-draft">
          <textarea
            className="ca-text"
            rows={14}
            aria-label="견적 초안"
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
          />
          <div className="ca-btns">
            <button type="button" className="btn-ghost" onClick={() => void copy()}>
              {copied ? '복사했습니다' : '복사'}
            </button>
            <button
              type="button"
              className="btn-ghost"
              onClick={() => {
                setDraft(null);
                clearMarks();
              }}
            >
              닫기
            </button>
          </div>
          {copyFailed && (
            <p className="err-line" role="alert">
              복사하지 못했습니다. 글을 직접 선택해 복사해 주세요.
            </p>
          )}
          <p className="ca-warn">
            보내기 전에 꼭 읽어 보세요. 통화에서 자동으로 뽑은 값이라 틀릴 수 있습니다.
            {SHARE_LINES.map((l) => ' ' + l).join('')}
          </p>
        </div>
      )}
    </div>
  );
}
