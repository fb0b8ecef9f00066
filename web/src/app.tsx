// The page's frame and screens, loaded by main.tsx once the first reads are out.
import { PAGE_MODE } from './frame/early';
import { StrictMode, startTransition } from 'react';
import { createRoot } from 'react-dom/client';
import { PageFrame } from './frame/PageFrame';
import { FirstRunSetup, SCREENS } from './screens';
import { ConsultView } from './screens/consult/ConsultView';
import './style/index.css';

const root = createRoot(document.getElementById('root')!);
// As a transition the first render yields to the browser every few
// milliseconds, so the socket's open and the first answers are taken in
// while the frame is being built rather than after it is drawn.
startTransition(() => {
  root.render(
    <StrictMode>
      {PAGE_MODE.kind === 'consult' ? (
        <ConsultView phone={PAGE_MODE.phone} name={PAGE_MODE.name} />
      ) : (
        <PageFrame screens={SCREENS} Setup={FirstRunSetup} />
      )}
    </StrictMode>,
  );
});
