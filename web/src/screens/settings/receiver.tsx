// The missed-call receiver: start and stop it, its port and passphrase, the
// forwarding address for the phone's callback app and the pairing QR code.
import { PhoneIncoming } from 'lucide-react';
import { toCanvas } from 'qrcode';
import { useEffect, useRef, useState } from 'react';
import { lan_ip, missed_server_port, start_missed_server, stop_missed_server } from '../../services/phonelink';
import { get_setting, set_setting } from '../../services/settings';
import { forwarding_address, generate_passphrase, pairing_link, parse_port } from './pairing';
import { error_text, useLive } from '../../ui';

const DEFAULT_PORT = '8777';
const COPIED_MS = 2000;

const NOTE_READ = '설정을 불러오지 못했습니다.';
const NOTE_START = '서버를 시작하지 못했습니다.';
const NOTE_STOP = '서버를 멈추지 못했습니다.';
const NOTE_RENEW = '열쇠말을 바꾼 뒤 서버를 다시 시작하지 못했습니다.';
const NOTE_COPY = '복사하지 못했습니다. 주소를 직접 선택해 복사해 주세요.';
const NOTE_STORE_START = '열쇠말을 저장하지 못해 서버를 시작하지 못했습니다.';
const NOTE_STORE_RENEW = '새 열쇠말을 저장하지 못했습니다. 지금 쓰는 열쇠말은 그대로입니다.';

export function MissedReceiverSection() {
  const [portText, setPortText] = useState(DEFAULT_PORT);
  const [passphrase, setPassphrase] = useState<string | null>(null);
  const [running, setRunning] = useState<number | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [busy, setBusy] = useState(false);
  const live = useLive();
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    (async () => {
      try {
        const port = await missed_server_port();
        const token = await get_setting('missed_token');
        const stored = await get_setting('missed_port');
        if (!live()) return;
        setPortText(stored ?? DEFAULT_PORT);
        setPassphrase(token);
        setRunning(port);
      } catch {
        if (live()) setNote(NOTE_READ);
      }
    })();
    return () => {
      if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    };
  }, [live]);

  // Makes and stores a new passphrase and holds it once stored: one that was
  // not stored would be shown to phones and lost with the next start. Null,
  // with a note, when it could not be stored.
  const fresh_passphrase = async (failed: string): Promise<string | null> => {
    const made = generate_passphrase();
    try {
      await set_setting('missed_token', made);
    } catch {
      if (live()) setNote(failed);
      return null;
    }
    if (live()) setPassphrase(made);
    return made;
  };

  const guarded = (work: () => Promise<void>) => async () => {
    setBusy(true);
    try {
      await work();
    } finally {
      if (live()) setBusy(false);
    }
  };

  const start = guarded(async () => {
    const port = parse_port(portText);
    if (port === null) {
      setNote(NOTE_START);
      return;
    }
    const pass = passphrase || (await fresh_passphrase(NOTE_STORE_START));
    if (!pass || !live()) return;
    try {
      const bound = await start_missed_server(port, pass);
      if (!live()) return;
      setRunning(bound);
      setNote(null);
    } catch {
      if (live()) setNote(NOTE_START);
    }
  });

  const stop = guarded(async () => {
    try {
      await stop_missed_server();
      if (!live()) return;
      setRunning(null);
      setNote(null);
    } catch {
      if (live()) setNote(NOTE_STOP);
    }
  });

  const renew = guarded(async () => {
    const pass = await fresh_passphrase(NOTE_STORE_RENEW);
    if (!pass || running === null || !live()) return;
    try {
      await stop_missed_server();
    } catch {
      setNote(NOTE_RENEW);
      return;
    }
    try {
      // On the port it runs on: with "0" another start would pick another one.
      const typed = parse_port(portText);
      const bound = await start_missed_server(typed === null || typed === 0 ? running : typed, pass);
      if (live()) setRunning(bound);
    } catch {
      // The start stops the old receiver first, so nothing listens now.
      if (!live()) return;
      setRunning(null);
      setNote(NOTE_RENEW);
    }
  });

  const changePort = (text: string) => {
    setPortText(text);
    if (running === null) set_setting('missed_port', text).catch(() => {});
  };

  const copy = async () => {
    if (!passphrase) return;
    try {
      await navigator.clipboard.writeText(forwarding_address(addressPort, passphrase));
    } catch {
      if (live()) setNote(NOTE_COPY);
      return;
    }
    if (!live()) return;
    setCopied(true);
    if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => {
      copiedTimer.current = null;
      if (live()) setCopied(false);
    }, COPIED_MS);
  };

  const on = running !== null;
  // With "0" the system picked the port: the phone is told the one it picked.
  const addressPort = parse_port(portText) === 0 && running !== null ? String(running) : portText;
  return (
    <section className="set-sec ms-sec" aria-label="놓친 전화 받기">
      <h2 className="set-h">
        <PhoneIncoming size={16} aria-hidden="true" />
        놓친 전화 받기
      </h2>
      <p className="hint ms-lead">
        폰의 콜백앱이 못 받은 전화를 이 컴퓨터로 보내 줍니다. 앱을 고칠 필요 없이 주소만 넣으면 됩니다.
      </p>
      <PairingQr port={running} passphrase={passphrase} />
      <label className="ms-port">
        <span>받을 문 번호</span>
        <input
          type="number"
          min={0}
          max={65535}
          value={portText}
          disabled={on}
          onChange={(e) => changePort(e.target.value)}
        />
      </label>
      <div className="ms-btns">
        {on ? (
          <button type="button" className="btn-ghost" disabled={busy} onClick={() => void stop()}>
            받기 멈춤
          </button>
        ) : (
          <button type="button" className="btn-ghost" disabled={busy} onClick={() => void start()}>
            받기 시작
          </button>
        )}
        <button type="button" className="btn-ghost" disabled={busy} onClick={() => void renew()}>
          열쇠말 새로 만들기
        </button>
      </div>
      {on && passphrase && (
        <div className="ms-addr">
          <p className="ms-line">콜백앱 설정 &gt; 전달 &gt; http 에 이 주소를 넣으세요</p>
          <div className="ms-addr-row">
            <code className="mono ms-code">{forwarding_address(addressPort, passphrase)}</code>
            <button type="button" className="btn-ghost ms-copy" onClick={() => void copy()}>
              {copied ? '복사했습니다' : '복사'}
            </button>
          </div>
        </div>
      )}
      {on && (
        <>
          <p className="ms-warn">
            같은 와이파이에 있을 때만 들어옵니다. 이 컴퓨터가 꺼져 있거나 폰이 밖에 있으면 그때 온 전화는 안 들어옵니다.
          </p>
          <p className="hint ms-help">
            이 컴퓨터의 주소는 명령 프롬프트에서 ipconfig 로 확인합니다. 192.168 로 시작하는 IPv4 주소입니다.
          </p>
        </>
      )}
      {note && (
        <p className="err ms-note" role="alert">
          {note}
        </p>
      )}
    </section>
  );
}

