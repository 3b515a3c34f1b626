import { useTranslation } from 'react-i18next';
import styles from './StatusBadge.module.css';

export type BadgeKind = 'live' | 'scheduled' | 'pending' | 'ended';

// The badge a platform session shows. A pending session that this installation scheduled (it
// has a local start) reads as "Scheduled"; an unknown status reads like "pending".
export function sessionBadge(status: string, scheduled: boolean): BadgeKind {
  if (status === 'live') return 'live';
  if (status === 'ended') return 'ended';
  return scheduled ? 'scheduled' : 'pending';
}

export function StatusBadge({ kind }: { kind: BadgeKind }) {
  const { t } = useTranslation();
  return (
    <span className={`${styles.badge} ${styles[kind]}`}>
      {kind === 'live' && <span className={styles.dot} aria-hidden="true" />}
      {t(`dashboard.status.${kind}`)}
    </span>
  );
}
