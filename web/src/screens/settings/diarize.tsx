// Speaker separation: the switch, the model hub's token with its guide, and
// the installer of the separation environment with its progress.
import { CircleCheck, Download, ExternalLink, LoaderCircle, Users } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { open_with_system } from '../../services/plugins';
import {
  diarize_env_installed,
  diarize_gpu_status,
  install_diarize_env,
  on_diarize_setup_progress,
  type DiarizeGpu,
  type DiarizeSetupProgress,
} from '../../services/runtime';
import { get_setting, set_setting } from '../../services/settings';
import { attempt, error_text, show_failure, useEvent, useLive } from '../../ui';
import { Switch } from './engines';

const HUB = 'https://huggingface.co';

// The hub's access tokens begin with this; the hint only informs.
export const looks_like_token = (text: string) => text.trim().startsWith('hf_');

// A failure text with every copy of the secret masked, so that the token never
// reaches a toast, whatever a lower layer put into its message.
export function without_secret(text: string, secret: string): string {
  const s = secret.trim();
  return s.length < 4 ? text : text.split(s).join('••••');
}

const GUIDE: { text: string; button: string; path: string }[] = [
  {
    text: '허깅페이스는 AI 모델을 무료로 쓰는 사이트예요. 먼저 무료 가입하세요 (구글 계정으로도 됩니다).',
    button: '무료 가입하기',
    path: '/join',
  },
  {
    text: '화자분리 모델 사용에 동의하세요. 페이지가 열리면 파란 [Agree and access repository] 버튼을 누르면 됩니다.',
    button: '모델 약관 동의 페이지 열기',
    path: '/pyannote/speaker-diarization-3.1',
  },
  {
    text:
      '토큰(비밀 열쇠)을 만드세요. 페이지 맨 위 탭에서 토큰 종류를 "Read"로 고르고(Fine-grained 말고) 만든 뒤 복사하세요. ' +
      'Fine-grained 토큰으로는 보호된 pyannote 모델을 받을 수 없어 화자분리가 403 오류로 실패합니다. ' +
      '이미 Fine-grained 토큰이 있다면 옆의 연필 아이콘을 눌러 "Read access to contents of all public gated repos you can access"를 켜세요.',
    button: '토큰 만들기 페이지 열기',
    path: '/settings/tokens',
  },
];

