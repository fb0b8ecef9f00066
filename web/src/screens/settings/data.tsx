// Counts of the stored calls, the bulk clean-ups behind their questions, and
// the missing analyses of older calls.
import { Database, RefreshCw, Trash2, TriangleAlert } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  count_calls_by_path_pattern,
  count_missing_file_calls,
  data_stats,
  delete_all_calls,
  delete_calls_by_path_pattern,
  delete_empty_calls,
  delete_error_calls,
  delete_missing_file_calls,
  type DataStats,
} from '../../services/calls';
import { extract_facts_backlog, type BacklogResult } from '../../services/intake';
import { get_setting } from '../../services/settings';
import { pick_summary_model } from '../../model/summary_model';
import { ask_confirm, show_failure, show_toast } from '../../ui';

const KEEPS_FILES = '(원본 음성파일은 보관함에 그대로 남습니다)';
const say = (text: string) => show_toast(text, 'error');
const deleted = (n: number) => `${n}건 삭제했습니다.`;

export const FULL_DELETE_FIRST = (total: number) =>
  [
    `⚠ 전체 통화 기록 ${total}건을 모두 삭제합니다.`,
    '이 작업은 되돌릴 수 없습니다(자막·요약·메모 전부 삭제).',
    '원본 음성파일은 보관함에 남지만, 다시 등록하려면 처음부터 처리해야 합니다.',
    '',
    '정말 전체 삭제할까요?',
  ].join('\n');
export const FULL_DELETE_SECOND = '마지막 확인입니다. 정말로 전체 삭제를 진행할까요?';

export function path_question(w: string, count: number): string {
  return `경로/파일명에 "${w}" 가 포함된 항목 ${count}건을 삭제할까요?\n${KEEPS_FILES}`;
}

export function backlog_message(r: BacklogResult): string {
  if (r.total === 0) return '뽑을 것이 남아 있지 않습니다.';
  const rest = r.skipped > 0 ? ` ${r.skipped}건은 뽑지 못해 다음에 다시 시도합니다.` : '';
  return `${r.total}건 중 ${r.filled}건을 채웠습니다.${rest}`;
}

const COUNTS_UNREAD = '통화 기록 수를 불러오지 못했습니다. 새로고침을 눌러 주세요.';
const NO_MODEL = '요약 모델이 아직 설정되지 않았습니다. 설정에서 모델을 먼저 받아 주세요.';
const BACKLOG_FAILED = '뽑는 중에 문제가 생겼습니다. 요약 서버가 켜져 있는지 확인해 주세요.';

// The summary model's file: the dedicated key first, then the one the
// scheduler settings keep, else the current profile's, as processing uses;
// a machine set up by the first-run setup has only the profile.
async function summary_model(profileKey: string): Promise<string> {
  const own = (await get_setting('gemma_model'))?.trim() ?? '';
  if (own !== '') return own;
  return pick_summary_model(await get_setting('schedule_gemma_model'), profileKey);
}

