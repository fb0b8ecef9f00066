import { useState } from 'react';
import { read_local, write_local } from './storage';

export function Notice({ id, title, lines }: { id: string; title: string; lines: readonly string[] }) {
  const key = 'notice:' + id;
  const [hidden, setHidden] = useState(() => read_local(key) === '1');
  if (hidden) return null;
  return (
    <section className="adv" role="note" aria-label={title}>
      <div className="adv-title">{title}</div>
      {lines.map((line, i) => (
        <p key={i} className="adv-line">
          {line}
        </p>
      ))}
      <button
        type="button"
        className="btn-ghost adv-ok"
        onClick={() => {
          write_local(key, '1');
          setHidden(true);
        }}
      >
        알겠습니다
      </button>
    </section>
  );
}
