import { CalendarClock } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { Call } from '../services/calls';
import { create_callback } from '../services/customers';
import { local_to_utc_iso, UNREADABLE_BOOKING_TIME } from './rules';
import { error_text, show_failure } from '../ui';

const CLOSE_AFTER_MS = 900;

// Books a callback for this call; a failed booking keeps the form and says so.
export function CallbackBooking({ call, agentId }: { call: Call; agentId: number | null }) {
  const [open, setOpen] = useState(false);
  const [when, setWhen] = useState('');
  const [note, setNote] = useState('');
  const [saved, setSaved] = useState(false);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const live = useRef(true);
  const closer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      live.current = false;
      if (closer.current) clearTimeout(closer.current);
    },
    [],
  );

  const book = async () => {
    if (saving) return;
    const remindAt = local_to_utc_iso(when);
    if (remindAt === null) {
      setFailure('예약 저장 실패: ' + UNREADABLE_BOOKING_TIME);
      return;
    }
    setSaving(true);
    setFailure(null);
    try {
      await create_callback({
        phone: call.phone,
        contactName: call.contact_name,
        callId: call.id,
        remindAt,
        note: note.trim() === '' ? null : note,
        createdByAgentId: agentId,
      });
      if (!live.current) return;
      setSaved(true);
      closer.current = setTimeout(() => {
        closer.current = null;
        setOpen(false);
        setSaved(false);
        setWhen('');
        setNote('');
      }, CLOSE_AFTER_MS);
    } catch (e) {
      // Gone from view, the booking's failure still has to be said.
      if (live.current) setFailure('예약 저장 실패: ' + error_text(e));
      else show_failure('예약 저장 실패: ', e);
    } finally {
      if (live.current) setSaving(false);
    }
  };

  return (
    <div className="cb">
      <button
        type="button"
        className="btn-ghost cb-toggle"
        aria-expanded={open}
        onClick={() => {
          setOpen((o) => !o);
          setFailure(null);
        }}
      >
        <CalendarClock size={16} aria-hidden="true" /> 콜백/후속상담 예약
      </button>
      {open && (
        <div className="cb-form">
          <input
            type="datetime-local"
            aria-label="예약 일시"
            max="9999-12-31T23:59"
            value={when}
            onChange={(e) => setWhen(e.target.value)}
          />
          <input
            type="text"
            aria-label="예약 메모"
            placeholder="메모 (예: 견적 재확인 요청)"
            value={note}
            onChange={(e) => setNote(e.target.value)}
          />
          <button
            type="button"
            className="btn cb-save"
            disabled={when === '' || saving || saved}
            onClick={() => void book()}
          >
            {saved ? '저장됨 ✓' : '예약 저장'}
          </button>
          {failure !== null && (
            <p className="err-line" role="alert">
              {failure}
            </p>
          )}
        </div>
      )}
    </div>
  );
}
