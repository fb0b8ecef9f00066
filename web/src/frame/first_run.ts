// What decides whether the first-run setup is shown: the system check, the
// stored choice and whether its components are in place. The state lives in
// the frame for the life of the page; the screen is screens/setup.
import { useCallback, useEffect, useRef, useState, type ComponentType } from 'react';
import {
  installed_state,
  recommend_profile,
  read_catalogue,
  runtime_dir,
  type CatalogueEntry,
  type SystemReport,
} from '../services/runtime';
import { get_setting } from '../services/settings';
import {
  choice_items,
  installed_pairs,
  presence,
  profile_of,
  speech_model_of,
  type Component,
} from '../model/catalogue';
import { take_system_read } from './early';
import { useLive } from '../ui';

export type Phase = 'detect' | 'recommend' | 'download' | 'main';

export interface SetupState {
  phase: Phase;
  setPhase: (p: Phase) => void;
  report: SystemReport | null;
  profileKey: string;
  asrChoice: string;
  setProfileKey: (k: string) => void;
  setAsrChoice: (k: string) => void;
  entries: CatalogueEntry[];
  // Why the download addresses could not be read, when they could not.
  catalogueProblem: string | null;
  present: Record<string, boolean>;
  runtimeDir: string;
  // Looks again; answers the components still missing (none: complete).
  recheck: () => Promise<Component[]>;
}

// The screen the frame shows until the phase is 'main'.
export type SetupScreen = ComponentType<{ setup: SetupState }>;

async function check_presence(items: Component[]): Promise<Record<string, boolean> | null> {
  const answer = await installed_state(installed_pairs(items)).catch(() => []);
  if (answer.length === 0) return null;
  return presence(items, answer);
}

export function useFirstRun(): SetupState {
  const [phase, setPhase] = useState<Phase>('detect');
  const [report, setReport] = useState<SystemReport | null>(null);
  const [profileKey, setProfileKey] = useState('standard');
  const [asrChoice, setAsrChoice] = useState('whisper-turbo');
  const [entries, setEntries] = useState<CatalogueEntry[]>([]);
  const [catalogueProblem, setCatalogueProblem] = useState<string | null>(null);
  const [present, setPresent] = useState<Record<string, boolean>>({});
  const [runtimeDir, setRuntimeDir] = useState('');
  const live = useLive();
  const choice = useRef({ profileKey, asrChoice, entries });
  choice.current = { profileKey, asrChoice, entries };

  useEffect(() => {
    (async () => {
      runtime_dir().then(
        (d) => {
          if (live()) setRuntimeDir(d);
        },
        () => {},
      );
      let recommended = 'standard';
      try {
        const r = await take_system_read();
        if (!live()) return;
        setReport(r);
        const vram = Math.max(0, ...r.gpus.map((g) => g.vram_mb));
        if (r.gpus.length > 0 && vram > 0 && (await recommend_profile(vram)) === 'lite') recommended = 'lite';
      } catch {
        if (live()) setPhase('recommend');
        return;
      }
      const [p, a, cat] = await Promise.all([
        get_setting('profile_key').catch(() => null),
        get_setting('asr_model').catch(() => null),
        read_catalogue(),
      ]);
      if (!live()) return;
      const pk = p && profile_of(p) ? p : recommended;
      const ak = a && speech_model_of(a) ? a : 'whisper-turbo';
      const list = cat.items ?? [];
      setCatalogueProblem(cat.problem);
      setProfileKey(pk);
      setAsrChoice(ak);
      setEntries(list);
      const items = choice_items(pk, ak, list);
      const got = await check_presence(items);
      if (!live()) return;
      setPresent(got ?? {});
      setPhase(got && items.every((c) => got[c.key]) ? 'main' : 'recommend');
    })();
  }, [live]);

  // After files were put in place by hand.
  const recheck = useCallback(async () => {
    const { profileKey: pk, asrChoice: ak } = choice.current;
    const cat = await read_catalogue();
    const list = cat.items ?? choice.current.entries;
    setEntries(list);
    setCatalogueProblem(cat.problem);
    const items = choice_items(pk, ak, list);
    const got = await check_presence(items);
    setPresent(got ?? {});
    return items.filter((c) => !got?.[c.key]);
  }, []);

  return {
    phase,
    setPhase,
    report,
    profileKey,
    asrChoice,
    setProfileKey,
    setAsrChoice,
    entries,
    catalogueProblem,
    present,
    runtimeDir,
    recheck,
  };
}
