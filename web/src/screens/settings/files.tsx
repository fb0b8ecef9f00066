// Sections about what is on disk: downloaded files, the runtime folder, the
// install state of the profile's components and the free space.
import {
  ChevronDown,
  ChevronRight,
  CheckCircle2,
  Circle,
  FolderOpen,
  HardDrive,
  LoaderCircle,
  RefreshCw,
  Trash2,
} from 'lucide-react';
import { useState } from 'react';
import type { Component } from '../../model/catalogue';
import { delete_downloaded_file, list_downloaded_files, type DownloadedFile } from '../../services/runtime';
import { open_with_system } from '../../services/plugins';
import { ask_confirm, attempt, show_failure } from '../../ui';

export function DownloadedFilesSection({ onDeleted }: { onDeleted: () => void }) {
  const [files, setFiles] = useState<DownloadedFile[]>([]);
  const [open, setOpen] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [loading, setLoading] = useState(false);
  const [deleting, setDeleting] = useState<string | null>(null);
  // The last load failed: an empty list is then not "no files".
  const [unread, setUnread] = useState(false);

  const load = async (force: boolean) => {
    setLoading(true);
    try {
      setFiles(await list_downloaded_files(force));
      setLoaded(true);
      setUnread(false);
    } catch (e) {
      // The previous list stays; a refresh the user asked for says it failed.
      setUnread(true);
      if (force) show_failure('목록을 불러오지 못했습니다: ', e);
    } finally {
      setLoading(false);
    }
  };
  const toggle = () => {
    if (!open && !loaded && !loading) void load(false);
    setOpen(!open);
  };
  const remove = async (f: DownloadedFile) => {
    const size = (f.size_mb / 1024).toFixed(2);
    if (!(await ask_confirm(`"${f.label}" 을(를) 삭제할까요?\n(${size}GB — 다시 쓰려면 재다운로드 필요)`))) return;
    setDeleting(f.path_rel);
    try {
      await delete_downloaded_file(f.path_rel);
      await load(true);
      onDeleted();
    } catch (e) {
      show_failure('삭제 실패: ', e);
    } finally {
      setDeleting(null);
    }
  };
  const total = files.reduce((s, f) => s + f.size_mb, 0) / 1024;
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <section className="set-sec" aria-label="받아둔 모델·엔진">
      <h2 className="set-h-wrap">
        <button type="button" className="set-h" aria-expanded={open} onClick={toggle}>
          <Chevron size={16} aria-hidden="true" />
          <HardDrive size={16} aria-hidden="true" />
          받아둔 모델·엔진{loaded ? ` (총 ${total.toFixed(1)}GB)` : ''}
        </button>
      </h2>
      {!open && <p className="hint">눌러서 펼치면 받아둔 파일을 확인·삭제할 수 있습니다.</p>}
      {open && (
        <>
          <button type="button" className="btn-ghost" disabled={loading} onClick={() => void load(true)}>
            <RefreshCw size={14} aria-hidden="true" />
            새로고침
          </button>
          {loading && files.length === 0 ? (
            <p role="status">
              <LoaderCircle size={14} className="spin" aria-hidden="true" /> 받아둔 파일을 확인하는 중…
            </p>
          ) : files.length === 0 && unread ? (
            <p className="err-line" role="alert">
              받아둔 파일을 불러오지 못했습니다.
            </p>
          ) : files.length === 0 ? (
            <p>받아둔 파일이 없습니다.</p>
          ) : (
            <ul className="model-list">
              {files.map((f) => (
                <li key={f.path_rel}>
                  <div>
                    <div className="model-name">{f.label}</div>
                    <div className="model-size">
                      {(f.size_mb / 1024).toFixed(2)}GB{f.kind === 'temp' ? ' · 삭제해도 안전' : ''}
                    </div>
                  </div>
                  <button
                    type="button"
                    className="btn-ghost danger"
                    disabled={deleting === f.path_rel}
                    aria-label={`${f.label} 삭제`}
                    onClick={() => void remove(f)}
                  >
                    <Trash2 size={14} aria-hidden="true" />
                    {deleting === f.path_rel ? '삭제 중…' : '삭제'}
                  </button>
                </li>
              ))}
            </ul>
          )}
          <p className="hint">
            여기 있는 파일은 이미 받아진 것이라 앱을 다시 켜도 재다운로드되지 않습니다. 삭제한 항목만 다음 처리 시 다시
            받습니다.
          </p>
        </>
      )}
    </section>
  );
}

export function StorageSection({ path }: { path: string }) {
  return (
    <section className="set-sec" aria-label="저장 위치">
      <h2 className="set-h">저장 위치</h2>
      <div className="path mono">{path || '…'}</div>
      <button
        type="button"
        className="btn-ghost"
        disabled={!path}
        onClick={() => {
          void attempt('폴더 열기 실패: ', open_with_system(path));
        }}
      >
        <FolderOpen size={14} aria-hidden="true" />
        폴더 열기
      </button>
      <p className="hint">이 폴더를 통째로 삭제하면 완전 제거됩니다 (레지스트리·PATH 미오염).</p>
    </section>
  );
}

export function InstallStateSection({ items, present }: { items: Component[]; present: Record<string, boolean> }) {
  return (
    <section className="set-sec" aria-label="설치 상태">
      <h2 className="set-h">설치 상태</h2>
      <ul className="inst-list">
        {items.map((c) => (
          <li key={c.key} data-present={present[c.key] ? '1' : '0'}>
            {present[c.key] ? (
              <CheckCircle2 size={16} className="ok" aria-label="설치됨" />
            ) : (
              <Circle size={16} className="muted" aria-label="없음" />
            )}
            {c.label}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function FreeDiskSection({ freeDiskMb }: { freeDiskMb: number }) {
  return (
    <section className="set-sec" aria-label="디스크 여유">
      <h2 className="set-h">디스크 여유</h2>
      <div>{freeDiskMb > 0 ? `${(freeDiskMb / 1024).toFixed(1)} GB` : '—'}</div>
    </section>
  );
}
