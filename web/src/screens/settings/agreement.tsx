// How far the machine's checklist verdicts agree with the ones people gave.
import { Scale } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import type { AgreementReport } from '../../services/analysis';
import { score_agreement } from '../../services/calls';
import { format_rate } from '../scoring/rules';
import { useLive } from '../../ui';

type View = { kind: 'loading' } | { kind: 'failed' } | { kind: 'ready'; report: AgreementReport };

export function AgreementSection() {
  const [view, setView] = useState<View>({ kind: 'loading' });
  const live = useLive();
  const load = useCallback(() => {
    setView({ kind: 'loading' });
    score_agreement().then(
      (report) => {
        if (live()) setView({ kind: 'ready', report });
      },
      () => {
        if (live()) setView({ kind: 'failed' });
      },
    );
  }, [live]);
  useEffect(() => {
    load();
  }, [load]);

  return (
    <section className="set-sec ag-sec" aria-label="기계 채점이 얼마나 맞나">
      <h2 className="set-h">
        <Scale size={16} aria-hidden="true" />
        기계 채점이 얼마나 맞나
      </h2>
      {view.kind === 'loading' && (
        <p className="hint" role="status">
          불러오는 중…
        </p>
      )}
      {view.kind === 'failed' && (
        <p className="hint" role="status">
          불러오지 못했습니다.
        </p>
      )}
      {view.kind === 'ready' && <Report report={view.report} reload={load} />}
    </section>
  );
}

function Report({ report: r, reload }: { report: AgreementReport; reload: () => void }) {
  if (r.counted === 0) {
    return (
      <p className="hint" role="status">
        아직 손으로 매긴 통화가 없습니다. 통화 상세에서 항목을 직접 매기면 여기에 견줌이 나옵니다.
      </p>
    );
  }
  const cards = [
    {
      key: 'conflict',
      look: 'bad',
      rate: r.conflict_rate,
      label: '어긋남',
      line: `기계와 사람이 반대로 판정 · ${r.conflict}개`,
    },
    {
      key: 'abstained',
      look: 'mid',
      rate: r.abstain_rate,
      label: '물러섬',
      line: `기계가 확인 못 함 · ${r.abstained}개`,
    },
    { key: 'same', look: 'ok', rate: r.same_rate, label: '같음', line: `${r.same}개` },
  ];
  return (
    <>
      <p className="ag-lead">
        통화 {r.calls}건 · 항목 {r.counted}개를 사람이 매긴 것과 견줬습니다.
      </p>
      <div className="agree-grid">
        {cards.map((c) => (
          <div key={c.key} className={`ag-card ${c.look}`} role="group" aria-label={c.label}>
            <div className="ag-num">{format_rate(c.rate)}</div>
            <div className="ag-label">{c.label}</div>
            <div className="ag-line">{c.line}</div>
          </div>
        ))}
      </div>
      <p className="hint">어긋남이 사람을 잘못 평가하는 쪽입니다. 물러섬은 사람이 채우면 됩니다.</p>
      <table className="ag-table">
        <thead>
          <tr>
            <th scope="col">항목</th>
            <th scope="col">견줌</th>
            <th scope="col">같음</th>
            <th scope="col">물러섬</th>
            <th scope="col">어긋남</th>
          </tr>
        </thead>
        <tbody>
          {r.items.map((it) => (
            <tr key={it.code}>
              <th scope="row">{it.label}</th>
              <td>{it.counted}</td>
              <td>{it.same}</td>
              <td>{it.abstained}</td>
              <td>{it.conflict}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <button type="button" className="btn-ghost ag-reload" onClick={reload}>
        새로고침
      </button>
    </>
  );
}
