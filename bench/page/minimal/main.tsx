// The least a page can do: render one element with React and ask the back
// end one command through the same shell client the real page uses.
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke } from '../../../web/src/shell';

function Minimal() {
  const [running, setRunning] = useState<boolean | null>(null);
  useEffect(() => {
    invoke<boolean>('is_batch_running').then(setRunning, () => {});
  }, []);
  return (
    <nav aria-label="메뉴">
      <h1>Qedrin 콜센터</h1>
      <p>{running === null ? '…' : running ? '처리 중' : '대기'}</p>
    </nav>
  );
}

createRoot(document.getElementById('root')!).render(<Minimal />);
