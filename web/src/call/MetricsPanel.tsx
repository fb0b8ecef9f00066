import { format_speaking_time, percent, share_label } from './rules';
import { useLoad } from '../ui';
import { detail_read } from './prefetch';

export function MetricsPanel({ callId }: { callId: number }) {
  const s = useLoad(callId, () => detail_read('metrics', callId));
  if (s.phase !== 'ok' || s.value === null) return null;
  const m = s.value;
  const facts: [string, string][] = [
    ['최장 독백', `${m.longest_monologue_speaker} ${format_speaking_time(m.longest_monologue_sec)}`],
    ['침묵', `${format_speaking_time(m.silence_sec)} (${percent(m.silence_ratio)}%)`],
    ['끼어듦', `${m.interruptions}회`],
    ['말 주고받음', `${m.turns}회`],
  ];
  return (
    <section className="cm-wrap" aria-label="통화 지표">
      <h3 className="block-title">통화 지표</h3>
      {m.speakers.map((sp, i) => (
        <div key={i} className="cm-bar-row">
          <span className="cm-who">{sp.speaker}</span>
          <span className="cm-track">
            <span className="cm-fill" style={{ width: `${percent(sp.ratio)}%` }} />
          </span>
          <span className="cm-val">{share_label(sp.ratio, sp.sec)}</span>
        </div>
      ))}
      <dl className="cm-facts">
        {facts.map(([k, v]) => (
          <div key={k} className="cm-fact">
            <dt>{k}</dt>
            <dd>{v}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}
