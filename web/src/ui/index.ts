export { ask_confirm, attempt, error_text, show_toast, show_failure, type ToastKind } from './dialogs';
export { DialogHost } from './DialogHost';
export { Notice } from './Notice';
export { StatusBadge } from './StatusBadge';
export * from './notices';
export { read_local, write_local } from './storage';
export { useEvent } from './useEvent';
export { useFramed } from './useFramed';
export { useLoad, type Load } from './useLoad';
