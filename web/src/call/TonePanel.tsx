import { useLoad } from '../ui';
import { detail_read } from './prefetch';

// Only an upset tone with a quote is worth a person's look.
export function TonePanel({ callId }: { callId: number }) {
  const s = useLoad(callId, () => detail_read('tone', callId));
  if (s.phase !== 'ok' || s.value === null) return null;
  const { label, quote } = s.value;
  if (label !== 'Upset' || (quote ?? '').trim() === '') return null;
  return (
    <section className="tn-wrap" role="note" aria-label="손님 말투">
      <div className="tn-head">
        <span className="tn-dot" aria-hidden="true" /> 손님이 화가 나 있던 것으로 보입니다
      </div>
      <blockquote className="tn-quote">{quote}</blockquote>
      <p className="tn-note">자막에서 그대로 옮긴 문장입니다. 사람이 보고 판단하십시오.</p>
    </section>
  );
}
