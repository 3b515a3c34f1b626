// The Cloud services dialog (side menu): the keys of the cloud speech services, shown only as
// "set" with their last four characters, replaced or removed here and saved by the program.
// Values set by the environment are shown read-only. Typed keys stay in this dialog's memory.
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { SettingsDialogFrame } from '../components/SettingsDialogFrame';
import ui from '../components/ui.module.css';
import { dashboardApi } from '../lib/dashboardApi';
import { ApiError } from '../lib/http';
import { noteServerReachable, useServerStatus } from '../live/serverStatus';
import {
  CLOUD_FIELDS,
  changesBody,
  parseCloudSettings,
  refusalMessage,
  type CloudField,
  type CloudSettings,
  type Drafts,
  type FieldDraft,
  type FieldState,
} from './cloudSettings';
import { CLOUD_SERVICES, type CloudService } from './engines';
import { reloadEngines } from './useEngines';
import styles from './CloudServicesDialog.module.css';

type T = (key: string, vars?: Record<string, string>) => string;

// What the dialog says about a saved value; never more than its last four characters.
export function statusText(field: CloudField, s: FieldState, t: T): string {
  if (!s.set) return t('engines.cloud.notSet');
  if (field.kind === 'region' && s.value) return t('engines.cloud.setAs', { value: s.value });
  if (field.kind === 'account' && s.clientEmail) return t('engines.cloud.setAs', { value: s.clientEmail });
  if (field.kind === 'secret' && s.last4) return t('engines.cloud.setEndingIn', { last4: s.last4 });
  return t('engines.cloud.set');
}

const GROUPS = Object.keys(CLOUD_SERVICES) as CloudService[];

function failure(err: unknown): string {
  if (!(err instanceof ApiError)) noteServerReachable(false);
  return refusalMessage(err);
}

interface FieldProps {
  field: CloudField;
  state: FieldState;
  draft: FieldDraft | undefined;
  disabled: boolean;
  onDraft: (d: FieldDraft | undefined) => void;
}

