// The delete confirmation: the dashboard's question, "Deleting…" while the request runs, and the
// refusal or failure shown in the dialog (a video cannot be deleted yet).
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../components/ConfirmDialog';
import ui from '../components/ui.module.css';
import { isolated } from '../lib/bidi';
import { deleteScheduleRow, type ScheduleRow } from './items';

export function DeleteDialog({ row, onClose, onDeleted }: { row: ScheduleRow; onClose: () => void; onDeleted: (row: ScheduleRow) => void }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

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
    <ConfirmDialog
      title={t('dashboard.deleteSession')}
      confirmLabel={t('common.delete')}
      busyLabel={t('common.deleting')}
      cancelLabel={error ? t('common.close') : t('common.cancel')}
      busy={busy}
      danger
      onConfirm={() => void confirm()}
      onCancel={onClose}
    >
      <p>{t('dashboard.deleteConfirm', { title: isolated(row.title.trim() || t('common.untitled')) })}</p>
      {error && (
        <p role="alert" className={ui.error}>
          {error}
        </p>
      )}
    </ConfirmDialog>
  );
}
