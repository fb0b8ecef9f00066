import { useEffect, useState, type ReactNode } from 'react';
import { save_transcript, transcript_edited_at } from '../services/calls';
import { format_edit_stamp } from './transcript';
import { show_failure, useLive } from '../ui';
import { detail_read } from './prefetch';

// Viewing or editing one call's transcript. The id is fixed for the editor's
// life: the host gives each call its own editor.
export function TranscriptEditor({
  callId,
  text,
  revision = 0,
  onSaved,
  children,
}: {
  callId: number;
  text: string;
  // Changes when a correction saved elsewhere (an editor of this call the user
  // left before its answer) reaches the text: the mark is read again.
  revision?: number;
  onSaved: (text: string) => void;
  children: ReactNode;
}) {
  const [stamp, setStamp] = useState<string | null>(null);
  const [draft, setDraft] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const [asking, setAsking] = useState(false);

  const live = useLive(callId);
  useEffect(() => {
    detail_read('edited', callId).then(
      (s) => {
        if (live()) setStamp(s);
      },
      () => {},
    );
  }, [callId, live, revision]);

  const open = () => {
    setDraft(text);
    setError('');
    setAsking(false);
  };
  const close = () => {
    setDraft(null);
    setAsking(false);
  };
  const save = async () => {
    if (draft === null) return;
    setSaving(true);
    setError('');
    try {
      await save_transcript(callId, draft);
      onSaved(draft);
      close();
      transcript_edited_at(callId).then(setStamp, () => {});
    } catch (e) {
      setError('저장하지 못했습니다. 잠시 뒤 다시 해 주세요.');
      // The editor went with the call the user left, and the typed text with it.
      if (!live()) show_failure('자막 고침 저장 실패 — 고친 내용이 저장되지 않았습니다: ', e);
    } finally {
      setSaving(false);
    }
  };
  const quit = () => {
    if (draft !== text) setAsking(true);
    else close();
  };

  return (
    <div className="te">
      <div className="te-head">
        {stamp !== null && <span className="te-mark">사람이 고침 · {format_edit_stamp(stamp)}</span>}
        {draft === null && (
          <button type="button" className="btn-ghost te-open" onClick={open}>
            고치기
          </button>
        )}
      </div>
      {draft === null ? (
        children
      ) : (
        <div className="te-edit">
          <p className="te-warn">
            자막을 고쳐 저장하면 이 통화에서 뽑아 둔 할 일·금액과 채점이 지워집니다. 다시 처리하면 새로 만들어집니다.
          </p>
          <textarea
            className="te-text"
            rows={18}
            value={draft}
            aria-label="자막 고치기"
            autoFocus
            onChange={(e) => setDraft(e.target.value)}
          />
          <div className="te-actions">
            <button type="button" className="btn" disabled={saving} onClick={save}>
              저장
            </button>
            <button type="button" className="btn-ghost" disabled={saving} onClick={quit}>
              그만두기
            </button>
          </div>
          {asking && (
            <div className="te-ask" role="alertdialog" aria-label="고친 내용을 버릴까요?">
              <span>고친 내용을 버릴까요?</span>
              <button type="button" className="btn-ghost danger" onClick={close}>
                버림
              </button>
              <button type="button" className="btn-ghost" autoFocus onClick={() => setAsking(false)}>
                계속 고침
              </button>
            </div>
          )}
          {error !== '' && (
            <p className="err-line" role="alert">
              {error}
            </p>
          )}
        </div>
      )}
    </div>
  );
}
