// The active agents of the top bar's picker. The settings screen announces
// each change it stored, so the picker follows without a reload.
import { useEffect, useState } from 'react';
import { list_agents, type Agent } from '../services/customers';

const listeners = new Set<() => void>();

export function agents_changed(): void {
  for (const fn of [...listeners]) fn();
}

// Loads while `on`, and again after every announced change; only the latest
// answer is kept, and a failed read keeps the list that was there.
export function useActiveAgents(on: boolean): Agent[] {
  const [agents, setAgents] = useState<Agent[]>([]);
  useEffect(() => {
    if (!on) return;
    let generation = 0;
    const load = () => {
      const mine = ++generation;
      list_agents().then(
        (list) => {
          if (mine === generation) setAgents(list.filter((a) => a.is_active));
        },
        () => {},
      );
    };
    load();
    listeners.add(load);
    return () => {
      listeners.delete(load);
      generation++;
    };
  }, [on]);
  return agents;
}
