// The Opus copies: the automatic copy after each processed call, and the
// conversion of calls processed earlier with its progress and cancel.
import { FileAudio, Repeat, Square } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { cancel_opus_convert, is_opus_running } from '../../services/app';
import {
  convert_existing_opus,
  count_opus_candidates,
  on_opus_progress,
  type OpusProgress,
  type OpusResult,
} from '../../services/intake';
import { get_setting, set_settings_in_order } from '../../services/settings';
import { ask_confirm, error_text, show_failure, useEvent, useLive } from '../../ui';
import { Switch } from './engines';
import { store_setting } from './stored';

export const BITRATES: [string, string][] = [
  ['16', '16 kbps — 최소 용량 (원본의 1/9)'],
  ['24', '24 kbps — 권장 (원본의 1/6)'],
  ['32', '32 kbps — 고음질 (원본의 1/5)'],
];

// Absent means on; a stored value means on only when it is "1".
export const opus_enabled_of = (v: string | null) => v === null || v === '1';
export const bitrate_of = (v: string | null) => (BITRATES.some(([b]) => b === v) ? (v as string) : '24');

export function opus_question(count: number, bitrate: string, deleteSource: boolean): string {
  const q = `처리 완료된 통화 ${count}건을 Opus(${bitrate}kbps)로 변환할까요?`;
  return deleteSource
    ? `${q}\n\n⚠ "원본 삭제" 가 켜져 있어 압축 검증(길이 일치) 통과 시 원본 음성파일이 영구 삭제됩니다. 복구할 수 없습니다.`
    : q;
}

export function opus_summary(r: OpusResult): string {
  const mb = (r.saved_bytes / 1024 / 1024).toFixed(1);
  return `압축본 생성 ${r.converted}건 · 원본 삭제 ${r.deleted_originals}건 (${mb} MB 절약) · 실패 ${r.failed}건`;
}

export const OPUS_CANCELLED = '중단됨 — 나머지는 다음에 [기존 통화 일괄 변환]으로 이어서 처리됩니다.';

const DELETE_SOURCE_QUESTION = [
  '원본 음성파일을 삭제하고 Opus 압축본만 보관합니다.',
  '⚠ 원본은 복구할 수 없습니다. 통화녹음을 분쟁 증거로 쓸 가능성이 있다면 원본 보관을 권장합니다.',
  '(압축본 길이가 원본과 일치하는지 검증을 통과한 경우에만 삭제됩니다)',
  '계속할까요?',
].join('\n\n');

