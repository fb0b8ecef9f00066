// The engines' output lines in a dark pane that follows its newest line.
import { useLayoutEffect, useRef, type ReactNode } from 'react';
import { log_tag, type LogEntry } from './live';

export function LogPane({
  entries,
  label,
  empty = null,
  collapsed = false,
}: {
  entries: readonly LogEntry[];
  label: string;
  empty?: ReactNode;
  collapsed?: boolean;
}) {
  const pane = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = pane.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [entries]);
  return (
    <div
      ref={pane}
      className={collapsed ? 'terminal term-collapsed' : 'terminal'}
      role="log"
      aria-label={label}
      tabIndex={0}
    >
      {entries.length === 0
        ? empty
        : entries.map((e) => {
            const tag = log_tag(e.label);
            return (
              <div key={e.seq} className={`term-line term-${e.label}`}>
                {tag !== '' && <span className="term-tag">{tag}</span>}
                <span className="term-text">{e.line}</span>
              </div>
            );
          })}
    </div>
  );
}
