import { useEffect, useState } from 'react';
import { connection_state, on_connection } from '../services/app';
import { useEvent } from '../ui';

const GRACE_MS = 1500;

// Shows itself only while the back end cannot be reached; the first moments
// of a load, before the socket opens, show nothing.
export function ConnectionLine() {
  const [connected, setConnected] = useState(connection_state);
  const [waiting, setWaiting] = useState(false);
  useEvent(on_connection, setConnected);
  // A change between the first draw and the subscription.
  useEffect(() => setConnected(connection_state()), []);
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
      {waiting ? '백엔드에 연결하는 중…' : null}
    </div>
  );
}