export function DataManagementSection({ profileKey }: { profileKey: string }) {
  const [counts, setCounts] = useState<DataStats | null>(null);
  const [unread, setUnread] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [pattern, setPattern] = useState('');
  const [backlog, setBacklog] = useState(false);
  const [backlogMsg, setBacklogMsg] = useState('');
  // Set from a deletion's click until its question is answered and its work done,
  // so a second click cannot queue a second question.
  const flow = useRef(false);

  // A failed read keeps the counts shown; with none yet, it says so instead
  // of loading for ever.
  const load = useCallback(
    () =>
      data_stats().then(
        (c) => {
          setCounts(c);
          setUnread(false);
        },
        () => setUnread(true),
      ),
    [],
  );
  useEffect(() => {
    void load();
  }, [load]);

  const run_deletion = async (op: () => Promise<number>, text: (n: number) => string) => {
    setDeleting(true);
    try {
      say(text(await op()));
      await load();
    } catch (e) {
      show_failure('삭제 실패: ', e);
    } finally {
      setDeleting(false);
    }
  };
  const guarded = (body: () => Promise<void>) => async () => {
    if (flow.current || deleting) return;
    flow.current = true;
    try {
      await body();
    } finally {
      flow.current = false;
    }
  };

  // Without the counts, nothing may be said to be absent.
  const known = () => {
    if (counts === null) say(unread ? COUNTS_UNREAD : '불러오는 중…');
    return counts !== null;
  };
  // A count that fails is not a count of none.
  const counted = async (count: () => Promise<number>) => {
    try {
      return await count();
    } catch (e) {
      show_failure('대상 조회 실패: ', e);
      return null;
    }
  };
  const simple = (n: number | undefined, none: string, question: string, op: () => Promise<number>) =>
    guarded(async () => {
      if (!known()) return;
      if (!n) {
        say(none);
        return;
      }
      if (await ask_confirm(question)) await run_deletion(op, deleted);
    });
  const deleteErrors = simple(
    counts?.error,
    '변환 실패(오류) 항목이 없습니다.',
    `변환 실패(오류) 항목 ${counts?.error}건을 삭제할까요?\n${KEEPS_FILES}`,
    delete_error_calls,
  );
  const deleteEmpty = simple(
    counts?.empty,
    '내용(자막·요약) 없는 항목이 없습니다.',
    `자막·요약이 없는 항목 ${counts?.empty}건을 삭제할까요?\n${KEEPS_FILES}`,
    delete_empty_calls,
  );
  const deleteMissing = guarded(async () => {
    const n = await counted(count_missing_file_calls);
    if (n === null) return;
    if (n === 0) {
      say('원본 파일이 없는 항목이 없습니다.');
      return;
    }
    if (await ask_confirm(`원본 음성파일이 사라진(이동·삭제된) 항목 ${n}건을 목록에서 삭제할까요?`)) {
      await run_deletion(delete_missing_file_calls, deleted);
    }
  });
  const deleteByPath = guarded(async () => {
    const w = pattern.trim();
    if (w === '') {
      say('경로나 파일명에 포함된 문자열을 입력하세요 (예: test3060)');
      return;
    }
    const n = await counted(() => count_calls_by_path_pattern(w));
    if (n === null) return;
    if (n === 0) {
      say(`"${w}" 가 포함된 항목이 없습니다.`);
      return;
    }
    if (!(await ask_confirm(path_question(w, n)))) return;
    // The count goes along: should the matches differ by now, nothing is deleted.
    await run_deletion(() => delete_calls_by_path_pattern(w, n), deleted);
    setPattern('');
  });
  const deleteAll = guarded(async () => {
    if (!known()) return;
    const total = counts?.total ?? 0;
    if (total === 0) {
      say('삭제할 통화 기록이 없습니다.');
      return;
    }
    if (!(await ask_confirm(FULL_DELETE_FIRST(total)))) return;
    if (!(await ask_confirm(FULL_DELETE_SECOND))) return;
    await run_deletion(delete_all_calls, (n) => `전체 ${n}건을 삭제했습니다.`);
  });
  const runBacklog = async () => {
    if (backlog || deleting) return;
    setBacklog(true);
    setBacklogMsg('');
    try {
      const model = await summary_model(profileKey);
      if (model === '') setBacklogMsg(NO_MODEL);
      else setBacklogMsg(backlog_message(await extract_facts_backlog(model, 50)));
    } catch {
      setBacklogMsg(BACKLOG_FAILED);
    } finally {
      setBacklog(false);
    }
  };

  const tiles: [keyof DataStats, string, string][] = [
    ['total', '전체', ''],
    ['done', '완료', 'ok'],
    ['error', '변환 실패', 'err'],
    ['pending', '처리 대기', ''],
    ['empty', '내용 없음', ''],
  ];
  return (
    <section className="set-sec" aria-label="데이터 관리">
      <h2 className="set-h">
        <Database size={16} aria-hidden="true" />
        데이터 관리
      </h2>
      {counts === null ? (
        <p role="status">{unread ? COUNTS_UNREAD : '불러오는 중…'}</p>
      ) : (
        <ul className="data-stats" aria-label="통화 기록 수">
          {tiles.map(([key, label, cls]) => (
            <li key={key} className={cls ? `data-stat ${cls}` : 'data-stat'}>
              <div className="kpi-num">{counts[key]}</div>
              <div className="data-stat-label">{label}</div>
            </li>
          ))}
        </ul>
      )}
      <button type="button" className="btn-ghost" onClick={() => void load()}>
        <RefreshCw size={14} aria-hidden="true" /> 새로고침
      </button>
      {backlogMsg && (
        <p className="set-msg" role="status">
          {backlogMsg}
        </p>
      )}
      <div className="data-actions">
        <button type="button" className="btn-ghost" disabled={backlog || deleting} onClick={() => void runBacklog()}>
          <RefreshCw size={14} className={backlog ? 'spin' : undefined} aria-hidden="true" />
          {backlog ? '옛 통화를 살피는 중…' : '옛 통화에서 할 일·금액 뽑고 응대 살피기 (50건씩)'}
        </button>
        <button type="button" className="btn-ghost" disabled={deleting} onClick={() => void deleteErrors()}>
          <Trash2 size={14} aria-hidden="true" /> 변환 실패 항목 일괄 삭제
        </button>
        <button type="button" className="btn-ghost" disabled={deleting} onClick={() => void deleteEmpty()}>
          <Trash2 size={14} aria-hidden="true" /> 내용 없는 항목 일괄 삭제
        </button>
        <button type="button" className="btn-ghost" disabled={deleting} onClick={() => void deleteMissing()}>
          <Trash2 size={14} aria-hidden="true" /> 원본 파일 없는 항목 정리
        </button>
      </div>
      <div className="set-add-row">
        <input
          type="text"
          aria-label="경로·파일명에 포함된 문자열"
          placeholder="특정 폴더/파일명 포함 항목만 삭제 (예: test3060)"
          value={pattern}
          onChange={(e) => setPattern(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void deleteByPath();
            }
          }}
        />
        <button
          type="button"
          className="btn-ghost"
          disabled={deleting}
          aria-label="경로·파일명으로 삭제"
          onClick={() => void deleteByPath()}
        >
          <Trash2 size={14} aria-hidden="true" /> 삭제
        </button>
      </div>
      <p className="hint">
        경로나 파일명에 이 문자열이 들어 있는 항목만 지웁니다. 예를 들어 「하위 폴더까지 포함」으로 스캔하다 테스트
        폴더가 통째로 들어왔다면, 그 폴더 이름을 넣으면 그 항목들만 지워지고 실제 통화 기록은 남습니다.
      </p>
      <button type="button" className="btn-ghost danger" disabled={deleting} onClick={() => void deleteAll()}>
        <TriangleAlert size={14} aria-hidden="true" /> 전체 기록 삭제 (초기화)
      </button>
      <p className="hint">
        여기서 삭제하는 건 통화 기록(자막·요약·메모) 목록입니다. 보관함의 원본 음성파일은 지워지지 않습니다.
      </p>
    </section>
  );
}
