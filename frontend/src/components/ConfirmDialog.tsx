// A small modal question with two answers (delete a session, end a live session to join another):
// the safe answer has the focus, Escape and a click on the backdrop answer it, and the confirming
// button shows `busyLabel` and both buttons are disabled while `busy`.
import { useId, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { keepTabInside, useDialogFocus } from './modal';
import ui from './ui.module.css';
import styles from './ConfirmDialog.module.css';

export interface ConfirmDialogProps {
  title: string;
  children: ReactNode; // the question
  confirmLabel: string;
  busyLabel: string;
  cancelLabel: string;
  busy?: boolean;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({ title, children, confirmLabel, busyLabel, cancelLabel, busy = false, danger = false, onConfirm, onCancel }: ConfirmDialogProps) {
  const id = useId();
  const dialog = useRef<HTMLDivElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const pressedOnBackdrop = useRef(false);
  useDialogFocus(dialog, true, () => cancel.current);
  const dismiss = () => {
    if (!busy) onCancel();
  };
  return createPortal(
    <div
      className={styles.backdrop}
      onMouseDown={(e) => {
        pressedOnBackdrop.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        if (pressedOnBackdrop.current && e.target === e.currentTarget) dismiss();
        pressedOnBackdrop.current = false;
      }}
    >
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${id}-t`}
        aria-describedby={`${id}-b`}
        aria-busy={busy || undefined}
        tabIndex={-1}
        className={styles.dialog}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            dismiss();
            return;
          }
          keepTabInside(e, dialog.current);
        }}
      >
        <h2 id={`${id}-t`} className={styles.title}>
          {title}
        </h2>
        <div id={`${id}-b`} className={styles.body}>
          {children}
        </div>
        <div className={styles.buttons}>
          <button ref={cancel} type="button" className={ui.secondary} onClick={dismiss} disabled={busy}>
            {cancelLabel}
          </button>
          <button type="button" className={danger ? styles.danger : ui.button} onClick={onConfirm} disabled={busy}>
            {busy && <span className={`${styles.spinner} ${ui.spinning}`} aria-hidden="true" />}
            {busy ? busyLabel : confirmLabel}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
