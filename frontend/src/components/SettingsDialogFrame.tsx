// The frame of the settings dialogs (Audio Settings, Cloud services): a dimmed backdrop, a panel
// with a title, an optional description and a close cross, a scrolling body and a footer of
// buttons. Escape and a click on the backdrop cancel; the focus follows the rule of useDialogFocus.
import { useId, useRef, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { keepTabInside, useDialogFocus } from './modal';
import ui from './ui.module.css';
import styles from './SettingsDialogFrame.module.css';

export interface SettingsDialogFrameProps {
  title: string;
  description?: string;
  closeLabel: string;
  onClose: () => void; // the close cross
  onCancel: () => void; // Escape and the backdrop
  footer: ReactNode;
  children: ReactNode;
  // Where the focus goes on opening (the dialog itself when it returns nothing).
  initialFocus?: (dialog: HTMLElement) => HTMLElement | null | undefined;
  dialogRef?: RefObject<HTMLDivElement | null>;
}

export function SettingsDialogFrame({
  title,
  description,
  closeLabel,
  onClose,
  onCancel,
  footer,
  children,
  initialFocus,
  dialogRef,
}: SettingsDialogFrameProps) {
  const uid = useId();
  const ownRef = useRef<HTMLDivElement>(null);
  const ref = dialogRef ?? ownRef;
  const pressedOnBackdrop = useRef(false);
  useDialogFocus(ref, true, () => (ref.current ? initialFocus?.(ref.current) : null));

  function onKeyDown(e: KeyboardEvent<HTMLDivElement>) {
    if (e.key === 'Escape') {
      e.preventDefault();
      onCancel();
      return;
    }
    keepTabInside(e, ref.current);
  }

  return createPortal(
    <div
      className={styles.backdrop}
      onMouseDown={(e) => {
        pressedOnBackdrop.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        if (pressedOnBackdrop.current && e.target === e.currentTarget) onCancel();
        pressedOnBackdrop.current = false;
      }}
    >
      <div
        ref={ref}
        className={styles.dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${uid}-title`}
        aria-describedby={description ? `${uid}-intro` : undefined}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <div className={styles.header}>
          <div>
            <h2 id={`${uid}-title`} className={styles.title}>
              {title}
            </h2>
            {description && (
              <p id={`${uid}-intro`} className={ui.muted}>
                {description}
              </p>
            )}
          </div>
          <button type="button" className={styles.close} onClick={onClose} aria-label={closeLabel}>
            <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
              <path d="M6 6l12 12M18 6L6 18" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" />
            </svg>
          </button>
        </div>
        <div className={styles.body}>{children}</div>
        <div className={styles.footer}>{footer}</div>
      </div>
    </div>,
    document.body,
  );
}
