import { useEffect, useRef, useState } from 'react';
import { update_memo_merged } from '../services/customers';
import { error_text, show_failure } from '../ui';

const SAVE_DELAY_MS = 900;
const MERGED_HINT = '직원 폰이 적은 메모가 있어 함께 담았습니다';
const clip = (text: string) => {
  const chars = [...text.trim()];
  return chars.length > 30 ? chars.slice(0, 30).join('') + '…' : chars.join('');
};

// The consultation memo, saved 900 ms after the last key and on leaving the
// box, merged by the back end with lines a staff phone added since the base.
export function MemoBox({ callId, memo }: { callId: number; memo: string | null }) {
  const [text, setText] = useState(memo ?? '');
  const [hint, setHint] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const textRef = useRef(text);
  const base = useRef(memo ?? '');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const live = useRef(true);

  // One save at a time: a save sent before the last one's answer would merge
  // against a base that no longer is the stored memo, and bring lines the
  // user has replaced back as a staff phone's. Keys typed meanwhile go out
  // once the answer is in.
  const saving = useRef(false);
  const again = useRef(false);
  const save = () => {
    if (saving.current) {
      again.current = true;
      return;
    }
    saving.current = true;
    const sent = textRef.current;
    const next = () => {
      saving.current = false;
      if (again.current) {
        again.current = false;
        save();
      }
    };
    update_memo_merged(callId, sent, base.current).then(
      (answer) => {
        if (textRef.current === sent) {
          base.current = answer;
          textRef.current = answer;
        } else {
          // Typed on while the answer came back: the box has seen what it
          // sent but not the staff lines merged into it, so the save waiting
          // for those keys merges those lines again, and a line the user has
          // changed since stays changed instead of coming back.
          base.current = sent;
        }
        if (live.current) {
          setFailure(null);
          setHint(answer !== sent);
          if (textRef.current === answer) setText(answer);
        }
        next();
      },
      (e) => {
        if (live.current) setFailure(`메모 저장 실패: ${error_text(e)} — 적은 글은 그대로 있습니다`);
        // The box is gone with the text: the toast says which memo was lost.
        else show_failure(`메모 저장 실패 ("${clip(sent)}"): `, e);
        next();
      },
    );
  };
  const cancelTimer = () => {
    if (timer.current === null) return false;
    clearTimeout(timer.current);
    timer.current = null;
    return true;
  };

  useEffect(() => {
    live.current = true;
    // A consultation window closed right after the last keys.
    const leaving = () => {
      if (cancelTimer()) save();
    };
    window.addEventListener('pagehide', leaving);
    return () => {
      window.removeEventListener('pagehide', leaving);
      live.current = false;
      // Keys not yet saved go out even when the call is swapped under the box.
      if (cancelTimer()) save();
    };
    // Runs once per box; the box belongs to one call.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <div className="field memo">
      <label className="field-label" htmlFor={`memo-${callId}`}>
        상담메모 (자동 저장)
      </label>
      <textarea
        id={`memo-${callId}`}
        className="memo-text"
        rows={4}
        placeholder="상담 메모를 입력하세요"
        value={text}
        onChange={(e) => {
          const v = e.target.value;
          textRef.current = v;
          setText(v);
          cancelTimer();
          timer.current = setTimeout(() => {
            timer.current = null;
            save();
          }, SAVE_DELAY_MS);
        }}
        onBlur={() => {
          // Nothing typed since the last save: sending the same text again
          // would merge it over the stored memo and bring back a line another
          // window or phone has corrected since. The hint of the last save has
          // been seen.
          if (cancelTimer() || textRef.current !== base.current) save();
          else setHint(false);
        }}
      />
      {hint && <p className="hint memo-hint">{MERGED_HINT}</p>}
      {failure !== null && (
        <p className="err-line" role="alert">
          {failure}
        </p>
      )}
    </div>
  );
}
