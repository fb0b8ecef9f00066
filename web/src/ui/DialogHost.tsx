import { CircleAlert, Info, TriangleAlert } from 'lucide-react';
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { keep_tab_inside } from '../shell/focus';
import { usePoll } from './usePoll';
import { dialog_state, expire_toasts, subscribe_dialogs, type Question, type ToastKind } from './dialogs';

const TOAST_ICONS: Record<ToastKind, typeof Info> = { info: Info, warn: TriangleAlert, error: CircleAlert };

function QuestionDialog({ q }: { q: Question }) {
  const yes = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // The focus goes back where the question took it from, so a keyboard
    // user goes on from the button that asked.
    const before = document.activeElement as HTMLElement | null;
    yes.current?.focus();
    // Enter and Escape answer wherever the focus is; a held key (repeat)
    // answers nothing, so one press never answers two questions.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Tab' && box.current) keep_tab_inside(box.current, e);
      if (e.key !== 'Enter' && e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      if (e.repeat) return;
      q.answer(e.key === 'Enter');
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      if (before?.isConnected && before !== document.body) before.focus();
    };
  }, [q]);
  return (
    <div className="dlg-veil">
      <div className="dlg" role="alertdialog" aria-modal="true" aria-labelledby={`dlg-msg-${q.id}`} ref={box}>
        <div className="dlg-msg" id={`dlg-msg-${q.id}`}>
          {q.message.split('\n').map((line, i) => (
            <div key={i}>{line}</div>
          ))}
        </div>
        <div className="dlg-btns">
          <button type="button" className="dlg-no" onClick={() => q.answer(false)}>
            {q.no}
          </button>
          <button type="button" className="dlg-yes" ref={yes} onClick={() => q.answer(true)}>
            {q.yes}
          </button>
        </div>
      </div>
    </div>
  );
}

export function DialogHost() {
  const { question, toasts } = useSyncExternalStore(subscribe_dialogs, dialog_state);
  usePoll(() => expire_toasts(), 250);
  if (!question && toasts.length === 0) return null;
  return (
    <>
      {question && <QuestionDialog key={question.id} q={question} />}
      {toasts.length > 0 && (
        <div className="toasts" role="status" aria-live="polite">
          {toasts.map((t) => {
            const Icon = TOAST_ICONS[t.kind];
            return (
              <div key={t.id} className={`toast ${t.kind}`}>
                <Icon size={16} aria-hidden="true" />
                <span>{t.message}</span>
              </div>
            );
          })}
        </div>
      )}
    </>
  );
}