export function SpeakerSeparationSection() {
  const [on, setOn] = useState(false);
  const [token, setToken] = useState('');
  const [guide, setGuide] = useState(false);
  const [installed, setInstalled] = useState(false);
  const [gpu, setGpu] = useState<DiarizeGpu>('none');
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState<DiarizeSetupProgress | null>(null);
  const [error, setError] = useState('');

  // Read by the progress handler, which may run before the next render.
  const installingNow = useRef(false);

  const refresh = (force: boolean) =>
    Promise.all([
      diarize_env_installed().then(setInstalled, () => {}),
      diarize_gpu_status(force).then(setGpu, () => {}),
    ]);
  const live = useLive();
  useEffect(() => {
    get_setting('diarize_enabled').then(
      (v) => {
        if (live()) setOn(v === 'true');
      },
      () => {},
    );
    get_setting('hf_token').then(
      (v) => {
        if (live()) setToken(v ?? '');
      },
      () => {},
    );
    void refresh(false);
  }, [live]);
  useEvent(on_diarize_setup_progress, (p) => {
    if (installingNow.current) setProgress(p);
  });

  const save = (key: string, value: string) =>
    set_setting(key, value).catch((e) => {
      show_failure(`저장 실패: ${without_secret(error_text(e), token)}\n다시 시도해주세요.`);
    });
  const install = async () => {
    installingNow.current = true;
    setInstalling(true);
    setError('');
    setProgress(null);
    try {
      await install_diarize_env();
    } catch (e) {
      setError('설치 실패: ' + without_secret(error_text(e), token));
    }
    await refresh(true);
    installingNow.current = false;
    setInstalling(false);
    setProgress(null);
  };

  const ok = looks_like_token(token);
  const busy = (
    <>
      <button type="button" className="btn-ghost" disabled>
        <LoaderCircle size={14} className="spin" aria-hidden="true" /> 설치 중…
      </button>
      {progress && (
        <p className="set-msg" role="status">
          {progress.message}
        </p>
      )}
    </>
  );
  let box: JSX.Element;
  if (installed && gpu === 'gpu') {
    box = (
      <>
        <p className="diar-done gpu">
          <CircleCheck size={14} aria-hidden="true" />
          설치 완료 · GPU 가속됨 — 화자분리가 그래픽카드로 처리됩니다.
        </p>
        {installing && busy}
      </>
    );
  } else if (installed) {
    box = (
      <>
        <p className="diar-done cpu">
          <CircleCheck size={14} aria-hidden="true" />
          설치 완료 (현재 CPU) — 아래 버튼으로 GPU 가속을 켜세요.
        </p>
        {installing ? (
          busy
        ) : (
          <>
            <button type="button" className="btn-ghost" onClick={() => void install()}>
              <Download size={14} aria-hidden="true" /> GPU 가속 켜기 (재설치)
            </button>
            <p className="hint">
              지금은 화자분리가 CPU로 돕니다. 누르면 GPU용 AI 라이브러리(약 2.5GB)를 받아 그래픽카드로 전환합니다.
              NVIDIA GPU가 있어야 합니다.
            </p>
          </>
        )}
      </>
    );
  } else {
    box = installing ? (
      busy
    ) : (
      <button type="button" className="btn-ghost" onClick={() => void install()}>
        <Download size={14} aria-hidden="true" /> 화자분리 환경 설치
      </button>
    );
  }
  return (
    <section className="set-sec" aria-label="화자분리 (고객/상담원 구분)">
      <h2 className="set-h">
        <Users size={16} aria-hidden="true" />
        화자분리 (고객/상담원 구분)
      </h2>
      <Switch
        label='화자분리 사용 — 자막에 "화자1 / 화자2" 표시'
        on={on}
        onChange={(v) => {
          setOn(v);
          void save('diarize_enabled', v ? 'true' : 'false');
        }}
      />
      <input
        type="password"
        className="diar-token"
        aria-label="허깅페이스 토큰"
        placeholder="허깅페이스 토큰 (hf_...)"
        autoComplete="off"
        spellCheck={false}
        value={token}
        onChange={(e) => setToken(e.target.value)}
        onBlur={() => {
          const t = token.trim();
          setToken(t);
          void save('hf_token', t);
        }}
      />
      <p className={ok ? 'diar-hint ok' : 'diar-hint'}>
        {ok ? '✓ 토큰이 입력되었습니다.' : '화자분리를 쓰려면 무료 토큰이 필요해요. 아래 가이드를 따라 발급하세요.'}
      </p>
      <button type="button" className="btn-ghost" aria-expanded={guide} onClick={() => setGuide(!guide)}>
        {guide ? '가이드 접기' : '🔰 처음이신가요? 토큰 발급 가이드 보기'}
      </button>
      <ol className="diar-steps">
        {guide &&
          GUIDE.map((s, i) => (
            <li key={s.path} value={i + 1}>
              <p>{s.text}</p>
              <button
                type="button"
                className="btn-ghost"
                onClick={() => {
                  // The address in the failure, so that it can be typed into a browser.
                  void attempt(`${HUB + s.path} 열기 실패: `, open_with_system(HUB + s.path));
                }}
              >
                <ExternalLink size={14} aria-hidden="true" />
                {s.button}
              </button>
            </li>
          ))}
        {guide && (
          <li value={4}>
            <p>
              복사한 토큰을 <b>맨 위 입력칸</b>에 붙여넣으세요 (Ctrl+V). 자동으로 저장됩니다.
            </p>
          </li>
        )}
        <li value={5} className="diar-install">
          <p>
            마지막으로 화자분리 실행 환경을 설치하세요. <b>Python + AI 라이브러리 약 1.5~2.5GB</b>를 받습니다(1회, 몇
            분~수십 분 소요 — 인터넷 속도에 따라 다름). 설치 중엔 창을 닫지 마세요.
          </p>
          {box}
        </li>
      </ol>
      {error && (
        <p className="err-line" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
