// The paired staff phones and what they report: the address to give them,
// a pairing code on demand, who fell silent, who is still waiting for a call
// back, and the latest call events. Read again every 30 s while shown.
import { Smartphone } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { ScreenProps } from '../../frame/tabs';
import { format_event_stamp, format_phone } from '../../format';
import {
  clear_pair_code,
  issue_pair_code,
  lan_ip,
  missed_server_port,
  pending_pair_code,
  phone_devices,
  phone_events_recent,
  phone_recovery_stats,
  type PhoneDevice,
  type PhoneEvent,
  type RecoveryStats,
} from '../../services/phonelink';
import { attempt, useLive, usePoll } from '../../ui';
import { device_name, kind_label, pending_age, phone_silence_status, recovery_figure, recovery_hint } from './rules';

const REFRESH_MS = 30_000;
const CODE_MS = 300_000;
const PENDING_SHOWN = 10;

// undefined: not read yet; null: the read failed.
type Slot<T> = T | null | undefined;

interface Reads {
  port: Slot<number>;
  portFailed: boolean;
  ip: Slot<string>;
  devices: Slot<PhoneDevice[]>;
  events: Slot<PhoneEvent[]>;
  stats: Slot<RecoveryStats>;
}

const Skel = ({ h, w }: { h: number; w?: number }) => (
  <div className="pd-skel" aria-hidden="true" style={{ height: h, width: w }} />
);

export function PhonesScreen({ openNumber }: ScreenProps) {
  const [r, setR] = useState<Reads>({
    port: undefined,
    portFailed: false,
    ip: undefined,
    devices: undefined,
    events: undefined,
    stats: undefined,
  });
  const [code, setCode] = useState<string | null>(null);
  const [issuing, setIssuing] = useState(false);
  const live = useLive();
  const codeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Bumped by each issue and clear, so a pending-code answer asked for before
  // them cannot bring back a cleared code or hide a new one.
  const pairGen = useRef(0);

  const stopCodeTimer = () => {
    if (codeTimer.current !== null) clearTimeout(codeTimer.current);
    codeTimer.current = null;
  };

  const put = (patch: Partial<Reads>) => {
    if (live()) setR((x) => ({ ...x, ...patch }));
  };
  const refresh = async () => {
    try {
      put({ port: await missed_server_port(), portFailed: false });
    } catch {
      put({ port: null, portFailed: true });
    }
    put({ ip: await lan_ip().catch(() => null) });
    put({ devices: await phone_devices().catch(() => null) });
    put({ events: await phone_events_recent(50).catch(() => null) });
    put({ stats: await phone_recovery_stats(30).catch(() => null) });
    try {
      const gen = pairGen.current;
      const pending = await pending_pair_code();
      if (live() && gen === pairGen.current) setCode(pending);
    } catch {
      /* the shown code stays */
    }
  };
  usePoll(() => void refresh(), REFRESH_MS);
  useEffect(() => stopCodeTimer, []);

  const issue = async () => {
    setIssuing(true);
    pairGen.current++;
    try {
      const c = await issue_pair_code();
      if (!live()) return;
      pairGen.current++;
      setCode(c);
      stopCodeTimer();
      codeTimer.current = setTimeout(() => {
        codeTimer.current = null;
        if (live()) setCode(null);
      }, CODE_MS);
    } catch {
      /* no code, no message */
    } finally {
      if (live()) setIssuing(false);
    }
  };
  const clear = () => {
    pairGen.current++;
    stopCodeTimer();
    setCode(null);
    // A code still valid on the server must not look cleared.
    void attempt('코드 지우기 실패: ', clear_pair_code());
  };

  let body: JSX.Element;
  if (r.port === undefined) body = <Skel h={72} />;
  else if (r.port === null) {
    body = (
      <p className="err">
        {r.portFailed
          ? '받는 문 상태를 확인하지 못했습니다 — 잠시 뒤 다시 보입니다'
          : '받는 문이 닫혀 있습니다. 설정 > 놓친 전화 받기를 켜야 직원 폰이 이 PC 에 붙을 수 있습니다.'}
      </p>
    );
  } else {
    body = (
      <>
        <Address ip={r.ip} port={r.port} />
        <div className="pd-pair">
          {code !== null ? (
            <>
              <span className="pair-code pd-code" aria-label="연결 코드">
                {code}
              </span>
              <span className="hint pd-pair-hint">5분 안에 폰의 「연결 코드」 칸에 넣으세요</span>
              <button type="button" className="btn-ghost" onClick={clear}>
                코드 지우기
              </button>
            </>
          ) : (
            <button type="button" className="btn-ghost" disabled={issuing} onClick={() => void issue()}>
              폰 연결하기
            </button>
          )}
        </div>
        <Devices devices={r.devices} />
        <Recovery stats={r.stats} openNumber={openNumber} />
        <h2 className="section-title pd-h">최근 통화</h2>
        <Events events={r.events} openNumber={openNumber} />
      </>
    );
  }

  return (
    <section className="card card-screen pd-screen" aria-label="직원 폰">
      <h1 className="screen-title">
        <Smartphone size={20} aria-hidden="true" />
        직원 폰
      </h1>
      {body}
    </section>
  );
}

