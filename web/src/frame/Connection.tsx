import { useEffect, useState } from 'react';
import { connection_state, on_connection } from '../services/app';
import { useEvent } from '../ui';

const GRACE_MS = 1500;

// Shows itself only while the back end cannot be reached; the first moments
// of a load, before the socket opens, show nothing.
// A page that lost its program: a restarted program has a new session and
// this page never joins it, so the line says what to do.
const LOST = '백엔드와의 연결이 끊겼습니다 — 다시 연결하는 중입니다. 계속되면 프로그램을 다시 열어 주세요.';

export function ConnectionLine() {
  const [connected, setConnected] = useState(connection_state);
  const [waiting, setWaiting] = useState(false);
  const [wasConnected, setWasConnected] = useState(connection_state);
  useEvent(on_connection, (c: boolean) => {
    setConnected(c);
    if (c) setWasConnected(true);
  });
  // A change between the first draw and the subscription.
  useEffect(() => {
    const c = connection_state();
    setConnected(c);
    if (c) setWasConnected(true);
  }, []);
  useEffect(() => {
    if (connected) {
      setWaiting(false);
      return;
    }
    const timer = window.setTimeout(() => setWaiting(true), GRACE_MS);
    return () => window.clearTimeout(timer);
  }, [connected]);
  return (
    <div className="conn-line" data-connected={connected ? '1' : '0'} role="status">
      {waiting ? (wasConnected ? LOST : '백엔드에 연결하는 중…') : null}
    </div>
  );
}
