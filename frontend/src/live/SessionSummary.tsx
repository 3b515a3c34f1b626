// The "Session Summary" dialog shown after End Session.
import { useEffect, useId, useRef, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { keepTabInside, useDialogFocus } from '../components/modal';
import ui from '../components/ui.module.css';
import type { Segment } from './segments';
import { TranscriptExportControls } from './TranscriptExportControls';
import styles from './SessionSummary.module.css';

export interface SessionSummaryProps {
  duration: string; // formatSummaryDuration of the time since the first start
  audioSource: string; // the "Internal mic" line's text
  languagePair: string; // e.g. "EN-FR"
  playbackUrl: string | null;
  segments: readonly Segment[]; // for the transcript export
  sessionStart: number | null;
  onClose: () => void; // "Start new session" and closing: the page goes to /dashboard
}


export function SessionSummary(props: SessionSummaryProps) {
  const { t } = useTranslation();
  const titleId = useId();
  const dialog = useRef<HTMLDivElement>(null);
  const onClose = useRef(props.onClose);
  useEffect(() => {
    onClose.current = props.onClose;
  });

  // Focus moves into the dialog and goes back where it was when the dialog goes.
  useDialogFocus(dialog, true);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose.current();
      return;
    }
    keepTabInside(e, dialog.current);
  };

  return (
    <div className={styles.backdrop}>
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        className={styles.dialog}
        onKeyDown={onKeyDown}
      >
        <header className={styles.header}>
          <h2 id={titleId} className={styles.title}>
            {t('liveOutput.summary.title')}
          </h2>
          <button type="button" className={styles.close} aria-label={t('liveOutput.summary.close')} onClick={() => onClose.current()}>
            <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" focusable="false">
              <path d="M4 4l8 8M12 4l-8 8" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
            </svg>
          </button>
        </header>
        <dl className={styles.facts}>
          <div>
            <dt>{t('liveOutput.summary.duration')}</dt>
            <dd>{props.duration}</dd>
          </div>
          <div>
            <dt>{t('liveOutput.summary.audioSource')}</dt>
            <dd>{props.audioSource}</dd>
          </div>
          <div>
            <dt>{t('liveOutput.summary.languagePair')}</dt>
            <dd>{props.languagePair}</dd>
          </div>
          {props.playbackUrl && (
            <div>
              <dt>{t('liveOutput.summary.playbackUrl')}</dt>
              <dd>
                <a href={props.playbackUrl} target="_blank" rel="noopener noreferrer" className={styles.link}>
                  {props.playbackUrl}
                </a>
              </dd>
            </div>
          )}
        </dl>
        <section className={styles.transcript} aria-labelledby={`${titleId}-transcript`}>
          <h3 id={`${titleId}-transcript`} className={styles.subtitle}>
            {t('liveOutput.summary.transcript')}
          </h3>
          <TranscriptExportControls segments={props.segments} sessionStart={props.sessionStart} />
        </section>
        <div className={styles.actions}>
          <button type="button" className={ui.button} onClick={() => onClose.current()}>
            {t('liveOutput.summary.startNew')}
          </button>
        </div>
      </div>
    </div>
  );
}