export function OpusSection() {
  const [auto, setAuto] = useState(true);
  const [bitrate, setBitrate] = useState('24');
  const [delSource, setDelSource] = useState(false);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<OpusProgress | null>(null);
  const [message, setMessage] = useState('');
  // Set from the click until the run has ended or been abandoned.
  const guard = useRef(false);

  const live = useLive();
  useEffect(() => {
    get_setting('opus_enabled').then(
      (v) => {
        if (live()) setAuto(opus_enabled_of(v));
      },
      () => {},
    );
    get_setting('opus_bitrate').then(
      (v) => {
        if (live()) setBitrate(bitrate_of(v));
      },
      () => {},
    );
    get_setting('opus_delete_original').then(
      (v) => {
        if (live()) setDelSource(v === '1');
      },
      () => {},
    );
    is_opus_running().then(
      (r) => {
        if (live() && r) setRunning(true);
      },
      () => {},
    );
  }, [live]);
  useEvent(on_opus_progress, (p) => {
    if (p.stage === 'done' || p.stage === 'cancelled') {
      setRunning(false);
      setProgress(null);
      if (p.stage === 'cancelled') setMessage(OPUS_CANCELLED);
    } else {
      setRunning(true);
      setProgress(p);
    }
  });

  // A value that was not stored: the control shows what is, read afresh, or
  // `restore` when that cannot be read.
  const write = (key: string, value: string, restore: () => void) => {
    void store_setting(
      key,
      value,
      (v) => {
        if (!live()) return;
        if (key === 'opus_enabled') setAuto(opus_enabled_of(v));
        else if (key === 'opus_bitrate') setBitrate(bitrate_of(v));
        else setDelSource(v === '1');
      },
      restore,
    );
  };
  const toggleDelete = async (on: boolean) => {
    if (on && !(await ask_confirm(DELETE_SOURCE_QUESTION))) return;
    setDelSource(on);
    write('opus_delete_original', on ? '1' : '0', () => setDelSource(!on));
  };
  const convert = async () => {
    if (guard.current || running) return;
    guard.current = true;
    setMessage('');
    try {
      await set_settings_in_order([
        ['opus_enabled', auto ? '1' : '0'],
        ['opus_bitrate', bitrate],
        ['opus_delete_original', delSource ? '1' : '0'],
      ]);
      let count: number;
      try {
        count = await count_opus_candidates();
      } catch (e) {
        show_failure('대상 조회 실패: ', e);
        return;
      }
      if (count === 0) {
        setMessage('변환할 통화가 없습니다 (처리 완료된 통화만 대상).');
        return;
      }
      if (!(await ask_confirm(opus_question(count, bitrate, delSource)))) return;
      setRunning(true);
      try {
        setMessage(opus_summary(await convert_existing_opus()));
      } catch (e) {
        setMessage('일괄 변환 실패: ' + error_text(e));
      } finally {
        setRunning(false);
        setProgress(null);
      }
    } finally {
      guard.current = false;
    }
  };
  return (
    <section className="set-sec" aria-label="음성 압축 (Opus — 스트리밍·저장 절약)">
      <h2 className="set-h">
        <FileAudio size={16} aria-hidden="true" />
        음성 압축 (Opus — 스트리밍·저장 절약)
      </h2>
      <Switch
        label="통화 처리 완료 시 Opus 압축본 자동 생성 (모바일/웹 재생용)"
        on={auto}
        onChange={(v) => {
          setAuto(v);
          write('opus_enabled', v ? '1' : '0', () => setAuto(!v));
        }}
      />
      <div className="field-row">
        <label htmlFor="opus-bitrate">음질(비트레이트)</label>
        <select
          id="opus-bitrate"
          className="opus-select"
          value={bitrate}
          onChange={(e) => {
            const v = e.target.value;
            setBitrate(v);
            write('opus_bitrate', v, () => setBitrate(bitrate));
          }}
        >
          {BITRATES.map(([v, label]) => (
            <option key={v} value={v}>
              {label}
            </option>
          ))}
        </select>
      </div>
      <label className="switch-row">
        <input
          type="checkbox"
          role="switch"
          checked={delSource}
          onChange={(e) => void toggleDelete(e.target.checked)}
        />
        <span>
          압축 후 원본 삭제 (Opus만 보관 — 저장공간 최대 절약)
          {delSource && (
            <>
              {' '}
              <b className="fail-text">⚠ 원본 영구 삭제 켜짐</b>
            </>
          )}
        </span>
      </label>
      <div className="set-btn-row">
        <button type="button" className="btn-ghost" disabled={running} onClick={() => void convert()}>
          <Repeat size={14} aria-hidden="true" /> 기존 통화 일괄 변환
        </button>
        {running && (
          <button
            type="button"
            className="btn-ghost"
            onClick={() => {
              cancel_opus_convert().catch(() => {});
            }}
          >
            <Square size={14} aria-hidden="true" /> 중단
          </button>
        )}
        {running && progress && (
          <span className="opus-progress" role="status">
            {progress.index}/{progress.total} · {progress.file_name}
          </span>
        )}
      </div>
      {message && (
        <p className="set-msg" role="status">
          {message}
        </p>
      )}
      <p className="hint">
        전화 음성 기준 24kbps면 원본의 약 1/6 크기로, 재생·AI 자막 품질 차이가 사실상 없습니다(실측 검증). 원본 보관 시
        저장공간을 원본의 11~16%만 추가로 쓰고, 스트리밍은 압축본을 사용합니다.
      </p>
    </section>
  );
}
