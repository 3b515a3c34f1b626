// A button that opens a short menu of actions (Edit, Delete). Keyboard: Enter, Space or Down
// opens it on its first item (Up: on its last); Up/Down/Home/End move; Escape closes it and gives
// the focus back to the button; Tab closes it. The menu follows the button in the document but
// is placed with fixed coordinates, so that a scrolling table around it does not clip it.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import styles from './schedule.module.css';

export interface MenuAction {
  label: string;
  danger?: boolean;
  onSelect: () => void;
}

export function OptionsMenu({ label, actions }: { label: string; actions: MenuAction[] }) {
  const id = useId();
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLUListElement>(null);
  const [open, setOpen] = useState<null | 'first' | 'last'>(null);
  const [place, setPlace] = useState<{ top: number; left: number | null; right: number | null } | null>(null);

  const items = () => Array.from(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? []);
  const close = (refocus: boolean) => {
    setOpen(null);
    if (refocus) button.current?.focus();
  };

  useLayoutEffect(() => {
    if (!open || !button.current) return;
    const r = button.current.getBoundingClientRect();
    const rtl = getComputedStyle(button.current).direction === 'rtl';
    // Below the button, its inline-end edge in line with the button's.
    setPlace({ top: r.bottom + 4, left: rtl ? r.left : null, right: rtl ? null : window.innerWidth - r.right });
  }, [open]);

  useLayoutEffect(() => {
    if (!open || !place) return;
    const all = items();
    const m = menu.current;
    // Up when there is no room below.
    if (m && button.current) {
      const r = button.current.getBoundingClientRect();
      const h = m.getBoundingClientRect().height;
      if (r.bottom + 4 + h > window.innerHeight && r.top - 4 - h >= 0) m.style.top = `${r.top - 4 - h}px`;
    }
    (open === 'last' ? all[all.length - 1] : all[0])?.focus();
  }, [open, place]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!menu.current?.contains(t) && !button.current?.contains(t)) close(false);
    };
    const onMove = () => close(false);
    document.addEventListener('mousedown', onDown);
    window.addEventListener('resize', onMove);
    window.addEventListener('scroll', onMove, true);
    return () => {
      document.removeEventListener('mousedown', onDown);
      window.removeEventListener('resize', onMove);
      window.removeEventListener('scroll', onMove, true);
    };
  }, [open]);

  function onButtonKey(e: KeyboardEvent) {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setOpen(e.key === 'ArrowDown' ? 'first' : 'last');
    }
  }

  function onMenuKey(e: KeyboardEvent) {
    const all = items();
    const at = all.indexOf(document.activeElement as HTMLElement);
    const go = (i: number) => all[(i + all.length) % all.length]?.focus();
    switch (e.key) {
      case 'ArrowDown':
        e.preventDefault();
        go(at + 1);
        break;
      case 'ArrowUp':
        e.preventDefault();
        go(at - 1);
        break;
      case 'Home':
        e.preventDefault();
        go(0);
        break;
      case 'End':
        e.preventDefault();
        go(all.length - 1);
        break;
      case 'Escape':
        e.preventDefault();
        e.stopPropagation();
        close(true);
        break;
      case 'Tab':
        close(false);
        break;
    }
  }

  function select(a: MenuAction) {
    // The focus goes back to the button first, so that a dialog the action opens returns it there.
    close(true);
    a.onSelect();
  }

  return (
    <>
      <button
        ref={button}
        type="button"
        className={styles.menuButton}
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open !== null}
        aria-controls={open ? `${id}-menu` : undefined}
        onClick={() => (open ? close(false) : setOpen('first'))}
        onKeyDown={onButtonKey}
      >
        <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true" focusable="false" fill="currentColor">
          <circle cx="12" cy="5" r="2" />
          <circle cx="12" cy="12" r="2" />
          <circle cx="12" cy="19" r="2" />
        </svg>
      </button>
      {open && (
        <ul
          ref={menu}
          id={`${id}-menu`}
          role="menu"
          aria-label={label}
          className={styles.menu}
          style={place ? { top: place.top, left: place.left ?? undefined, right: place.right ?? undefined } : { visibility: 'hidden' }}
          onKeyDown={onMenuKey}
        >
          {actions.map((a) => (
            <li key={a.label} role="none">
              <button
                type="button"
                role="menuitem"
                tabIndex={-1}
                className={`${styles.menuItem} ${a.danger ? styles.menuDanger : ''}`}
                onClick={() => select(a)}
              >
                {a.label}
              </button>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
