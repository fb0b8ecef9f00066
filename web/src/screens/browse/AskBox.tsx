import { Sparkles } from 'lucide-react';
import { useRef, useState } from 'react';
import { useLive } from '../../ui';
import { format_short_datetime } from '../../format';
import { summary_model_name } from '../../model/summary_model';
import { ask_calls, type AskResult } from '../../services/pipeline';
import { ask_chips } from './rules';

const NO_MODEL = '요약 모델이 아직 설정되지 않았습니다. 설정에서 모델을 먼저 받아 주세요.';
const FAILED = '통화를 찾지 못했습니다. 다시 시도해 주세요.';

// A question in plain Korean that the language model turns into a search.
export function AskBox({ profileKey, onPick }: { profileKey: string; onPick: (id: number) => void }) {
  const [question, setQuestion] = useState('');
  const [busy, setBusy] = useState(false);
  const [answer, setAnswer] = useState<AskResult | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const busyRef = useRef(false);
  const live = useLive();

  const ask = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setAnswer(null);
    setNote(null);
    try {
      const model = await summary_model_name(profileKey);
      if (model === '') {
        if (live()) setNote(NO_MODEL);
        return;
      }
      const result = await ask_calls(question, model, 50);
      if (live()) setAnswer(result);
    } catch {
      if (live()) setNote(FAILED);
    } finally {
      busyRef.current = false;
      if (live()) setBusy(false);
    }
  };

  const understood = answer !== null && !answer.not_understood;
  return (
    <section className="ask" aria-label="말로 찾기">
      <form
        className="ask-form"
        onSubmit={(e) => {
          e.preventDefault();
          void ask();
        }}
      >
        <Sparkles size={16} aria-hidden="true" className="ask-icon" />
        <input
          type="text"
          aria-label="말로 찾기 질문"
          placeholder="통화를 찾아 주세요"
          value={question}
          onChange={(e) => setQuestion(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && e.nativeEvent.isComposing) e.preventDefault();
          }}
        />
        <button type="submit" className="btn-ghost ask-go" disabled={busy}>
          {busy ? '찾는 중…' : '찾기'}
        </button>
      </form>
      {note && <p className="ask-note err-line">{note}</p>}
      {answer?.not_understood && (
        <p className="ask-note">
          무엇을 찾을지 알아듣지 못했습니다. 「지난달에 그래픽카드 물어본 통화」처럼 적어 주세요.
        </p>
      )}
      {understood && (
        <div className="ask-spec">
          <span className="ask-heard">이렇게 알아들었습니다</span>
          <ul className="ask-chips" aria-label="알아들은 조건">
            {ask_chips(answer.spec).map((c, i) => (
              <li key={i} className="chip ask-chip">
                {c}
              </li>
            ))}
          </ul>
        </div>
      )}
      {understood && answer.empty && <p className="ask-note">조건에 맞는 통화가 없습니다.</p>}
      {understood && !answer.empty && (
        <ul className="ask-rows" aria-label="찾은 통화">
          {answer.calls.map((c) => (
            <li key={c.id}>
              <button type="button" className="ask-row" onClick={() => onPick(c.id)}>
                <span className="ask-when">{format_short_datetime(c.called_at)}</span>
                <b className="ask-who">{c.contact_name || c.phone || '번호 없음'}</b>
                <span className="ask-what">{c.summary_line || c.file_name}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
