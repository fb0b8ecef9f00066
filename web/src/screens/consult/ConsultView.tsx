import { format_phone } from '../../format';
import { DialogHost } from '../../ui';

// The calls of one caller, in a window of its own: no frame, no batch poll.
export function ConsultView({ phone, name }: { phone: string; name: string }) {
  const who = name || (phone ? format_phone(phone) : '발신표시제한');
  return (
    <div className="consult">
      <DialogHost />
      <header className="consult-head">상담 — {who}</header>
      <div className="consult-body">
        <p className="lead">이 손님의 통화 목록은 아직 준비 중입니다.</p>
      </div>
    </div>
  );
}
