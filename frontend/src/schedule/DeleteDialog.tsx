// The delete confirmation: the same question as the dashboard's, "Deleting…" while the request
// runs, and the refusal or failure shown in the dialog (a video cannot be deleted yet).
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { SettingsDialogFrame } from '../components/SettingsDialogFrame';
import ui from '../components/ui.module.css';
import { deleteScheduleRow, type ScheduleRow } from './items';
import styles from './schedule.module.css';

export function DeleteDialog({ row, onClose, onDeleted }: { row: ScheduleRow; onClose: () => void; onDeleted: (row: ScheduleRow) => void }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const cancel = () => {
    if (!busy) onClose();
  };

  async function confirm() {
    setBusy(true);
    setError(null);
    try {
      await deleteScheduleRow(row);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
      setBusy(false);
      return;
    }
    onDeleted(row);
  }

  return (
    <SettingsDialogFrame
      title={t('dashboard.deleteSession')}
      closeLabel={t('common.close')}
      onClose={cancel}
      onCancel={cancel}
      initialFocus={(d) => d.querySelector<HTMLElement>('[data-cancel]')}
      footer={
        <>
          <button type="button" data-cancel className={ui.secondary} onClick={cancel} disabled={busy}>
            {error ? t('common.close') : t('common.cancel')}
          </button>
          <button type="button" className={styles.dangerButton} onClick={() => void confirm()} disabled={busy}>
            {busy ? t('common.deleting') : t('common.delete')}
          </button>
        </>
      }
    >
      <p>{t('dashboard.deleteConfirm', { title: row.title || t('common.untitled') })}</p>
      {error && (
        <p role="alert" className={ui.error}>
          {error}
        </p>
      )}
    </SettingsDialogFrame>
  );
}
