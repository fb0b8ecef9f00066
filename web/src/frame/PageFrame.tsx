import { useCallback, useEffect, useState } from 'react';
import { get_setting, set_setting } from '../services/settings';
import { restart_relay_agent } from '../remote/agent';
import { attempt, DialogHost, Notice, NOTICE_FIRST_RUN, read_local, useLive, write_local } from '../ui';
import { useActiveAgents } from './agents';
import { useBatchState, useBatchWatch } from './batch';
import { BatchChip, BatchIndicator } from './BatchIndicator';
import { ConnectionLine } from './Connection';
import { NoticeBar } from './NoticeBar';
import { useFirstRun, type SetupScreen } from './first_run';
import { Sidebar } from './Sidebar';
import type { ScreenProps, ScreenTable, TabId } from './tabs';
import { TopBar } from './TopBar';
import { UpdateBanner } from './UpdateBanner';

interface Browse {
  query: string;
  selection: number | null;
  generation: number;
}

// `Setup` is shown until the first run is complete.
export function PageFrame({ screens, Setup }: { screens: ScreenTable; Setup: SetupScreen }) {
  const setup = useFirstRun();
  const { phase, report, profileKey } = setup;
  const [tab, setTab] = useState<TabId>('dashboard');
  const [browse, setBrowse] = useState<Browse>({ query: '', selection: null, generation: 0 });
  const [collapsed, setCollapsed] = useState(() => read_local('nav_collapsed') === '1');
  const [search, setSearch] = useState('');
  const agents = useActiveAgents(phase === 'main');
  const [agent, setAgent] = useState('');
  const batch = useBatchState();
  useBatchWatch();
  const live = useLive();

  useEffect(() => {
    if (phase !== 'main') return;
    restart_relay_agent();
    get_setting('current_agent_id').then(
      (v) => {
        if (live()) setAgent(v ?? '');
      },
      () => {},
    );
  }, [phase, live]);

  const openBrowse = useCallback((query: string, selection: number | null) => {
    setBrowse((b) => ({ query, selection, generation: b.generation + 1 }));
    setTab('browse');
  }, []);
  const navigate = useCallback((to: TabId, callId?: number) => {
    if (callId !== undefined) setBrowse((b) => ({ query: '', selection: callId, generation: b.generation + 1 }));
    setTab(to);
  }, []);
  const toggle = () => {
    write_local('nav_collapsed', collapsed ? '0' : '1');
    setCollapsed(!collapsed);
  };
  const chooseAgent = (id: string) => {
    const before = agent;
    setAgent(id);
    void attempt('저장 실패: ', set_setting('current_agent_id', id), () => setAgent(before));
  };

  const main = phase === 'main';
  const openWork = () => setTab('work');
  const Screen = screens[tab];
  const props: ScreenProps = {
    tab,
    profileKey,
    freeDiskMb: report?.free_disk_mb ?? 0,
    initialQuery: browse.query,
    initialSelection: browse.selection,
    navigate,
    openNumber: (phone) => openBrowse(phone, null),
    openCall: (id) => openBrowse('', id),
    back: () => setTab('dashboard'),
  };

  // The batch indicator floats over the screen's bottom right: the screen
  // leaves room under its last row, which it would cover (and take the click).
  const floating = batch.running && !(main && tab === 'work');
  return (
    <div className="app">
      <DialogHost />
      <TopBar
        main={
          main
            ? {
                search,
                onSearchChange: setSearch,
                onSearch: () => openBrowse(search, null),
                batchChip: batch.running ? <BatchChip progress={batch.progress} onOpen={openWork} /> : null,
                agents,
                agent,
                onAgent: chooseAgent,
              }
            : null
        }
      />
      <ConnectionLine />
      <UpdateBanner />
      {main && <NoticeBar />}
      {main ? (
        <div className="body">
          <Sidebar tab={tab} collapsed={collapsed} onTab={setTab} onToggle={toggle} />
          <main className={floating ? 'content in-frame with-batch' : 'content in-frame'} aria-label="화면">
            <Notice {...NOTICE_FIRST_RUN} />
            <Screen key={tab === 'browse' ? `browse-${browse.generation}` : tab} {...props} />
          </main>
        </div>
      ) : (
        <div className="body">
          <main className="content">
            <Setup setup={setup} />
          </main>
        </div>
      )}
      {floating && <BatchIndicator progress={batch.progress} onOpen={openWork} />}
    </div>
  );
}
