// The first-run phases. The system check and the installation views sit in
// this slot; until they exist the check finds the runtime complete.
import { useEffect } from 'react';
import type { SystemReport } from '../services/runtime';

export type Phase = 'detect' | 'recommend' | 'download' | 'main';

export interface SetupState {
  phase: Phase;
  setPhase: (p: Phase) => void;
  report: SystemReport | null;
  profileKey: string;
  asrChoice: string;
}

export function FirstRunSetup({ setup }: { setup: SetupState }) {
  const { phase, setPhase } = setup;
  useEffect(() => {
    if (phase === 'detect') setPhase('main');
  }, [phase, setPhase]);
  return null;
}
