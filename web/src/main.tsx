import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { ask_first_reads } from './frame/early';
import { PageFrame } from './frame/PageFrame';
import { page_mode } from './frame/start';
import { SCREENS } from './screens';
import { ConsultView } from './screens/consult/ConsultView';
import './style/index.css';

const mode = page_mode(window.location.href, window.location.search);
if (mode.kind !== 'consult') ask_first_reads();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    {mode.kind === 'consult' ? <ConsultView phone={mode.phone} name={mode.name} /> : <PageFrame screens={SCREENS} />}
  </StrictMode>,
);
