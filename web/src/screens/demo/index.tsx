// The single-file test: one recording through the whole pipeline, nothing
// filed or stored; the summary and transcript land in two editable boxes.
import { FileAudio, LoaderCircle, Play, Upload } from 'lucide-react';
import { useState } from 'react';
import { engine_args, single_speech } from '../../model/engine_choice';
import type { ScreenProps } from '../../frame/tabs';
import { cancel_call, on_pipeline_progress, process_call, type PipelineProgressPayload } from '../../services/pipeline';
import { open_dialog } from '../../services/plugins';
import { read_speech_settings } from '../../services/settings';
import { error_text, show_failure, useEvent, useLive } from '../../ui';

export const RECORDING_FILTER = { name: '통화 녹음', extensions: ['m4a', 'mp3', 'wav', 'amr', '3gp', 'ogg', 'aac'] };

export function DemoScreen({ profileKey, back }: ScreenProps) {
  const [file, setFile] = useState('');
  const [processing, setProcessing] = useState(false);
  const [progress, setProgress] = useState<PipelineProgressPayload | null>(null);
  const [transcript, setTranscript] = useState('');
  const [summary, setSummary] = useState('');
  const [error, setError] = useState('');
  const live = useLive();
  useEvent(on_pipeline_progress, setProgress);

  const pick = async () => {
    const p = await open_dialog({ multiple: false, filters: [RECORDING_FILTER] }).catch(() => null);
    if (typeof p === 'string' && live()) setFile(p);
  };

  const start = async () => {
    let stored;
    try {
      stored = await read_speech_settings();
    } catch (e) {
      // Nothing on the screen changes, but the press must not look ignored.
      if (live()) show_failure('설정을 불러오지 못했습니다: ', e);
      return;
    }
    if (!live()) return;
    const args = engine_args(single_speech(stored), profileKey);
    setProcessing(true);
    setError('');
    setTranscript('');
    setSummary('');
    try {
      const r = await process_call(file, args);
      if (!live()) return;
      setTranscript(r.transcript ?? '');
      setSummary(r.summary ?? '');
    } catch (e) {
      if (live()) setError(error_text(e));
    } finally {
      if (live()) {
        setProcessing(false);
        setProgress(null);
      }
    }
  };

  return (
    <div className="card-wrap demo" role="region" aria-label="통화 처리">
      <button type="button" className="back-btn" onClick={back}>
        ← 홈
      </button>
      <h1 className="screen-title">통화 처리</h1>
      <p className="lead">녹음 파일을 골라 자막·요약을 만듭니다. 모든 처리는 이 PC에서 실행됩니다.</p>
      <section className="set-sec" aria-label="녹음 파일">
        <div className="work-row">
          <button type="button" className="btn-ghost" onClick={() => void pick()}>
            <FileAudio size={14} aria-hidden="true" />
            파일 선택
          </button>
          <span className={file ? 'path' : 'path path-none'}>{file || '선택된 파일 없음'}</span>
        </div>
        <div className="work-row">
          {processing ? (
            <button
              type="button"
              className="btn-ghost"
              onClick={() => {
                cancel_call().catch(() => {});
              }}
            >
              <LoaderCircle size={14} className="spin" aria-hidden="true" />
              취소
            </button>
          ) : (
            <button type="button" className="btn" disabled={file === ''} onClick={() => void start()}>
              <Play size={15} aria-hidden="true" />
              처리 시작
            </button>
          )}
        </div>
        {processing && progress && (
          <p className="stage-line" role="status">
            {progress.message}
          </p>
        )}
        {error !== '' && (
          <p className="err" role="alert">
            처리 실패: {error}
          </p>
        )}
      </section>
      {(transcript !== '' || summary !== '') && (
        <section className="set-sec demo-result" aria-label="처리 결과">
          <p className="gate">검토 후 사용하세요 — 자동 생성 결과는 청구·CS 근거로 쓰기 전 사람이 교정해야 합니다.</p>
          <label className="demo-field">
            <span className="caption">요약 (편집 가능)</span>
            <textarea rows={4} value={summary} onChange={(e) => setSummary(e.target.value)} />
          </label>
          <label className="demo-field">
            <span className="caption">자막 (편집 가능)</span>
            <textarea rows={10} value={transcript} onChange={(e) => setTranscript(e.target.value)} />
          </label>
          <button type="button" className="btn-ghost" disabled title="P3 후반: 서버 텍스트 업로드">
            <Upload size={14} aria-hidden="true" />
            서버 업로드 (준비 중)
          </button>
        </section>
      )}
    </div>
  );
}
