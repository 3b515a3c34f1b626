// Stream mode: the live platform's card with its switch, the OBS stream details, each output
// language's caption page for an OBS browser source, and one SRT destination block per output
// language.
import { memo, useEffect, useId, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import ui from '../../components/ui.module.css';
import { captionPageUrl } from '../../lib/config';
import { openInSystemBrowser } from '../../lib/systemBrowser';
import { baseCode } from '../devices';
import type { SrtDestination } from '../startRequest';
import type { StreamDetails } from './rules';
import { Switch } from './Switch';
import s from './live.module.css';

export const OBS_HELP_URL = 'https://live.vernalux.app/help/obs';
export const SRT_EXAMPLE = 'srt://ingest.example.com:9000?streamid=…';
const COPIED_MS = 2000;

export interface PlatformCardProps {
  switchId?: string;
  on: boolean;
  onSwitch: (on: boolean) => void;
  details: StreamDetails | null;
  outputs: readonly string[];
  srt: Readonly<Record<string, SrtDestination>>;
  fetching: boolean;
  onSrt: (code: string, dest: SrtDestination) => void;
}

export const PlatformCard = memo(function PlatformCard(props: PlatformCardProps) {
  const { t } = useTranslation();
  const id = useId();
  const { outputs } = props;
  return (
    <section className={s.card} aria-labelledby={`${id}-h`}>
      <div className={s.cardHead}>
        <div>
          <h2 id={`${id}-h`} className={s.cardTitle}>
            {t('live.platformLive')}
          </h2>
          <p id={`${id}-d`} className={ui.muted}>
            {t('live.platformLiveDesc')}
          </p>
        </div>
        <Switch id={props.switchId} hideLabel label={t('live.platformLive')} describedBy={`${id}-d`} checked={props.on} onChange={props.onSwitch} />
      </div>
      {props.on && props.details && <ObsDetails details={props.details} />}
      {outputs.length > 0 && <CaptionAddresses outputs={outputs} />}
      {props.on &&
        (outputs.length === 0 ? (
          <p className={ui.muted}>{t('live.selectOutputFirst')}</p>
        ) : (
          outputs.map((code, i) => (
            <DestinationBlock
              key={code}
              title={
                outputs.length > 1
                  ? t('live.outputBlock', { code: baseCode(code).toUpperCase(), position: i + 1 })
                  : baseCode(code).toUpperCase()
              }
              dest={props.srt[code] ?? { url: '', passphrase: '' }}
              fetching={props.fetching}
              onChange={(d) => props.onSrt(code, d)}
            />
          ))
        ))}
    </section>
  );
});

function DestinationBlock(props: { title: string; dest: SrtDestination; fetching: boolean; onChange: (d: SrtDestination) => void }) {
  const { t } = useTranslation();
  const id = useId();
  const [shown, setShown] = useState(false);
  return (
    <div className={s.block} role="group" aria-labelledby={`${id}-t`}>
      <h3 id={`${id}-t`} className={s.blockTitle}>
        {props.title}
      </h3>
      <div className={s.field}>
        <label className={s.label} htmlFor={`${id}-url`}>
          {t('live.srtUrl')}
        </label>
        <input
          id={`${id}-url`}
          className={ui.input}
          value={props.dest.url}
          placeholder={props.fetching ? t('live.fetchingUrl') : SRT_EXAMPLE}
          disabled={props.fetching}
          spellCheck={false}
          onChange={(e) => props.onChange({ ...props.dest, url: e.target.value })}
        />
      </div>
      <div className={s.field}>
        <label className={s.label} htmlFor={`${id}-pass`}>
          {t('live.passphrase')}
        </label>
        <div className={s.inputRow}>
          <input
            id={`${id}-pass`}
            className={ui.input}
            type={shown ? 'text' : 'password'}
            autoComplete="off"
            value={props.dest.passphrase}
            placeholder={t('live.passphrasePlaceholder')}
            onChange={(e) => props.onChange({ ...props.dest, passphrase: e.target.value })}
          />
          <button type="button" className={s.smallButton} aria-pressed={shown} onClick={() => setShown((v) => !v)}>
            {shown ? t('live.hidePassphrase') : t('live.showPassphrase')}
          </button>
        </div>
      </div>
    </div>
  );
}

function ObsDetails({ details }: { details: StreamDetails }) {
  const { t } = useTranslation();
  const id = useId();
  const [keyShown, setKeyShown] = useState(false);
  return (
    <div className={s.block} role="group" aria-labelledby={`${id}-t`}>
      <h3 id={`${id}-t`} className={s.blockTitle}>
        {t('live.obs.title')}
      </h3>
      <p className={ui.muted}>{t('live.obs.howTo')}</p>
      <div className={s.field}>
        <label className={s.label} htmlFor={`${id}-server`}>
          {t('live.obs.server')}
        </label>
        <div className={s.inputRow}>
          <input id={`${id}-server`} className={ui.input} readOnly value={details.server} />
          <CopyButton field={t('live.obs.server')} value={details.server} />
        </div>
      </div>
      {details.key !== '' && (
        <div className={s.field}>
          <label className={s.label} htmlFor={`${id}-key`}>
            {t('live.obs.streamKey')}
          </label>
          <div className={s.inputRow}>
            <input id={`${id}-key`} className={ui.input} readOnly type={keyShown ? 'text' : 'password'} value={details.key} />
            <button type="button" className={s.smallButton} aria-pressed={keyShown} onClick={() => setKeyShown((v) => !v)}>
              {keyShown ? t('live.obs.hideKey') : t('live.obs.showKey')}
            </button>
            <CopyButton field={t('live.obs.streamKey')} value={details.key} />
          </div>
        </div>
      )}
      <a
        href={OBS_HELP_URL}
        target="_blank"
        rel="noreferrer"
        onClick={(e) => {
          e.preventDefault();
          openInSystemBrowser(OBS_HELP_URL);
        }}
      >
        {t('live.obs.helpLink')}
      </a>
    </div>
  );
}

// The caption page of every output language; the captions need no platform session.
function CaptionAddresses({ outputs }: { outputs: readonly string[] }) {
  const { t } = useTranslation();
  const id = useId();
  return (
    <div className={s.block} role="group" aria-labelledby={`${id}-t`} aria-describedby={`${id}-hint`}>
      <h3 id={`${id}-t`} className={s.blockTitle}>
        {t('live.captions.title')}
      </h3>
      <p id={`${id}-hint`} className={ui.muted}>
        {t('live.captions.hint')}
      </p>
      {outputs.map((code, i) => {
        const label = t('live.captions.address', { code });
        const url = captionPageUrl(code);
        return (
          <div key={code} className={s.field}>
            <label className={s.label} htmlFor={`${id}-${i}`}>
              {label}
            </label>
            <div className={s.inputRow}>
              <input id={`${id}-${i}`} className={ui.input} readOnly dir="ltr" value={url} onFocus={(e) => e.currentTarget.select()} />
              <CopyButton field={label} value={url} />
            </div>
          </div>
        );
      })}
    </div>
  );
}

function CopyButton({ field, value }: { field: string; value: string }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(value);
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <button type="button" className={s.smallButton} aria-label={t('live.obs.copy', { field })} onClick={() => void copy()}>
      {copied ? (
        <>
          <span aria-hidden="true" className={s.ok}>
            ✓
          </span>
          <span role="status">{t('live.obs.copied')}</span>
        </>
      ) : (
        <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true">
          <rect x="8" y="8" width="12" height="12" rx="2" fill="none" stroke="currentColor" strokeWidth="2" />
          <path d="M16 8V6a2 2 0 00-2-2H6a2 2 0 00-2 2v8a2 2 0 002 2h2" fill="none" stroke="currentColor" strokeWidth="2" />
        </svg>
      )}
    </button>
  );
}
