// The engine choice: one picker per stage (speech recognition, translation, voice). Providers that
// are not ready are shown disabled with their reason; a local provider says it works offline at
// reduced quality.
import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import ui from '../components/ui.module.css';
import { useServerStatus } from '../live/serverStatus';
import { STAGES, displayName, providerOf, type EngineChoice, type EngineProvider, type Stage, type Unserved } from './engines';
import type { Engines } from './useEngines';

export interface EngineFieldsProps {
  engines: Pick<Engines, 'lists' | 'loading' | 'error' | 'reload'>; // from useEngines()
  choice: EngineChoice; // what the pickers show
  onChoose: (stage: Stage, name: string) => void;
}
import styles from './EngineFields.module.css';

type T = (key: string, vars?: Record<string, string>) => string;

// A provider's line in its picker (local ones sit under the "Offline — reduced quality" heading).
export function providerOption(p: EngineProvider, t: T): string {
  const name = displayName(p.name);
  if (!p.ready) return p.reason ? t('engines.optionUnavailable', { name, reason: p.reason }) : t('engines.optionUnavailableNoReason', { name });
  return name;
}

// The note beside a language the chosen engines cannot serve.
export function unservedNote(u: Unserved, t: T): string {
  return u.provider.local ? t('engines.notAvailableOffline') : t('engines.notAvailableWith', { name: displayName(u.provider.name) });
}

function StageField({ stage, engines, choice, onChoose }: EngineFieldsProps & { stage: Stage }) {
  const { t } = useTranslation();
  const id = useId();
  const list = engines.lists?.[stage] ?? [];
  const chosen = choice[stage];
  const current = providerOf(engines.lists, stage, chosen);
  const noneReady = engines.lists !== null && !list.some((p) => p.ready);
  // Cloud providers, then the local ones under a heading that says what they are.
  const groups = [
    { label: t('engines.cloudGroup'), items: list.filter((p) => !p.local) },
    { label: t('engines.offline'), items: list.filter((p) => p.local) },
  ];
  return (
    <div className={styles.field}>
      <label htmlFor={id} className={styles.label}>
        {t(`engines.stages.${stage}`)}
      </label>
      <select
        id={id}
        className={ui.input}
        value={chosen}
        disabled={engines.lists === null}
        aria-describedby={current?.local || noneReady ? `${id}-hint` : undefined}
        onChange={(e) => onChoose(stage, e.target.value)}
      >
        {(chosen === '' || current === null) && <option value={chosen}>{chosen === '' ? t('engines.programDefault') : displayName(chosen)}</option>}
        {groups.map(
          (g) =>
            g.items.length > 0 && (
              <optgroup key={g.label} label={g.label}>
                {g.items.map((p) => (
                  <option key={p.name} value={p.name} disabled={!p.ready}>
                    {providerOption(p, t)}
                  </option>
                ))}
              </optgroup>
            ),
        )}
      </select>
      {current?.local && (
        <span id={`${id}-hint`} className={styles.offline}>
          {t('engines.offline')}
        </span>
      )}
      {noneReady && (
        <span id={`${id}-hint`} className={ui.muted}>
          {t('engines.noneReady')}
        </span>
      )}
    </div>
  );
}

export function EngineFields(props: EngineFieldsProps) {
  const { engines } = props;
  const { t } = useTranslation();
  const { reachable } = useServerStatus();
  return (
    <div className={styles.fields}>
      {engines.lists === null && engines.loading && (
        <p className={ui.muted} role="status">
          {t('engines.loading')}
        </p>
      )}
      {engines.error !== null && !engines.loading && reachable !== false && (
        <div className={ui.error} role="alert">
          <span>{t('engines.loadFailed', { error: engines.error })}</span>
          <button type="button" className={ui.textButton} onClick={engines.reload}>
            {t('engines.retry')}
          </button>
        </div>
      )}
      <div className={styles.grid}>
        {STAGES.map((stage) => (
          <StageField key={stage} stage={stage} {...props} />
        ))}
      </div>
    </div>
  );
}
