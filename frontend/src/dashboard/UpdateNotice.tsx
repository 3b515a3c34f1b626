import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import ui from '../components/ui.module.css';
import styles from './UpdateNotice.module.css';
import { UPDATE_POLL_MS, fetchUpdateStatus, shouldShowUpdate, startUpdateInstall, type UpdateReply } from './updateNotice';

export function UpdateNotice() {
  const { t } = useTranslation();
  const [reply, setReply] = useState<UpdateReply | null>(null);
  const [postponedAt, setPostponedAt] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    let live = true;
    const poll = () => {
      setNow(Date.now());
      void fetchUpdateStatus().then((r) => live && r && setReply(r));
    };
    poll();
    const timer = setInterval(poll, UPDATE_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  if (!shouldShowUpdate(reply, postponedAt, now)) return null;

  async function install() {
    setBusy(true);
    setError('');
    const failure = await startUpdateInstall();
    if (failure) {
      setError(t(failure));
      setBusy(false);
    }
  }

  return (
    <section className={styles.notice} role="region" aria-labelledby="update-title">
      <h2 id="update-title" className={styles.title}>
        {t('updates.title')} · {reply?.latest_version ?? ''}
      </h2>
      <p>{t('updates.description')}</p>
      {reply?.release_notes && <p className={styles.notes}>{reply.release_notes}</p>}
      {error && (
        <p className={ui.error} role="alert">
          {error}
        </p>
      )}
      <div className={styles.actions}>
        <button type="button" className={ui.button} disabled={busy} onClick={install}>
          {busy ? t('updates.restarting') : t('updates.restart')}
        </button>
        {reply?.required !== true && (
          <button type="button" className={ui.secondary} onClick={() => setPostponedAt(Date.now())}>
            {t('updates.laterButton')}
          </button>
        )}
      </div>
      <p className={ui.muted}>{t('updates.later')}</p>
    </section>
  );
}
