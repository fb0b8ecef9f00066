// The work screen: the two folders, the scan, batches over the last scan or
// over everything unfinished, their live progress and log, and two passes
// over the stored calls.
import { FolderOpen, ListRestart, LoaderCircle, Play, Square, Tags, Users } from 'lucide-react';
import { useEffect, useState } from 'react';
import { batch_speech, DEFAULT_SPEECH, engine_args, type SpeechChoice } from '../../model/engine_choice';
import type { ScreenProps } from '../../frame/tabs';
import { outcome_line, run_batch, useBatchState } from '../../frame/batch';
import { cancel_batch } from '../../services/app';
import { data_stats } from '../../services/calls';
import {
  archive_base_dir,
  on_batch_progress,
  process_all,
  process_batch,
  reparse_all,
  scan_recordings,
} from '../../services/intake';
import { on_pipeline_log, on_pipeline_progress, relabel_speakers } from '../../services/pipeline';
import { open_dialog } from '../../services/plugins';
import { get_setting, read_speech_settings, set_setting } from '../../services/settings';
import { ask_confirm, attempt, show_failure, show_toast, useEvent, useFramed, useLive } from '../../ui';
import { chip_states, EMPTY_LIVE, fold, LOG_COLLAPSED, STAGE_CHIPS, type Live } from './live';
import { LogPane } from './LogPane';

const toast = (message: string) => show_toast(message, 'error');

const ALL_QUESTION = (n: number) =>
  `보관함에 있는 미처리 항목 ${n}건을 전부 처리합니다.\n` +
  '※ 이 작업은 "녹음 폴더" 설정과 무관하게, 과거에 등록됐던 것까지 보관함에 있는 모든 미처리 통화를 대상으로 합니다.\n' +
  '계속할까요?';

// A picked path, or null when the picker was cancelled or failed.
async function pick_folder(): Promise<string | null> {
  const p = await open_dialog({ directory: true }).catch(() => null);
  return typeof p === 'string' ? p : null;
}

