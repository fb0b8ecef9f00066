// The phone book from the staff phones' contacts, which fills in the numbers
// of calls whose recordings carry only a contact's name.
import { BookUser, FileUp, LoaderCircle, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import {
  backfill_phonebook,
  phonebook_stats,
  type BackfillResult,
  type PhonebookStats,
} from '../../services/customers';
import { import_vcf, type VcfImport } from '../../services/intake';
import { open_dialog } from '../../services/plugins';
import { error_text } from '../../ui';

const ambiguous_part = (n: number) => (n > 0 ? ` · 동명이인 ${n}명 보류` : '');

export function import_message(r: VcfImport): string {
  return `연락처 ${r.cards}명(번호 ${r.numbers}개) 중 ${r.added}개 새로 등록 · 통화 ${r.backfilled}건에 번호 채움${ambiguous_part(r.ambiguous)}`;
}

export function backfill_message(r: BackfillResult): string {
  return `통화 ${r.updated}건에 번호 채움 · 전화번호부에 없는 이름 ${r.no_match}명${ambiguous_part(r.ambiguous)}`;
}

export function PhonebookSection() {
  const [stats, setStats] = useState<PhonebookStats | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const load = useCallback(
    () =>
      phonebook_stats().then(setStats, () => {
        /* the counts stay */
      }),
    [],
  );
  useEffect(() => {
    void load();
  }, [load]);

  const importFile = async () => {
    let path: unknown;
    try {
      path = await open_dialog({
        multiple: false,
        title: '전화번호부(.vcf) 선택',
        filters: [{ name: 'vCard 연락처', extensions: ['vcf'] }],
      });
    } catch {
      return;
    }
    if (typeof path !== 'string' || path === '') return;
    setBusy(true);
    setMessage('');
    try {
      setMessage(import_message(await import_vcf(path)));
      void load();
    } catch (e) {
      setMessage('가져오기 실패: ' + error_text(e));
    } finally {
      setBusy(false);
    }
  };
  const backfill = async () => {
    setBusy(true);
    setMessage('');
    try {
      setMessage(backfill_message(await backfill_phonebook()));
    } catch (e) {
      setMessage('실패: ' + error_text(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="set-sec" aria-label="전화번호부 (스마트폰 연락처)">
      <h2 className="set-h">
        <BookUser size={16} aria-hidden="true" />
        전화번호부 (스마트폰 연락처)
      </h2>
      <p>
        등록된 연락처{' '}
        {stats ? (
          <b>
            {stats.names}명 · 번호 {stats.numbers}개
          </b>
        ) : (
          '—'
        )}
      </p>
      <div className="set-btn-row">
        <button type="button" className="btn-ghost" disabled={busy} onClick={() => void importFile()}>
          {busy ? (
            <LoaderCircle size={14} className="spin" aria-hidden="true" />
          ) : (
            <FileUp size={14} aria-hidden="true" />
          )}
          .vcf 파일 가져오기
        </button>
        <button type="button" className="btn-ghost" disabled={busy} onClick={() => void backfill()}>
          <RefreshCw size={14} aria-hidden="true" />
          이름→번호 다시 채우기
        </button>
      </div>
      {message && (
        <p className="set-msg" role="status">
          {message}
        </p>
      )}
      <p className="hint">
        저장된 연락처는 녹음 파일명에 <b>이름만</b> 남아 통화에 번호가 비어 있습니다. 폰의{' '}
        <b>연락처 앱 → 설정 → 연락처 내보내기(.vcf)</b> 파일을 여기서 가져오거나,{' '}
        <b>녹음 폴더에 넣어두면 스캔 때 자동으로 등록</b>되고 기존 통화의 번호도 소급해서 채워집니다(동명이인은 오매칭
        방지를 위해 건너뜀). 번호가 채워지면 전화번호 검색·고객 자동매칭·모바일 조회가 모두 동작합니다.
      </p>
    </section>
  );
}