function Address({ ip, port }: { ip: Slot<string>; port: number }) {
  return (
    <div className="pd-addr-row">
      <span className="hint pd-addr-hint">폰에 넣을 PC 주소</span>
      {ip === undefined ? (
        <Skel h={20} w={140} />
      ) : ip === null ? (
        <span className="err">
          주소를 못 찾았습니다 — 명령 프롬프트에서 ipconfig 로 192.168 로 시작하는 주소를 확인하세요
        </span>
      ) : (
        <span className="pd-addr">
          {ip}:{port}
        </span>
      )}
    </div>
  );
}

function Devices({ devices }: { devices: Slot<PhoneDevice[]> }) {
  if (devices === undefined) return <Skel h={48} />;
  if (devices === null) return <p className="err">폰 목록을 불러오지 못했습니다 — 잠시 뒤 다시 보입니다</p>;
  if (devices.length === 0) return <p className="pd-empty">아직 연결된 폰이 없습니다</p>;
  const now = Date.now();
  return (
    <ul className="pd-list" aria-label="연결된 폰">
      {devices.map((d) => {
        const quiet = phone_silence_status(d.last_seen, now);
        return (
          <li key={d.device_id} className="pd-device">
            <b className="pd-name">{device_name(d)}</b>
            <span className="pd-ver">{d.app_ver || '판 모름'}</span>
            <span className="pd-seen">{format_event_stamp(d.last_seen)}</span>
            <span className="pd-total">{d.events_total}건</span>
            {quiet.level !== 'ok' && <span className={quiet.level === 'bad' ? 'err' : 'pd-warn'}>{quiet.text}</span>}
          </li>
        );
      })}
    </ul>
  );
}

function Recovery({ stats, openNumber }: { stats: Slot<RecoveryStats>; openNumber: (phone: string) => void }) {
  let figure: JSX.Element;
  if (stats === undefined) figure = <Skel h={40} />;
  else if (stats === null) figure = <p className="pd-empty">아직 셀 수 없습니다</p>;
  else if (stats.missed_people === 0) figure = <p className="pd-empty">놓친 손님이 없습니다</p>;
  else {
    figure = (
      <div className="pd-rec">
        <span className="pd-figure">{recovery_figure(stats)}</span>
        <span className="hint pd-rec-hint">{recovery_hint(stats)}</span>
      </div>
    );
  }
  return (
    <>
      <h2 className="section-title pd-h">되찾은 전화 (지난 30일)</h2>
      {figure}
      {stats && stats.missed_people > 0 && <Pending stats={stats} openNumber={openNumber} />}
    </>
  );
}

function Pending({ stats, openNumber }: { stats: RecoveryStats; openNumber: (phone: string) => void }) {
  if (stats.pending.length === 0) return <p className="pd-empty">놓친 손님을 다 이었습니다</p>;
  // The back end lists at most ten: the rest are counted from the totals.
  const waiting = Math.max(stats.pending.length, stats.missed_people - stats.recovered_people);
  const more = waiting - PENDING_SHOWN;
  return (
    <>
      <h3 className="section-title pd-h3">아직 못 이은 손님</h3>
      <ul className="pd-list" aria-label="아직 못 이은 손님">
        {stats.pending.slice(0, PENDING_SHOWN).map((p) => {
          const age = pending_age(p);
          return (
            <li key={p.key} className="pd-pending">
              <span className={age.late ? 'err' : 'pd-warn'}>{age.text}</span>
              <button type="button" className="pd-link" onClick={() => openNumber(p.key)}>
                {format_phone(p.key)}
              </button>
            </li>
          );
        })}
      </ul>
      {more > 0 && <p className="hint pd-more">외 {more}명</p>}
    </>
  );
}

function Events({ events, openNumber }: { events: Slot<PhoneEvent[]>; openNumber: (phone: string) => void }) {
  if (events === undefined) return <Skel h={96} />;
  if (events === null) return <p className="err">최근 통화를 불러오지 못했습니다 — 잠시 뒤 다시 보입니다</p>;
  if (events.length === 0) return <p className="pd-empty">아직 들어온 통화가 없습니다</p>;
  return (
    <ul className="pd-list" aria-label="최근 통화">
      {events.map((e) => (
        <li key={e.event_id} className="pd-event">
          <span className="pd-seen">{format_event_stamp(e.at)}</span>
          <button type="button" className="pd-link" onClick={() => openNumber(e.phone)}>
            {format_phone(e.phone)}
          </button>
          <span className="pd-kind">{kind_label(e.kind)}</span>
        </li>
      ))}
    </ul>
  );
}
