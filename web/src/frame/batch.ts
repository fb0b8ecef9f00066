// The batch state every view of the main window shares: one poll every 3 s,
// the progress events in between, and the outcome of the last batch this
// page started. It lives with the page, not with a screen, so leaving the
// work screen during a batch loses neither the batch nor its outcome.
import { useEffect, useState } from 'react';
import { is_batch_running } from '../services/app';
import { on_batch_progress, type BatchProgress } from '../services/intake';
import { show_failure, useEvent, useLive, usePoll } from '../ui';
import { take_batch_read } from './early';

export interface BatchOutcome {
  done: number;
  failed: number;
  // The message of the first call that failed, null when none did.
  firstError: string | null;
}

export interface BatchState {
  running: boolean;
  progress: BatchProgress | null;
  // Set when this page's batch command answers; cleared when the next starts.
  outcome: BatchOutcome | null;
}

const POLL_MS = 3000;

let state: BatchState = { running: false, progress: null, outcome: null };
// A batch command of this page that has not answered: it runs whatever an
// early poll says, since the back end may not have claimed the run yet.
let own = false;
let failed = 0;
let firstError: string | null = null;
const listeners = new Set<(s: BatchState) => void>();

function publish(change: Partial<BatchState>): void {
  state = { ...state, ...change };
  for (const fn of [...listeners]) fn(state);
}

export function batch_state(): BatchState {
  return state;
}

// The tally reads the failures off the events: the command answers only the
// number of calls done.
export function fold_progress(p: BatchProgress): void {
  if (own && p.stage === 'error') {
    failed++;
    firstError ??= p.message;
  }
  publish({ progress: p });
}

function polled(running: boolean): void {
  if (running) publish({ running: true });
  else if (!own) publish({ running: false, progress: null });
}

// The poll and the subscription, once for the page: the frame runs them.
export function useBatchWatch(): void {
  const live = useLive();
  usePoll((first) => {
    (first ? take_batch_read() : is_batch_running()).then(
      (r) => {
        if (live()) polled(r);
      },
      () => {
        /* the previous state stays */
      },
    );
  }, POLL_MS);
  useEvent(on_batch_progress, fold_progress);
}

export function useBatchState(): BatchState {
  const [shown, setShown] = useState(state);
  useEffect(() => {
    listeners.add(setShown);
    setShown(state);
    return () => {
      listeners.delete(setShown);
    };
  }, []);
  return shown;
}

// Runs a batch command of this page; its refusal or failure is a toast.
export async function run_batch(run: () => Promise<number>, failurePrefix: string): Promise<void> {
  own = true;
  failed = 0;
  firstError = null;
  publish({ running: true, progress: null, outcome: null });
  let refused = false;
  try {
    const done = await run();
    publish({ outcome: { done, failed, firstError } });
  } catch (e) {
    refused = true;
    show_failure(failurePrefix, e);
  } finally {
    own = false;
    publish({ running: false, progress: null });
  }
  // Refused because another batch runs: show that one now, not at the next poll.
  if (refused) is_batch_running().then(polled, () => {});
}

// The line under the batch section once a batch command has answered.
export function outcome_line(o: BatchOutcome): string {
  const done = `${o.done}건 처리 완료`;
  if (o.failed === 0) return `${done}. [조회] 화면에서 확인하세요.`;
  return `${done}, ${o.failed}건 실패. 첫 실패: ${o.firstError ?? ''}`;
}
