// What every modal dialog of the interface shares: focus moves in when it opens and back where it
// was when it closes, and Tab / Shift+Tab stay inside it.
import { type KeyboardEvent, type RefObject, useLayoutEffect } from 'react';

export const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// While `open`, focuses `initial()` (or the dialog itself) and, on closing, what had the focus before.
export function useDialogFocus(dialog: RefObject<HTMLElement | null>, open: boolean, initial?: () => HTMLElement | null | undefined): void {
  useLayoutEffect(() => {
    if (!open) return;
    const active = document.activeElement;
    const before = active instanceof HTMLElement && !dialog.current?.contains(active) ? active : null;
    (initial?.() ?? dialog.current)?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps
}

// A Tab key pressed inside the dialog wraps from its last control to its first and back.
export function keepTabInside(e: KeyboardEvent, dialog: HTMLElement | null): void {
  if (e.key !== 'Tab' || !dialog) return;
  const all = Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE));
  if (all.length === 0) return;
  const first = all[0];
  const last = all[all.length - 1];
  const active = document.activeElement;
  if (e.shiftKey && (active === first || active === dialog)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && active === last) {
    e.preventDefault();
    first.focus();
  }
}
