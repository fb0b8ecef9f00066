// The settings screen's update section: a check on request and how long ago
// the last successful one was. Installing is the banner's.
import { RefreshCw } from 'lucide-react';
import { useState } from 'react';
import { check_and_note } from '../../frame/UpdateBanner';
import { last_check_hint, UPDATE_CHECKED_KEY } from '../../model/update_rules';

function read_checked_at(): { value: string | null } | null {
  try {
    return { value: window.localStorage.getItem(UPDATE_CHECKED_KEY) };
  } catch {
    return null;
  }
}

export function UpdateSection() {
  const [status, setStatus] = useState('');
  const check = () => {
    setStatus('확인 중…');
    check_and_note().then(
      (offer) => setStatus(offer ? `새 버전 ${offer.version} 이(가) 있습니다` : '최신 버전입니다'),
      () => setStatus('업데이트 서버에 연결할 수 없습니다 (아직 미배포)'),
    );
  };
  const hint = last_check_hint(read_checked_at(), Date.now());
  return (
    <section className="set-sec" aria-label="업데이트">
      <h2 className="set-h">업데이트</h2>
      <button type="button" className="btn-ghost" onClick={check}>
        <RefreshCw size={14} aria-hidden="true" />
        업데이트 확인
      </button>
      {status && (
        <p className="update-status" role="status">
          {status}
        </p>
      )}
      {hint && <p className="hint">{hint}</p>}
    </section>
  );
}
