// Remote access through the relay, and remote processing: both pairings live
// in the page; the back end only reads the settings they leave.
import { Globe, LoaderCircle, Network, RefreshCw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { restart_relay_agent, subscribe_relay_status, type RelayStatus } from '../../remote/agent';
import { DEFAULT_GPU_URL, DEFAULT_RELAY_URL, SERVICE_HOST } from '../../remote/hosts';
import {
  failure_text,
  field,
  post_pairing,
  relay_pairing_url,
  test_engines,
  without_trailing_slash,
} from '../../remote/pairing';
import { get_setting, set_setting } from '../../services/settings';
import { ask_confirm, error_text, useEvent, useLive } from '../../ui';
import { store_setting } from './stored';

const read = (key: string) =>
  get_setting(key).then(
    (v) => v ?? '',
    () => '',
  );
const write = (key: string, value: string) =>
  set_setting(key, value).then(
    () => {},
    () => {},
  );
// The issued key and what hangs on it: a pairing whose key was not stored
// would say 연결됨 while nothing could use it.
const KEY_NOT_STORED = '연결은 되었지만 인증 키를 저장하지 못했습니다: ';

const STATUS_VIEW: Record<RelayStatus['state'], { text: (s: RelayStatus) => string; colour: string }> = {
  online: { text: () => '연결됨 — 모바일에서 조회 가능', colour: '#1e9e6a' },
  connecting: { text: () => '연결 중…', colour: '#d99a06' },
  error: { text: (s) => s.detail, colour: '#c0392b' },
  off: { text: () => '꺼짐', colour: '#9aa7a3' },
};

export function RemoteAccessSection() {
  const [enabled, setEnabled] = useState(false);
  const [paired, setPaired] = useState(false);
  const [address, setAddress] = useState(DEFAULT_RELAY_URL);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const [status, setStatus] = useState<RelayStatus>({ state: 'off', detail: '' });

  const live = useLive();
  useEffect(() => {
    read('remote_enabled').then((v) => {
      if (live()) setEnabled(v === '1');
    });
    read('remote_relay_url').then((v) => {
      if (live() && v !== '') setAddress(v);
    });
    read('remote_agent_key').then((v) => {
      if (live()) setPaired(v !== '');
    });
  }, [live]);
  useEvent(subscribe_relay_status, setStatus);

  const toggle = (on: boolean) => {
    if (!paired) return;
    setEnabled(on);
    void store_setting(
      'remote_enabled',
      on ? '1' : '0',
      (v) => {
        if (live()) setEnabled(v === '1');
      },
      () => setEnabled(!on),
    ).then(restart_relay_agent);
  };

  const pair = async () => {
    const mail = email.trim();
    if (mail === '' || password === '' || busy) return;
    setBusy(true);
    setMessage('');
    try {
      const relay = address.trim() || DEFAULT_RELAY_URL;
      await write('remote_relay_url', relay);
      const r = await post_pairing(relay_pairing_url(relay), mail, password);
      // A reply without a key paired nothing, whatever its status.
      if (!r.ok || field(r.body, 'agent_key') === '') {
        setMessage(field(r.body, 'error') || `연결 실패 (${r.status})`);
        return;
      }
      try {
        await set_setting('remote_agent_key', field(r.body, 'agent_key'));
        await set_setting('remote_enabled', '1');
      } catch (e) {
        setMessage(KEY_NOT_STORED + error_text(e));
        return;
      }
      setPaired(true);
      setEnabled(true);
      setPassword('');
      const who = field(r.body, 'email') || mail;
      setMessage(
        `통합계정 "${who}" (${field(r.body, 'company')}) 연결됨 — 모바일에서 같은 통합계정으로 로그인하면 이 PC 의 통화를 볼 수 있습니다.`,
      );
      restart_relay_agent();
    } catch (e) {
      setMessage('서버에 연결할 수 없습니다: ' + failure_text(e));
    } finally {
      setBusy(false);
    }
  };

  const unpair = async () => {
    if (!(await ask_confirm('원격 연결을 해제할까요? 모바일에서 더 이상 이 PC 의 통화를 볼 수 없습니다.'))) return;
    try {
      await set_setting('remote_agent_key', '');
    } catch (e) {
      setMessage('연결을 해제하지 못했습니다: ' + error_text(e));
      return;
    }
    await write('remote_enabled', '0');
    setPaired(false);
    setEnabled(false);
    setMessage('연결 해제됨');
    restart_relay_agent();
  };

  const view = STATUS_VIEW[status.state];
  return (
    <section className="set-sec" aria-label="원격 접속 (모바일에서 통화 조회)">
      <h2 className="set-h">
        <Globe size={16} aria-hidden="true" />
        원격 접속 (모바일에서 통화 조회)
      </h2>
      <p className="hint rm-lead">
        이 PC가 중계 서버에 연결되어 있는 동안, 밖에서(휴대폰) https://{SERVICE_HOST}/cc 에 통합계정으로 로그인하면 이
        PC의 통화 기록을 검색하고 들을 수 있습니다. 공유기 설정 (포트포워딩)이나 도메인이 필요 없고, 통화 데이터는
        서버에 저장되지 않습니다(이 PC 가 원본).
      </p>
      <div className="rm-switch">
        <label className="switch-row">
          <input type="checkbox" checked={enabled} disabled={!paired} onChange={(e) => toggle(e.target.checked)} />
          <span>원격 접속 켜기</span>
        </label>
        <span className="rm-status" role="status">
          <span className="rm-dot" style={{ background: view.colour }} aria-hidden="true" />
          {view.text(status)}
        </span>
      </div>
      {paired ? (
        <button type="button" className="btn-ghost" onClick={() => void unpair()}>
          연결 해제
        </button>
      ) : (
        <div className="rm-form">
          <label className="rm-field">
            <span>통합계정 이메일</span>
            <input
              type="email"
              value={email}
              placeholder={`${SERVICE_HOST} 통합계정 이메일`}
              onChange={(e) => setEmail(e.target.value)}
            />
          </label>
          <label className="rm-field">
            <span>비밀번호</span>
            <input
              type="password"
              value={password}
              autoComplete="current-password"
              onChange={(e) => setPassword(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void pair();
              }}
            />
          </label>
          <details className="rm-adv">
            <summary>고급 — 중계 서버 주소</summary>
            <label className="rm-field">
              <span>중계 서버(WebSocket)</span>
              <input
                type="text"
                value={address}
                placeholder={DEFAULT_RELAY_URL}
                onChange={(e) => setAddress(e.target.value)}
              />
            </label>
          </details>
          <button
            type="button"
            className="btn"
            disabled={busy || email.trim() === '' || password === ''}
            onClick={() => void pair()}
          >
            {busy && <LoaderCircle size={14} className="spin" aria-hidden="true" />}계정 연결
          </button>
        </div>
      )}
      {message !== '' && (
        <p className="rm-msg" role="status">
          {message}
        </p>
      )}
    </section>
  );
}

export function RemoteProcessingSection() {
  const [server, setServer] = useState(DEFAULT_GPU_URL);
  const [paired, setPaired] = useState(false);
  const [whisper, setWhisper] = useState('');
  const [llama, setLlama] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const [testLine, setTestLine] = useState('');
  // The save on leaving a field and the test share one line: the one
  // started last has the last word.
  const lineTurn = useRef(0);
  const lineWriter = () => {
    const turn = ++lineTurn.current;
    return (text: string) => {
      if (turn === lineTurn.current) setTestLine(text);
    };
  };

  const live = useLive();
  useEffect(() => {
    read('remote_gpu_url').then((v) => {
      if (live() && v !== '') setServer(v);
    });
    read('remote_gpu_key').then((v) => {
      if (live()) setPaired(v !== '');
    });
    read('remote_whisper_url').then((v) => {
      if (live() && v !== '') setWhisper(v);
    });
    read('remote_llama_url').then((v) => {
      if (live() && v !== '') setLlama(v);
    });
  }, [live]);

  const save_addresses = async (w: string, l: string) => {
    const show = lineWriter();
    try {
      await set_setting('remote_whisper_url', w.trim());
      await set_setting('remote_llama_url', l.trim());
    } catch (e) {
      show('저장 실패: ' + error_text(e));
      return;
    }
    show(w.trim() !== '' || l.trim() !== '' ? '저장됨 — 다음 처리부터 원격 서버 사용' : '저장됨 — 로컬 처리');
  };

  const pair = async () => {
    const mail = email.trim();
    if (mail === '' || password === '') {
      setMessage('통합계정 이메일과 비밀번호를 입력하세요');
      return;
    }
    setBusy(true);
    setMessage('연결 중…');
    try {
      const base = without_trailing_slash(server.trim());
      const r = await post_pairing(base + '/api/pair', mail, password);
      const key = field(r.body, 'agent_key');
      if (!r.ok || key === '') {
        setMessage(field(r.body, 'error') || `연결 실패 (HTTP ${r.status})`);
        return;
      }
      try {
        await set_setting('remote_gpu_key', key);
      } catch (e) {
        setMessage(KEY_NOT_STORED + error_text(e));
        return;
      }
      await write('remote_gpu_url', base);
      setWhisper(base + '/whisper');
      setLlama(base + '/llama');
      await save_addresses(base + '/whisper', base + '/llama');
      setPassword('');
      setPaired(true);
      const company = field(r.body, 'company');
      setMessage('연결됨' + (company ? ' — ' + company : '') + '. 이제 외부에서도 처리됩니다.');
    } catch (e) {
      setMessage('연결 실패: ' + failure_text(e));
    } finally {
      setBusy(false);
    }
  };

  const disconnect = async () => {
    try {
      await set_setting('remote_gpu_key', '');
    } catch (e) {
      setMessage('연결을 해제하지 못했습니다: ' + error_text(e));
      return;
    }
    setPaired(false);
    setMessage('연결 해제됨 — 인증 키를 지웠습니다');
  };

  const test = async () => {
    const show = lineWriter();
    show('확인 중…');
    show(await test_engines(whisper, llama));
  };

  return (
    <section className="set-sec" aria-label="원격 처리 서버 (선택)">
      <h2 className="set-h">
        <Network size={16} aria-hidden="true" />
        원격 처리 서버 (선택)
      </h2>
      <p className="hint rm-lead">
        자막·요약을 이 PC가 아니라 처리 서버에서 돌립니다. 이 PC에 GPU가 없어도 되고, 사무실 밖에서도 쓸 수 있습니다.
        연결하지 않으면 로컬 처리로 동작하며, 원격이 실패하면 자동으로 로컬로 넘어갑니다.
      </p>
      <p className="rm-bold">{paired ? '✓ 통합계정으로 연결됨' : '통합계정으로 연결'}</p>
      {!paired && (
        <div className="rm-form">
          <label className="rm-field">
            <span>서버 주소</span>
            <input type="text" value={server} onChange={(e) => setServer(e.target.value)} />
          </label>
          <label className="rm-field">
            <span>이메일</span>
            <input
              type="email"
              value={email}
              placeholder={`${SERVICE_HOST} 통합계정`}
              onChange={(e) => setEmail(e.target.value)}
            />
          </label>
          <label className="rm-field">
            <span>비밀번호</span>
            <input
              type="password"
              value={password}
              autoComplete="current-password"
              onChange={(e) => setPassword(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !busy) void pair();
              }}
            />
          </label>
        </div>
      )}
      <button type="button" className="btn-ghost" disabled={busy} onClick={() => void (paired ? disconnect() : pair())}>
        <Network size={14} aria-hidden="true" />
        {busy ? '연결 중…' : paired ? '연결 해제' : '연결'}
      </button>
      {message !== '' && (
        <p className="rm-msg" role="status">
          {message}
        </p>
      )}
      <p className="hint">비밀번호는 저장하지 않습니다 — 연결 시 한 번만 사용하고 발급받은 키만 보관합니다.</p>
      <details className="rm-adv">
        <summary>고급 — 주소 직접 입력 (사내망에서 게이트 없이 직결할 때)</summary>
        <label className="rm-field">
          <span>자막(whisper)</span>
          <input
            type="text"
            value={whisper}
            placeholder="예: http://192.168.0.10:18080 (비우면 로컬)"
            onChange={(e) => setWhisper(e.target.value)}
            onBlur={() => void save_addresses(whisper, llama)}
          />
        </label>
        <label className="rm-field">
          <span>요약(llama)</span>
          <input
            type="text"
            value={llama}
            placeholder="예: http://192.168.0.10:18090 (비우면 로컬)"
            onChange={(e) => setLlama(e.target.value)}
            onBlur={() => void save_addresses(whisper, llama)}
          />
        </label>
        <button type="button" className="btn-ghost" onClick={() => void test()}>
          <RefreshCw size={14} aria-hidden="true" />
          연결 테스트
        </button>
        {testLine !== '' && (
          <p className="rm-msg" role="status">
            {testLine}
          </p>
        )}
        <p className="hint rm-warn">
          ⚠ 주소로 엔진에 바로 붙으면 인증이 없습니다 — 사내망에서만 쓰세요. 밖에서 쓸 때는 위의 [통합계정으로 연결]을
          이용하세요.
        </p>
      </details>
    </section>
  );
}
