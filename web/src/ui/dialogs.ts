// Page-wide confirmations and toasts. Any code may add to them; the one
// DialogHost of the view shows them.

export type ToastKind = 'info' | 'warn' | 'error';

export interface Question {
  id: number;
  message: string;
  yes: string;
  no: string;
  answer: (yes: boolean) => void;
}

export interface Toast {
  id: number;
  message: string;
  kind: ToastKind;
  until: number;
}

export interface DialogState {
  question: Question | null;
  toasts: readonly Toast[];
}

const MAX_TOASTS = 4;
const SHOW_MS: Record<ToastKind, number> = { info: 3000, warn: 3000, error: 6000 };

let counter = 0;
const questions: Question[] = [];
let toasts: readonly Toast[] = [];
let state: DialogState = { question: null, toasts };
const listeners = new Set<(s: DialogState) => void>();

// Listeners hear only of changes to what is shown.
function publish(): void {
  const question = questions[0] ?? null;
  if (question === state.question && toasts === state.toasts) return;
  state = { question, toasts };
  for (const fn of [...listeners]) fn(state);
}

export function dialog_state(): DialogState {
  return state;
}

export function subscribe_dialogs(fn: (s: DialogState) => void): () => void {
  listeners.add(fn);
  return () => {
    listeners.delete(fn);
  };
}

export function ask_confirm(message: string): Promise<boolean> {
  return new Promise<boolean>((resolve) => {
    const q: Question = {
      id: ++counter,
      message,
      yes: '확인',
      no: '취소',
      answer: (yes) => {
        if (questions[0] !== q) return;
        questions.shift();
        resolve(yes);
        publish();
      },
    };
    questions.push(q);
    publish();
  });
}

export function show_toast(message: string, kind: ToastKind = 'info', now: number = Date.now()): void {
  const next = [...toasts, { id: ++counter, message, kind, until: now + SHOW_MS[kind] }];
  toasts = next.slice(Math.max(0, next.length - MAX_TOASTS));
  publish();
}

export function expire_toasts(now: number = Date.now()): void {
  const left = toasts.filter((t) => t.until > now);
  if (left.length !== toasts.length) {
    toasts = left;
    publish();
  }
}

// A rejection as the text shown after a screen's prefix.
export function error_text(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// A user action that failed: the screen's prefix ("저장 실패: ") and the bare text.
export function show_failure(prefix: string, e?: unknown): void {
  show_toast(prefix + (e === undefined ? '' : error_text(e)), 'error');
}

// Waits for a user action. When it fails, the prefix and the reason as an
// error toast, then `restore` puts the control back to what the store holds.
// Answers whether the action went through.
export async function attempt(prefix: string, action: Promise<unknown>, restore?: () => void): Promise<boolean> {
  try {
    await action;
    return true;
  } catch (e) {
    show_failure(prefix, e);
    restore?.();
    return false;
  }
}