function Field({ field, state, draft, disabled, onDraft }: FieldProps) {
  const { t } = useTranslation();
  const id = useId();
  const file = useRef<HTMLInputElement>(null);
  const [fileError, setFileError] = useState('');
  const swapButton = useRef<HTMLButtonElement>(null);
  const swapped = useRef(false);
  const label = t(`engines.cloud.fields.${field.key}`);
  const readOnly = state.fromEnvironment;
  const removing = draft?.remove === true;

  // Remove and Undo replace each other: the keyboard focus moves to the one now shown.
  useLayoutEffect(() => {
    if (swapped.current) swapButton.current?.focus();
    swapped.current = false;
  }, [removing]);
  const swap = (d: FieldDraft | undefined) => {
    swapped.current = true;
    onDraft(d);
  };
  const described = [`${id}-status`, readOnly ? `${id}-env` : '', removing ? `${id}-removing` : ''].filter(Boolean).join(' ');

  async function pick(f: File | undefined) {
    if (!f) return;
    setFileError('');
    const text = await f.text();
    try {
      JSON.parse(text);
    } catch {
      setFileError(t('engines.cloud.notJson', { file: f.name }));
      onDraft(undefined);
      return;
    }
    onDraft({ value: text, fileName: f.name });
  }

  let control;
  if (field.kind === 'account') {
    control = (
      <div className={styles.row}>
        <input
          ref={file}
          type="file"
          accept="application/json,.json"
          className={styles.fileInput}
          tabIndex={-1}
          aria-hidden="true"
          onChange={(e) => {
            const f = e.target.files?.[0];
            e.target.value = '';
            void pick(f);
          }}
        />
        <button
          id={id}
          type="button"
          className={ui.secondary}
          disabled={disabled || readOnly}
          aria-describedby={described}
          onClick={() => file.current?.click()}
        >
          {state.set || draft?.fileName ? t('engines.cloud.chooseAnotherFile') : t('engines.cloud.chooseFile')}
        </button>
        {draft?.fileName && <span className={styles.chosen}>{t('engines.cloud.fileChosen', { file: draft.fileName })}</span>}
      </div>
    );
  } else {
    const secret = field.kind === 'secret';
    control = (
      <input
        id={id}
        className={`${ui.input} ${styles.input}`}
        type={secret ? 'password' : 'text'}
        autoComplete={secret ? 'new-password' : 'off'}
        spellCheck={false}
        disabled={disabled || readOnly || removing}
        aria-describedby={described}
        placeholder={
          readOnly
            ? undefined
            : secret
              ? state.set
                ? t('engines.cloud.replacePlaceholder')
                : t('engines.cloud.newKeyPlaceholder')
              : t('engines.cloud.regionPlaceholder')
        }
        value={draft?.value ?? (secret ? '' : (state.value ?? ''))}
        onChange={(e) => onDraft({ value: e.target.value })}
      />
    );
  }

  return (
    <div className={styles.field}>
      <div className={styles.fieldHead}>
        {field.kind === 'account' ? (
          <span className={styles.label}>{label}</span>
        ) : (
          <label htmlFor={id} className={styles.label}>
            {label}
          </label>
        )}
        <span id={`${id}-status`} className={state.set ? styles.set : styles.unset}>
          {field.kind === 'account' && <span className={ui.srOnly}>{label}: </span>}
          {statusText(field, state, t)}
        </span>
      </div>
      {control}
      {readOnly && (
        <span id={`${id}-env`} className={ui.muted}>
          {t('engines.cloud.fromEnvironment', { variable: field.variable })}
        </span>
      )}
      {fileError && (
        <span className={styles.fieldError} role="alert">
          {fileError}
        </span>
      )}
      {state.set && !readOnly && field.kind !== 'region' && (
        <div className={styles.row}>
          {removing ? (
            <>
              <span id={`${id}-removing`} className={styles.removing}>
                {t('engines.cloud.willRemove')}
              </span>
              <button ref={swapButton} type="button" className={ui.textButton} disabled={disabled} onClick={() => swap(undefined)}>
                {t('engines.cloud.undo')}
              </button>
            </>
          ) : (
            <button
              ref={swapButton}
              type="button"
              className={styles.remove}
              disabled={disabled}
              aria-label={t('engines.cloud.removeField', { field: label })}
              onClick={() => swap({ remove: true })}
            >
              {t('engines.cloud.remove')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

export default function CloudServicesDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const { reachable, generation } = useServerStatus();
  const [settings, setSettings] = useState<CloudSettings | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState('');
  const [drafts, setDrafts] = useState<Drafts>({});
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState('');
  const [saved, setSaved] = useState(false);
  const [asked, setAsked] = useState(0);
  const dialogRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let gone = false;
    setLoading(true);
    setLoadError('');
    dashboardApi
      .getCloudSettings()
      .then((reply) => {
        if (gone) return;
        const parsed = parseCloudSettings(reply);
        if (parsed) setSettings(parsed);
        else setLoadError(t('engines.cloud.loadFailed', { error: 'unexpected reply' }));
      })
      .catch((err: unknown) => {
        if (!gone) setLoadError(t('engines.cloud.loadFailed', { error: failure(err) }));
      })
      .finally(() => {
        if (!gone) setLoading(false);
      });
    return () => {
      gone = true;
    };
  }, [asked, generation, t]);

  const setDraft = useCallback((key: CloudField['key'], d: FieldDraft | undefined) => {
    setSaved(false);
    setSaveError('');
    setDrafts((all) => {
      const next = { ...all };
      if (d) next[key] = d;
      else delete next[key];
      return next;
    });
  }, []);

  // Saving disables the controls (and Save stays disabled with nothing left to save): the focus
  // they held comes back to the dialog, so that Tab and Escape keep working.
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (!saving && (active === null || active === document.body)) dialogRef.current?.focus();
  }, [saving, saved]);

  const body = settings ? changesBody(settings, drafts) : {};
  const changed = Object.keys(body).length > 0;

  async function save() {
    if (!settings || !changed || saving) return;
    setSaving(true);
    setSaveError('');
    setSaved(false);
    try {
      const parsed = parseCloudSettings(await dashboardApi.putCloudSettings(body));
      if (parsed) setSettings(parsed);
      setDrafts({});
      setSaved(true);
      void reloadEngines();
    } catch (err) {
      setSaveError(failure(err));
    } finally {
      setSaving(false);
    }
  }

  return (
    <SettingsDialogFrame
      title={t('engines.cloud.title')}
      description={t('engines.cloud.intro')}
      closeLabel={t('engines.cloud.close')}
      onClose={onClose}
      onCancel={onClose}
      dialogRef={dialogRef}
      footer={
        <>
          {saveError && (
            <p className={`${styles.message} ${styles.bad}`} role="alert">
              {saveError}
            </p>
          )}
          <p className={`${styles.message} ${styles.ok}`} role="status">
            {saved ? t('engines.cloud.saved') : ''}
          </p>
          <button type="button" className={ui.secondary} onClick={onClose}>
            {t('engines.cloud.close')}
          </button>
          <button
            type="button"
            className={ui.button}
            disabled={!changed || saving}
            aria-busy={saving}
            title={changed ? undefined : t('engines.cloud.nothingToSave')}
            onClick={() => void save()}
          >
        {saving ? t('engines.cloud.saving') : t('engines.cloud.save')}
      </button>
    </>
  }
>
      {reachable === false && (
        <div className={ui.error} role="alert">
          <span>
            <strong>{t('engines.cloud.serverUnreachable')}</strong> {t('engines.cloud.serverUnreachableHint')}
          </span>
        </div>
      )}
      {loading && settings === null && (
        <p className={ui.muted} role="status">
          {t('engines.cloud.loading')}
        </p>
      )}
      {loadError && reachable !== false && (
        <div className={ui.error} role="alert">
          <span>{loadError}</span>
          <button type="button" className={ui.textButton} onClick={() => setAsked((n) => n + 1)}>
            {t('engines.cloud.retry')}
          </button>
        </div>
      )}
      {settings &&
        GROUPS.map((group) => (
          <fieldset key={group} className={styles.group}>
            <legend className={styles.groupTitle}>{CLOUD_SERVICES[group]}</legend>
            {CLOUD_FIELDS.filter((f) => f.group === group).map((f) => (
              <Field
                key={f.key}
                field={f}
                state={settings[f.key]}
                draft={drafts[f.key]}
                disabled={saving}
                onDraft={(d) => setDraft(f.key, d)}
              />
            ))}
          </fieldset>
        ))}
    </SettingsDialogFrame>
  );
}
