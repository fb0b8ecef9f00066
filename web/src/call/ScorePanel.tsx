import { useEffect, useState } from 'react';
import type { ScoreCard, ScoreCode, Verdict } from '../services/analysis';
import { set_human_verdict } from '../services/calls';
import { VERDICT_BUTTONS, verdict_mark } from './rules';
import { detail_read } from './prefetch';
import { show_failure, useLive } from '../ui';

type State = { phase: 'loading' } | { phase: 'fail'; text: string } | { phase: 'ok'; card: ScoreCard | null };

// The machine's checklist with the user's own verdict beside each item.
export function ScorePanel({ callId }: { callId: number }) {
  const [s, setS] = useState<State>({ phase: 'loading' });
  const [mine, setMine] = useState<ReadonlyMap<string, Verdict>>(new Map());
  const [saving, setSaving] = useState<string | null>(null);
  const shown = useLive(callId);

  useEffect(() => {
    let live = true;
    setS({ phase: 'loading' });
    Promise.all([detail_read('score', callId), detail_read('human', callId)]).then(
      ([card, human]) => {
        if (!live) return;
        setMine(new Map(human.map(([code, v]) => [code, v] as [string, Verdict])));
        setS({ phase: 'ok', card });
      },
      () => {
        if (live) setS({ phase: 'fail', text: '불러오지 못했습니다.' });
      },
    );
    return () => {
      live = false;
    };
  }, [callId]);

  if (s.phase === 'loading')
    return (
      <div className="score score-panel">
        <p className="hint">불러오는 중…</p>
      </div>
    );
  if (s.phase === 'fail')
    return (
      <div className="score score-panel">
        <p className="hint err">{s.text}</p>
      </div>
    );
  if (s.card === null)
    return (
      <div className="score score-panel">
        <p className="hint">이 통화는 아직 채점하지 않았습니다.</p>
      </div>
    );
  const card = s.card;

  const pick = (code: string, verdict: Verdict) => {
    if (saving !== null) return;
    const before = mine.get(code);
    const put = (v: Verdict | undefined) =>
      setMine((m) => {
        const next = new Map(m);
        if (v === undefined) next.delete(code);
        else next.set(code, v);
        return next;
      });
    put(verdict);
    setSaving(code);
    set_human_verdict(callId, code as ScoreCode, verdict).then(
      () => setSaving(null),
      (e) => {
        put(before);
        setSaving(null);
        setS({ phase: 'fail', text: '저장하지 못했습니다.' });
        // The panel went with the call the user left: the toast says which verdict was not kept.
        const label = card.items.find((it) => it.code === code)?.label ?? code;
        if (!shown()) show_failure(`채점 저장 실패 ("${label}"): `, e);
      },
    );
  };

  return (
    <div className="score score-panel">
      <p className="score-caution">사람이 매긴 점수가 아닙니다. 볼 통화를 고르는 데만 쓰세요.</p>
      <div className="score-sum">
        <span className="score-count did">했음 {card.did}</span>
        <span className="score-count didnot">안 했음 {card.did_not}</span>
        <span className="score-count unknown">확인 못 함 {card.unknown}</span>
      </div>
      {card.items.map((it) => {
        const mark = verdict_mark(it.verdict);
        return (
          <div key={it.code} className="score-item">
            <div className="score-what">
              <span className={`score-mark ${mark.cls}`}>{mark.text}</span>
              <span className="score-label">{it.label}</span>
              {it.quote !== '' && <span className="score-quote">“{it.quote}”</span>}
            </div>
            <div className="score-picks" role="group" aria-label={`${it.label} 내 판정`}>
              {VERDICT_BUTTONS.map((b) => {
                const on = mine.get(it.code) === b.verdict;
                return (
                  <button
                    key={b.verdict}
                    type="button"
                    className={on ? 'score-pick on' : 'score-pick'}
                    aria-pressed={on}
                    disabled={saving !== null}
                    onClick={() => pick(it.code, b.verdict)}
                  >
                    {b.text}
                  </button>
                );
              })}
            </div>
          </div>
        );
      })}
      <p className="hint score-hint">
        오른쪽 버튼은 내가 직접 매기는 판정입니다. 몇 통화를 매겨 두면 설정 화면에서 기계 판정과 얼마나 맞는지 볼 수
        있습니다.
      </p>
    </div>
  );
}
