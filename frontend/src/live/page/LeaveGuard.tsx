// While a session plays, leaving the page asks first: the browser's own prompt on reload or
// close, and a dialog for a move inside the application. The server session keeps running
// either way.
import { useEffect, useId, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useBlocker } from 'react-router';
import { keepTabInside, useDialogFocus } from '../../components/modal';
import ui from '../../components/ui.module.css';
import s from './live.module.css';

export function useBeforeUnload(active: boolean) {
  useEffect(() => {
    if (!active) return;
    const onBeforeUnload = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = ''; // older engines need it set
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    return () => window.removeEventListener('beforeunload', onBeforeUnload);
  }, [active]);
}

export function LeaveGuard({ active }: { active: boolean }) {
  useBeforeUnload(active);
  const blocker = useBlocker(({ currentLocation, nextLocation }) => active && currentLocation.pathname !== nextLocation.pathname);
  if (blocker.state !== 'blocked') return null;
  return <LeaveDialog onStay={() => blocker.reset()} onLeave={() => blocker.proceed()} />;
}

function LeaveDialog({ onStay, onLeave }: { onStay: () => void; onLeave: () => void }) {
  const { t } = useTranslation();
  const id = useId();
  const stay = useRef<HTMLButtonElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  useDialogFocus(dialog, true, () => stay.current);
  return (
    <div className={s.backdrop}>
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${id}-t`}
        aria-describedby={`${id}-b`}
        className={s.dialog}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.stopPropagation();
            onStay();
          }
          keepTabInside(e, dialog.current);
        }}
      >
        <h2 id={`${id}-t`} className={s.cardTitle}>
          {t('live.leave.title')}
        </h2>
        <p id={`${id}-b`}>{t('live.leave.body')}</p>
        <div className={s.dialogButtons}>
          <button ref={stay} type="button" className={ui.secondary} onClick={onStay}>
            {t('live.leave.stay')}
          </button>
          <button type="button" className={s.danger} onClick={onLeave}>
            {t('live.leave.confirm')}
          </button>
        </div>
      </div>
    </div>
  );
}