export function WorkScreen({ profileKey, back }: ScreenProps) {
  const [folder, setFolder] = useState('');
  const [recursive, setRecursive] = useState(false);
  const [scanned, setScanned] = useState<number[]>([]);
  const [scanning, setScanning] = useState(false);
  const [archive, setArchive] = useState('');
  const { running, progress, outcome } = useBatchState();
  const [renumbering, setRenumbering] = useState(false);
  const [relabelling, setRelabelling] = useState(false);
  const [speech, setSpeech] = useState<SpeechChoice>(DEFAULT_SPEECH);
  const [feed, update] = useFramed<Live>(EMPTY_LIVE);
  const live = useLive();

  useEffect(() => {
    // A folder the user picked meanwhile wins over the stored one.
    get_setting('recordings_folder').then(
      (v) => {
        if (live() && v) setFolder((f) => f || v);
      },
      () => {},
    );
    get_setting('archive_folder')
      .catch(() => null)
      .then((v) => {
        if (!live()) return;
        if (v) setArchive((a) => a || v);
        else
          archive_base_dir().then(
            (p) => {
              if (live()) setArchive((a) => a || p);
            },
            () => {},
          );
      });
    read_speech_settings().then(
      (s) => {
        if (live()) setSpeech(batch_speech(s));
      },
      () => {},
    );
  }, [live]);
  useEvent(on_batch_progress, (payload) => update((s) => fold(s, { kind: 'batch', payload })));
  useEvent(on_pipeline_progress, (payload) => update((s) => fold(s, { kind: 'pipeline', payload })));
  useEvent(on_pipeline_log, (p) => update((s) => fold(s, { kind: 'log', label: p.label, line: p.line })));

  const chooseFolder = async () => {
    const p = await pick_folder();
    if (p === null) return;
    const before = folder;
    setFolder(p);
    setScanned([]);
    void attempt('폴더 저장 실패: ', set_setting('recordings_folder', p), () => {
      if (live()) setFolder(before);
    });
  };
  const chooseArchive = async () => {
    const p = await pick_folder();
    if (p === null) return;
    const before = archive;
    setArchive(p);
    void attempt('보관함 저장 실패: ', set_setting('archive_folder', p), () => {
      if (live()) setArchive(before);
    });
  };
  const scan = async () => {
    setScanning(true);
    try {
      const ids = await scan_recordings(folder, recursive);
      if (live()) setScanned(ids);
      // The user left the screen meanwhile: its line and ids went with it,
      // and nothing else would say the recordings were filed.
      else if (ids.length > 0)
        show_toast(
          `${ids.length}개를 보관함에 가져왔습니다. [통화 작업]의 [보관함 전체 처리]로 처리할 수 있습니다.`,
          'info',
        );
    } catch (e) {
      // The last scan's line and ids would stand for this failed one, and
      // "이번 스캔분 처리" would run the earlier calls.
      if (live()) setScanned([]);
      show_failure('스캔 실패: ', e);
    } finally {
      if (live()) setScanning(false);
    }
  };

  // The batch belongs to the page: its outcome waits for this screen's return.
  const runBatch = (run: () => Promise<number>, prefix: string) => {
    update((s) => ({ ...s, batch: null }), true);
    void run_batch(run, prefix);
  };
  const processScanned = () => {
    if (scanned.length === 0) {
      toast('먼저 폴더를 선택하고 [스캔]을 눌러주세요.');
      return;
    }
    const args = engine_args(speech, profileKey);
    runBatch(() => process_batch(scanned, args), '일괄 처리 실패: ');
  };
  const processEverything = async () => {
    let n: number;
    try {
      const stats = await data_stats();
      n = stats.pending + stats.error;
    } catch (e) {
      // Not knowing how many wait is not the same as none waiting.
      show_failure('미처리 항목을 세지 못했습니다: ', e);
      return;
    }
    if (n === 0) {
      toast('보관함에 미처리 항목이 없습니다.');
      return;
    }
    if (!(await ask_confirm(ALL_QUESTION(n))) || !live()) return;
    const args = engine_args(speech, profileKey);
    runBatch(() => process_all(args), '전체 처리 실패: ');
  };

  const renumber = async () => {
    setRenumbering(true);
    try {
      const n = await reparse_all();
      toast(`${n}건의 번호 분류를 다시 매겼습니다. [조회]에서 확인하세요.`);
    } catch (e) {
      show_failure('재분류 실패: ', e);
    } finally {
      if (live()) setRenumbering(false);
    }
  };
  const relabel = async () => {
    setRelabelling(true);
    try {
      const n = await relabel_speakers();
      toast(
        n === 0
          ? '바뀐 통화가 없습니다. (화자분리 결과가 있는 통화가 없거나 이미 교정됨)'
          : `${n}건의 화자 이름표를 다시 매겼습니다. [조회]에서 확인하세요.`,
      );
    } catch (e) {
      show_failure('화자 이름표 정리 실패: ', e);
    } finally {
      if (live()) setRelabelling(false);
    }
  };

  const { pipeline, log } = feed;
  // The page's progress, known on return to the screen mid-batch.
  const batch = running ? progress : null;
  const chips = chip_states(pipeline?.stage ?? '');
  return (
    <div className="card-wrap work" role="region" aria-label="통화 작업 (일괄)">
      <button type="button" className="back-btn" onClick={back}>
        ← 홈
      </button>
      <h1 className="screen-title">통화 작업 (일괄)</h1>
      <p className="lead">녹음 폴더의 통화들을 한 번에 자막·요약합니다. (한 번에 하나씩 순차 처리 — 메모리 안전)</p>

      <section className="set-sec" aria-label="녹음 폴더">
        <h2 className="set-h">
          <FolderOpen size={16} aria-hidden="true" />
          녹음 폴더
        </h2>
        <p className={folder ? 'path' : 'path path-none'}>{folder || '폴더를 선택하세요'}</p>
        <div className="work-row">
          <button type="button" className="btn-ghost" onClick={() => void chooseFolder()}>
            폴더 선택
          </button>
          <label className="work-check">
            <input type="checkbox" checked={recursive} onChange={(e) => setRecursive(e.target.checked)} />
            하위 폴더까지 포함
          </label>
          <button type="button" className="btn-ghost" disabled={folder === '' || scanning} onClick={() => void scan()}>
            {scanning ? '스캔 중…' : '스캔'}
          </button>
        </div>
        {scanned.length > 0 && (
          <p className="work-note" role="status">
            {scanned.length}개를 보관함에 가져왔습니다. 아래 [일괄 처리]는 이번에 가져온 것만 처리합니다.
          </p>
        )}
      </section>

      <section className="set-sec" aria-label="보관함 (여기로 이동·정리)">
        <h2 className="set-h">
          <FolderOpen size={16} aria-hidden="true" />
          보관함 (여기로 이동·정리)
        </h2>
        <p className={archive ? 'path' : 'path path-none'}>{archive || '기본 폴더(앱 내부)'}</p>
        <button type="button" className="btn-ghost" onClick={() => void chooseArchive()}>
          보관함 변경
        </button>
      </section>

      <section className="set-sec" aria-label="일괄 처리">
        <h2 className="set-h">
          <Play size={16} aria-hidden="true" />
          일괄 처리
        </h2>
        {running ? (
          <>
            <div className="proc-head">
              <div className="proc-chips" aria-label="처리 단계">
                {STAGE_CHIPS.map((c, i) => (
                  <span key={c.key} className={`proc-chip ${chips[i]}`.trim()}>
                    {chips[i] === 'on' && <LoaderCircle size={12} className="spin" aria-hidden="true" />}
                    {c.label}
                  </span>
                ))}
              </div>
              <button
                type="button"
                className="btn-ghost danger proc-cancel"
                onClick={() => {
                  cancel_batch().catch(() => {});
                }}
              >
                <Square size={14} aria-hidden="true" />
                취소 (전체 중단)
              </button>
            </div>
            {batch && (
              <p className="proc-line">
                <b>
                  {batch.index}/{batch.total}
                </b>{' '}
                · {batch.file_name} · {pipeline ? pipeline.message : batch.message}
              </p>
            )}
            <LogPane
              entries={log}
              label="처리 로그"
              empty={
                <span className="term-empty">
                  <LoaderCircle size={12} className="spin" aria-hidden="true" /> 처리 준비 중…
                </span>
              }
            />
            <p className="hint">
              음성 인식(자막)은 CPU로, 요약 생성은 그래픽카드로 처리됩니다. 자막 단계엔 그래픽 메모리(VRAM)가 비어 있는
              게 정상입니다. 위 창에 진행 상황이 흐르면 작동 중입니다.
            </p>
          </>
        ) : (
          <>
            <div className="work-row">
              <button type="button" className="btn" onClick={processScanned}>
                이번 스캔분 처리
              </button>
              <button type="button" className="btn-ghost" onClick={() => void processEverything()}>
                보관함 전체 처리 (녹음 폴더와 무관)
              </button>
            </div>
            <p className="hint">
              [이번 스캔분 처리]는 방금 스캔으로 가져온 것만 처리합니다. [보관함 전체 처리]는 과거에 등록된 것까지
              보관함에 쌓인 미처리 항목을 모두, <b>녹음 폴더 설정과 무관하게</b> 처리합니다.
            </p>
            {log.length > 0 && <CollapsedLog entries={log} />}
          </>
        )}
        {outcome && (
          <p
            className={outcome.failed > 0 ? 'work-note err' : 'work-note'}
            role={outcome.failed > 0 ? 'alert' : 'status'}
          >
            {outcome_line(outcome)}
          </p>
        )}
      </section>

      <section className="set-sec" aria-label="번호 분류 정리">
        <h2 className="set-h">
          <Tags size={16} aria-hidden="true" />
          번호 분류 정리
        </h2>
        <p className="hint work-lead">
          파일명을 다시 읽어 전화번호·이름 분류를 갱신합니다 (1588·070·107 등 보강). 자막·요약은 그대로 둡니다.
        </p>
        <button type="button" className="btn-ghost" disabled={renumbering} onClick={() => void renumber()}>
          <ListRestart size={14} aria-hidden="true" />
          {renumbering ? '정리 중…' : '번호 분류 다시 매기기'}
        </button>
      </section>

      <section className="set-sec" aria-label="화자 이름표 정리">
        <h2 className="set-h">
          <Users size={16} aria-hidden="true" />
          화자 이름표 정리
        </h2>
        <p className="hint work-lead">
          이미 처리된 통화의 화자 이름표(화자1·화자2)만 다시 매깁니다. 자막 글자, 요약, 메모는 그대로 둡니다. 한 줄을 그
          줄이 시작될 때 말하던 사람이 아니라, 그 줄 안에서 더 오래 말한 사람에게 돌립니다.
        </p>
        <p className="hint work-warn">
          ⚠ 저장된 자막의 시각은 초 단위라, 소급 교정은 새로 처리하는 것보다 정밀도가 조금 낮습니다. 완전히 정확하게
          하려면 그 통화를 다시 처리하십시오.
        </p>
        <button type="button" className="btn-ghost" disabled={relabelling} onClick={() => void relabel()}>
          <Users size={14} aria-hidden="true" />
          {relabelling ? '정리 중…' : '화자 이름표 다시 매기기'}
        </button>
      </section>
    </div>
  );
}

// The log of the last batch, closed until asked for; drawn only while open.
function CollapsedLog({ entries }: { entries: Live['log'] }) {
  const [open, setOpen] = useState(false);
  return (
    <details className="proc-log" onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>마지막 처리 로그 보기 ({entries.length}줄)</summary>
      {open && <LogPane entries={entries.slice(-LOG_COLLAPSED)} label="마지막 처리 로그" collapsed />}
    </details>
  );
}
