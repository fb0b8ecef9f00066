import { LoaderCircle } from 'lucide-react';
import type { BatchProgress } from '../services/intake';

export function progress_count(p: BatchProgress | null): string {
  return p ? ` ${p.index}/${p.total}` : '';
}

export function BatchChip({ progress, onOpen }: { progress: BatchProgress | null; onOpen: () => void }) {
  return (
    <button type="button" className="top-chip" onClick={onOpen} title="[통화 작업] 화면으로 이동">
      <LoaderCircle size={14} className="spin" aria-hidden="true" />
      처리 중{progress_count(progress)}
    </button>
  );
}

export function BatchIndicator({ progress, onOpen }: { progress: BatchProgress | null; onOpen: () => void }) {
  return (
    <button type="button" className="batch-float" onClick={onOpen} title="[통화 작업] 화면으로 이동">
      <LoaderCircle size={22} className="spin" aria-hidden="true" />
      <span>
        <span className="batch-float-title">
          신규 음성파일 처리 중{progress ? ` (${progress.index}/${progress.total})` : ''}
        </span>
        {progress && (
          <span className="batch-float-sub" style={{ display: 'block' }}>
            {progress.file_name || progress.message}
          </span>
        )}
      </span>
    </button>
  );
}
