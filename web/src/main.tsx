import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { shell } from './shell';
import './style.css';

function ConnectionStatus() {
  const [connected, setConnected] = useState(shell.connected);
  useEffect(() => {
    const stop = shell.onStatus(setConnected);
    // The socket may have opened before this effect subscribed.
    setConnected(shell.connected);
    return () => { stop(); };
  }, []);
  return (
    <main className="boot">
      <h1>Qedrin 콜센터</h1>
      <p className={connected ? 'boot-ok' : 'boot-wait'} data-connected={connected ? '1' : '0'}>
        {connected ? '백엔드에 연결되었습니다' : '백엔드에 연결하는 중…'}
      </p>
    </main>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ConnectionStatus />
  </StrictMode>,
);
