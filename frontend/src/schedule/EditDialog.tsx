// "Edit scheduled session" / "Edit scheduled video": title (with the titles used before as
// suggestions), a session's description, and the start as a local date and time, no earlier than
// the row allows.
import { useId, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { SettingsDialogFrame } from '../components/SettingsDialogFrame';
import ui from '../components/ui.module.css';
import { getTitleHistory } from '../live/titleHistory';
import { earliestAllowed, initialLocalInput, isAllowedTime } from './editRules';
import { parseLocalInput, toLocalInput } from './wizard/rules';
import type { ScheduleRow } from './items';
import { canSave, saveScheduleEdit } from './saveEdit';
import styles from './schedule.module.css';

export function EditDialog({ row, onClose, onSaved }: { row: ScheduleRow; onClose: () => void; onSaved: () => void }) {
  const { t } = useTranslation();
  const uid = useId();
  const id = (name: string) => `${uid}-${name}`;
  const [title, setTitle] = useState(row.title);
  const [description, setDescription] = useState(row.description ?? '');
  const [scheduledFor, setScheduledFor] = useState(() => initialLocalInput(row.scheduledAt));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const history = useMemo(() => getTitleHistory(), []);
  // Re-read on every render: the dialog may stay open while the minutes pass.
  const now = new Date();
  const min = toLocalInput(earliestAllowed(row.kind, now));
  const tooEarly = scheduledFor !== '' && parseLocalInput(scheduledFor) !== null && !isAllowedTime(row.kind, scheduledFor, now);
  const cancel = () => {
    if (!busy) onClose();
  };

  async function save() {
    if (busy || !canSave({ title })) return;
    setError(null);
    setBusy(true);
    try {
      if ((await saveScheduleEdit(row, { title, description, scheduledFor })) === 'saved') {
        onSaved();
        return;
      }
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
    setBusy(false);
  }

  return (
    <SettingsDialogFrame
      title={row.kind === 'video' ? t('schedule.editVideo') : t('schedule.editSession')}
      closeLabel={t('common.close')}
      onClose={cancel}
      onCancel={cancel}
      initialFocus={(d) => d.querySelector<HTMLElement>('input')}
      footer={
        <>
          <button type="button" className={ui.secondary} onClick={cancel} disabled={busy}>
            {t('common.cancel')}
          </button>
          <button type="submit" form={id('form')} className={ui.button} disabled={busy || !canSave({ title })}>
            {busy ? t('common.savingEllipsis') : t('audio.saveChanges')}
          </button>
        </>
      }
    >
      <form
        id={id('form')}
        className={styles.form}
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <div className={ui.field}>
          <label htmlFor={id('title')} className={ui.label}>
            {t('audio.sessionTitle')}
          </label>
          <input
            id={id('title')}
            className={ui.input}
            list={id('history')}
            dir="auto"
            value={title}
            maxLength={100}
            autoComplete="off"
            onChange={(e) => setTitle(e.target.value)}
          />
          <datalist id={id('history')}>
            {history.map((h) => (
              <option key={h.title} value={h.title} />
            ))}
          </datalist>
        </div>
        {row.kind === 'session' && (
          <div className={ui.field}>
            <label htmlFor={id('description')} className={ui.label}>
              {t('audio.description')}
            </label>
            <textarea
              id={id('description')}
              className={`${ui.input} ${styles.textarea}`}
              value={description}
              rows={3}
              dir="auto"
              onChange={(e) => setDescription(e.target.value)}
            />
          </div>
        )}
        <div className={ui.field}>
          <label htmlFor={id('when')} className={ui.label}>
            {t('schedule.scheduledFor')}
          </label>
          <input
            id={id('when')}
            type="datetime-local"
            className={ui.input}
            value={scheduledFor}
            min={min}
            aria-invalid={tooEarly || undefined}
            aria-describedby={id('note')}
            onChange={(e) => setScheduledFor(e.target.value)}
          />
          <p id={id('note')} className={tooEarly ? styles.noteWarn : ui.muted}>
            {row.kind === 'video' ? t('schedule.earliestVideo') : t('schedule.earliestSession')}
            {tooEarly && ` ${t('schedule.tooEarly')}`}
          </p>
        </div>
        {error && (
          <p role="alert" className={ui.error}>
            {error}
          </p>
        )}
      </form>
    </SettingsDialogFrame>
  );
}
