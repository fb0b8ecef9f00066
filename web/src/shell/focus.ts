// Tab and Shift+Tab stay inside a modal box: past its last control to its
// first and back, and from outside it into it.
const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';

export function keep_tab_inside(box: HTMLElement, e: KeyboardEvent): void {
  if (e.key !== 'Tab') return;
  const items = [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !(el as HTMLButtonElement).disabled);
  e.preventDefault();
  if (items.length === 0) return;
  const at = items.indexOf(box.ownerDocument.activeElement as HTMLElement);
  const next =
    at < 0 ? (e.shiftKey ? items.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + items.length) % items.length;
  items[next].focus();
}
