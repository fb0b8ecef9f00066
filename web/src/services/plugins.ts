// The shell's own plugin commands the page uses: pickers, opening with the
// system, the updater and the restart.
import { call } from './bridge';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface UpdateOffer {
  rid: number;
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}

// The chosen path, or null when the user cancelled.
export const open_dialog = (options: OpenDialogOptions) => call<string | null>('plugin:dialog|open', { options });
export const open_with_system = (path: string) => call<null>('plugin:shell|open', { path });
// Null when no newer version exists.
export const check_for_update = () => call<UpdateOffer | null>('plugin:updater|check', {});
export const download_and_install = (offer: UpdateOffer) =>
  call<null>('plugin:updater|download_and_install', { rid: offer.rid, onEvent: { id: 0 } });
export const restart_program = () => call<null>('plugin:process|restart', {});
