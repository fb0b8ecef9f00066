// The self-update offer, in every phase of the main window: checked at start
// and every three hours, and on window focus once the last attempt is half
// an hour old. An offer stays for the life of the page.
import { Download, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { check_for_update, download_and_install, restart_program, type UpdateOffer } from '../services/plugins';
import { show_failure, useLive, usePoll, write_local } from '../ui';
import { FOCUS_GAP_MS, FORCED_EVERY_MS, UPDATE_CHECKED_KEY } from '../model/update_rules';

// The banner of the page, told of every offer a check finds.
const offered = new Set<(offer: UpdateOffer) => void>();

// The check both the banner and the settings screen make: a successful
// answer (offer or none) notes its time, and an offer reaches the banner,
// which is where it is installed.
export async function check_and_note(): Promise<UpdateOffer | null> {
  const offer = await check_for_update();
  write_local(UPDATE_CHECKED_KEY, String(Date.now()));
  if (offer) for (const take of offered) take(offer);
  return offer;
}

export function UpdateBanner() {
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  const [installing, setInstalling] = useState(false);
  const lastAttempt = useRef(0);

  const live = useLive();
  const attempt = useCallback((forced: boolean) => {
    const now = Date.now();
    if (!forced && now - lastAttempt.current < FOCUS_GAP_MS) return;
    lastAttempt.current = now;
    check_and_note().catch(() => {
      /* retried by the timer or focus */
    });
  }, []);
  useEffect(() => {
    const take = (o: UpdateOffer) => {
      if (live()) setOffer(o);
    };
    offered.add(take);
    return () => {
      offered.delete(take);
    };
  }, [live]);
  usePoll(() => attempt(true), FORCED_EVERY_MS);
  useEffect(() => {
    const onFocus = () => attempt(false);
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [attempt]);

  if (!offer) return null;
  const install = () => {
    setInstalling(true);
    // The restart reloads the page on the new program.
    download_and_install(offer)
      .then(() => restart_program())
      .catch((e) => {
        // The user asked for it: a failure says why, and the button is back.
        show_failure('업데이트 설치 실패: ', e);
        if (live()) setInstalling(false);
      });
  };
  return (
    <div className="update-banner" role="status" data-update-offer={offer.version}>
      <RefreshCw size={16} aria-hidden="true" />
      <span>새 버전 {offer.version} 이(가) 있습니다.</span>
      <button type="button" className="btn-ghost" disabled={installing} onClick={install}>
        <Download size={14} aria-hidden="true" />
        {installing ? '설치 중…' : '지금 설치'}
      </button>
    </div>
  );
}
