// The shell interface every screen uses: invoke, listen, local-file URLs and
// consultation windows.
import { open_dialog } from './picker';
import { reload_after_reconnect } from './reconnect';
import {
  ShellClient,
  convert_file_src,
  page_label,
  take_session_token,
  type ShellEvent,
  type SocketLike,
  type WindowRequest,
} from './client';

export { convert_file_src };
export type { ShellEvent };

let storage: Storage | null = null;
try {
  storage = window.localStorage;
} catch {
  storage = null;
}
const token = take_session_token({
  hash: window.location.hash,
  storage,
  // The token leaves the address bar and the history entry.
  dropHash: () => history.replaceState(history.state, '', window.location.pathname + window.location.search),
});
const label = page_label(window.name, window.location.search);
const socketUrl = `ws://${window.location.host}/ws?label=${encodeURIComponent(label)}&token=${encodeURIComponent(token)}`;
// A browser popup keeps the title the back end gave its window across a
// reload (the page reloads itself after a reconnect); a native window keeps
// its own.
const kTitleKey = 'qedrin-window-title';
try {
  const kept = window.sessionStorage.getItem(kTitleKey);
  if (kept) document.title = kept;
} catch {
  // no storage: the page's own title stays
}
export const shell = new ShellClient(() => new WebSocket(socketUrl) as unknown as SocketLike);
reload_after_reconnect((fn) => shell.onStatus(fn));

// Popups opened inside a user's click, waiting for the back end to say where
// they go; browsers block popups opened later.
const waitingPopups: Window[] = [];

shell.onWindowRequest = (req: WindowRequest) => {
  let popup = waitingPopups.shift() ?? null;
  if (popup && popup.closed) popup = null;
  const url = '/' + req.url.replace(/^\/+/, '');
  if (popup) {
    popup.name = req.label;
    popup.location.href = url;
  } else {
    popup = window.open(url, req.label, `popup,width=${req.width},height=${req.height}`);
  }
  if (popup) title_when_loaded(popup, url, req.title);
};

// A load listener on the blank popup is gone with its document once the
// address loads, so the title waits for the new document by polling.
function title_when_loaded(popup: Window, url: string, title: string) {
  const href = new URL(url, window.location.href).href;
  let tries = 0;
  const timer = setInterval(() => {
    try {
      const loaded = popup.location.href === href && popup.document.readyState !== 'loading';
      if (loaded) {
        popup.document.title = title;
        try {
          popup.sessionStorage.setItem(kTitleKey, title);
        } catch {
          // the title holds until a reload
        }
      }
      if (loaded || popup.closed || ++tries > 100) clearInterval(timer);
    } catch {
      clearInterval(timer); // the user navigated away
    }
  }, 100);
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}, take?: number): Promise<T> {
  if (cmd === 'plugin:dialog|open') return open_dialog((c, a) => shell.invoke(c, a), args) as Promise<T>;
  return shell.invoke<T>(cmd, args, take);
}

export function listen<T = unknown>(event: string, handler: (ev: ShellEvent<T>) => void): Promise<() => void> {
  return shell.listen<T>(event, handler);
}

// Call from inside a click handler: the popup must be opened there.
export async function open_consultation_window(phone: string | null, contactName: string | null): Promise<void> {
  const popup = window.open('', '_blank', 'popup,width=620,height=780');
  if (popup) waitingPopups.push(popup);
  try {
    await invoke('open_consultation_window', { phone, contactName });
  } catch (e) {
    if (popup) {
      const i = waitingPopups.indexOf(popup);
      if (i >= 0) waitingPopups.splice(i, 1);
      popup.close();
    }
    throw e;
  }
}