// The pairing link as a QR code for the companion app; nothing without an
// address, a running port and a passphrase.
export function PairingQr({ port, passphrase }: { port: number | null; passphrase: string | null }) {
  const [ip, setIp] = useState<string | null>(null);
  const [drawError, setDrawError] = useState<string | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);

  const live = useLive();
  useEffect(() => {
    lan_ip().then(
      (v) => {
        if (live()) setIp(v);
      },
      () => {
        if (live()) setIp(null);
      },
    );
  }, [live]);

  const link = pairing_link(ip, port, passphrase);
  const drawing = useLive(link);
  useEffect(() => {
    const el = canvas.current;
    if (!link || !el) return;
    setDrawError(null);
    toCanvas(el, link, {
      width: 220,
      margin: 1,
      errorCorrectionLevel: 'M',
      color: { dark: '#000000', light: '#ffffff' },
    }).catch((e: unknown) => {
      if (drawing()) setDrawError(error_text(e));
    });
  }, [link, drawing]);

  if (!link) return null;
  return (
    <figure className="pq-box">
      <figcaption className="pq-title">폰에서 이 그림을 비추세요</figcaption>
      <canvas ref={canvas} className="pq-canvas" width={220} height={220} role="img" aria-label="연결 QR 코드" />
      <p className="mono pq-link">{link}</p>
      <p className="hint pq-hint">「Riveza 링크」 앱에서 QR 읽기를 누르면 됩니다</p>
      {drawError && <p className="err pq-err">{drawError}</p>}
    </figure>
  );
}
