// The file and folder picker of browser mode: the back end has no window to
// put a system dialog on, so the page shows its own, over the folder listing
// route (names only; the page never reads a file through it).
import './picker.css';
import { session_token } from './client';
import { keep_tab_inside } from './focus';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface DialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface Listing {
  path: string;
  parent: string | null;
  dirs: string[];
  files: string[];
  unreadable?: number;
}

export type ListFn = (path: string, files: boolean, extensions: string[]) => Promise<Listing>;

export const list_folder: ListFn = async (path, files, extensions) => {
  // Each value escaped whole, a space as %20: the same text whichever way the
  // listing reads a query.
  const q = [
    ['path', path],
    ['files', files ? '1' : '0'],
    ['ext', extensions.join(',')],
    ['token', session_token()],
  ]
    .map(([k, v]) => `${k}=${encodeURIComponent(v)}`)
    .join('&');
  const res = await fetch('/local-dir?' + q, { credentials: 'same-origin', cache: 'no-store' });
  if (!res.ok) throw new Error(await res.text());
  return (await res.json()) as Listing;
};

export function join_path(dir: string, name: string): string {
  return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

interface Entry {
  name: string;
  folder: boolean;
}

// Resolves with the chosen absolute path ([path] when `multiple`), or null.
export function pick_in_page(
  options: DialogOptions = {},
  list: ListFn = list_folder,
  doc: Document = document,
): Promise<string | string[] | null> {
  const folderPick = options.directory === true;
  const extensions = (options.filters ?? []).flatMap((f) => f.extensions);
  const title = options.title ?? (folderPick ? '폴더 선택' : '파일 선택');

  return new Promise((resolve) => {
    const previousFocus = doc.activeElement as HTMLElement | null;
    const overlay = doc.createElement('div');
    overlay.className = 'qp-overlay';
    const el = (tag: string, attrs: Record<string, string>, ...children: Element[]) => {
      const node = doc.createElement(tag);
      for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
      node.append(...children);
      return node;
    };
    const button = (cls: string, text: string, extra: Record<string, string> = {}) => {
      const b = el('button', { type: 'button', class: cls, ...extra });
      b.textContent = text;
      return b;
    };
    overlay.append(
      el(
        'div',
        { class: 'qp-dialog', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'qp-title' },
        el('h2', { id: 'qp-title', class: 'qp-title' }),
        el(
          'form',
          { class: 'qp-pathbar' },
          button('qp-up', '↑ 상위 폴더', { title: '상위 폴더 (Backspace)' }),
          el('input', { class: 'qp-path', 'aria-label': '폴더 경로', spellcheck: 'false' }),
          button('qp-go', '이동', { type: 'submit' }),
        ),
        el('ul', { class: 'qp-list', role: 'listbox', tabindex: '0', 'aria-label': '폴더 내용' }),
        el('p', { class: 'qp-status', role: 'status' }),
        el(
          'div',
          { class: 'qp-actions' },
          el('span', { class: 'qp-filter' }),
          button('qp-cancel', '취소'),
          button('qp-choose', ''),
        ),
      ),
    );
    const $ = <T extends Element>(sel: string) => overlay.querySelector(sel) as T;
    const listEl = $<HTMLUListElement>('.qp-list');
    const pathInput = $<HTMLInputElement>('.qp-path');
    const status = $<HTMLParagraphElement>('.qp-status');
    const choose = $<HTMLButtonElement>('.qp-choose');
    $<HTMLHeadingElement>('.qp-title').textContent = title;
    choose.textContent = folderPick ? '이 폴더 선택' : '열기';
    const filterText = (options.filters ?? []).map((f) => `${f.name} (${f.extensions.join(', ')})`).join(' · ');
    $<HTMLSpanElement>('.qp-filter').textContent = folderPick ? '' : filterText;

    let current: Listing | null = null;
    let entries: Entry[] = [];
    let selected = -1;

    const finish = (value: string | null) => {
      overlay.remove();
      doc.removeEventListener('keydown', onKey, true);
      previousFocus?.focus?.();
      resolve(value === null ? null : options.multiple ? [value] : value);
    };

    const render = () => {
      listEl.replaceChildren();
      entries.forEach((e, i) => {
        const li = doc.createElement('li');
        li.className = 'qp-item' + (e.folder ? ' qp-folder' : ' qp-file') + (i === selected ? ' qp-selected' : '');
        li.setAttribute('role', 'option');
        li.setAttribute('aria-selected', i === selected ? 'true' : 'false');
        li.textContent = e.name;
        li.addEventListener('click', () => {
          selected = i;
          render();
        });
        li.addEventListener('dblclick', () => activate(i));
        listEl.appendChild(li);
      });
      if (selected >= 0) (listEl.children[selected] as HTMLElement | undefined)?.scrollIntoView?.({ block: 'nearest' });
      choose.disabled = !current || (!folderPick && !(selected >= 0 && !entries[selected].folder));
    };

    // Only the newest request is shown: a slow listing (the start folder)
    // must not replace the one the user asked for after it.
    let asked = 0;
    const go = async (path: string) => {
      const mine = ++asked;
      status.textContent = '불러오는 중…';
      // Choosing now would take the folder still shown, not the one asked for.
      choose.disabled = true;
      try {
        const l = await list(path, !folderPick, extensions);
        if (mine !== asked) return;
        current = l;
        entries = [
          ...l.dirs.map((name) => ({ name, folder: true })),
          ...l.files.map((name) => ({ name, folder: false })),
        ];
        selected = entries.length > 0 ? 0 : -1;
        pathInput.value = l.path;
        // Set here only, so a failed open's note is never replaced by it.
        const hidden = l.unreadable ?? 0;
        status.textContent = [
          entries.length > 0 ? '' : folderPick ? '하위 폴더가 없습니다' : '보여 줄 파일이나 폴더가 없습니다',
          hidden > 0 ? `이름을 읽을 수 없는 항목 ${hidden}개는 보이지 않습니다 — 이름을 바꾸면 보입니다` : '',
        ]
          .filter((t) => t !== '')
          .join(' · ');
      } catch (e) {
        if (mine !== asked) return;
        status.textContent = '폴더를 열 수 없습니다: ' + (e instanceof Error ? e.message : String(e));
        if (current) pathInput.value = current.path;
      }
      render();
    };

    const activate = (i: number) => {
      const e = entries[i];
      if (!e || !current) return;
      if (e.folder) void go(join_path(current.path, e.name));
      else finish(join_path(current.path, e.name));
    };

    const up = () => {
      if (current?.parent) void go(current.parent);
    };

    const onKey = (ev: KeyboardEvent) => {
      if (ev.key === 'Escape') {
        ev.preventDefault();
        ev.stopPropagation();
        finish(null);
        return;
      }
      if (ev.key === 'Tab') {
        keep_tab_inside($<HTMLDivElement>('.qp-dialog'), ev);
        return;
      }
      if (doc.activeElement === pathInput) return;
      if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
        ev.preventDefault();
        if (entries.length === 0) return;
        selected = Math.max(0, Math.min(entries.length - 1, selected + (ev.key === 'ArrowDown' ? 1 : -1)));
        render();
      } else if (ev.key === 'Enter' && doc.activeElement === listEl) {
        ev.preventDefault();
        activate(selected);
      } else if (ev.key === 'Backspace' && doc.activeElement === listEl) {
        ev.preventDefault();
        up();
      }
    };

    $<HTMLButtonElement>('.qp-up').addEventListener('click', up);
    $<HTMLFormElement>('.qp-pathbar').addEventListener('submit', (ev) => {
      ev.preventDefault();
      void go(pathInput.value.trim());
    });
    $<HTMLButtonElement>('.qp-cancel').addEventListener('click', () => finish(null));
    choose.addEventListener('click', () => {
      if (!current) return;
      if (folderPick) finish(current.path);
      else if (selected >= 0 && !entries[selected].folder) finish(join_path(current.path, entries[selected].name));
    });
    doc.addEventListener('keydown', onKey, true);
    doc.body.appendChild(overlay);
    listEl.focus();
    void go(options.defaultPath ?? '');
  });
}

// `plugin:dialog|open` for the page: the back end shows the system's chooser
// in native windows and otherwise asks the page to pick by itself.
export async function open_dialog(
  invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>,
  args: Record<string, unknown>,
): Promise<unknown> {
  const answer = await invoke('plugin:dialog|open', args);
  if (answer && typeof answer === 'object' && (answer as { pickInPage?: boolean }).pickInPage === true)
    return pick_in_page((args.options ?? {}) as DialogOptions);
  return answer;
}
