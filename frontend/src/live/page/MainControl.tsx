// The main circular button with its running time, input level rings and state line; End Session
// and the error line below it.
import { memo, useId } from 'react';
import { useTranslation } from 'react-i18next';
import { FormError } from '../../components/FormError';
import ui from '../../components/ui.module.css';
import type { LiveMode } from '../../lib/storage';
import { formatElapsed } from '../format';
import { ringStyle, useInputLevel } from '../levelRing';
import s from './live.module.css';
import type { Phase } from './useSessionControl';

export interface MainControlProps {
  id?: string;
  mode: LiveMode;
  phase: Phase;
  resuming: boolean;
  outputCount: number;
  elapsedSeconds: number;
  captureStopped: boolean;
  error: string | null;
  onDismissError: () => void;
  onPress: () => void;
  onEnd: () => void;
}

export const MainControl = memo(function MainControl(props: MainControlProps) {
  const { t } = useTranslation();
  const lineId = useId();
  const { phase, mode } = props;
  const level = useInputLevel(phase === 'playing');
  const rings = phase === 'playing' ? ringStyle(level) : null;

  let stateLine: string;
  let action: string;
  if (phase === 'starting') {
    stateLine = props.resuming ? t('live.resuming') : t('live.starting');
    action = stateLine;
  } else if (phase === 'playing') {
    stateLine = props.captureStopped ? t('live.captureStopped') : t('live.outputsActive', { count: props.outputCount });
    action = t('live.actionPause');
  } else if (phase === 'paused') {
    stateLine = t('live.paused');
    action = t('live.actionResume');
  } else {
    stateLine = mode === 'conversation' ? t('live.tapToTranslate') : t('live.tapToStream');
    action = mode === 'conversation' ? t('live.actionStartTranslating') : t('live.actionStartStreaming');
  }

  const icon =
    phase === 'starting' ? (
      <span className={s.spinner} aria-hidden="true" />
    ) : phase === 'playing' ? (
      <svg width="36" height="36" viewBox="0 0 24 24" aria-hidden="true">
        <rect x="6" y="5" width="4" height="14" rx="1" fill="currentColor" />
        <rect x="14" y="5" width="4" height="14" rx="1" fill="currentColor" />
      </svg>
    ) : phase === 'paused' ? (
      <svg width="36" height="36" viewBox="0 0 24 24" aria-hidden="true">
        <path d="M8 5v14l11-7z" fill="currentColor" />
      </svg>
    ) : (
      <svg width="36" height="36" viewBox="0 0 24 24" aria-hidden="true">
        <rect x="9" y="3" width="6" height="11" rx="3" fill="currentColor" />
        <path d="M5 11a7 7 0 0014 0M12 18v3" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
      </svg>
    );

  return (
    <section className={`${s.card} ${s.control}`} aria-label={t('live.title')}>
      <div className={s.mainWrap}>
        {rings && (
          <>
            <span className={s.ring} style={{ transform: `scale(${rings.outerScale})`, opacity: rings.outerOpacity }} aria-hidden="true" />
            <span className={s.ring} style={{ transform: `scale(${rings.innerScale})`, opacity: rings.innerOpacity }} aria-hidden="true" />
          </>
        )}
        <button
          id={props.id}
          type="button"
          className={s.mainButton}
          data-phase={phase}
          aria-label={action}
          aria-describedby={lineId}
          aria-disabled={phase === 'starting' || undefined}
          aria-busy={phase === 'starting' || undefined}
          onClick={props.onPress}
        >
          {icon}
          <span className={s.time} aria-hidden="true">
            {formatElapsed(props.elapsedSeconds)}
          </span>
        </button>
      </div>
      <p id={lineId} className={s.stateLine} aria-live="polite">
        {stateLine}
      </p>
      <p className={ui.srOnly}>
        <span>{t('live.elapsed')}: </span>
        <time>{formatElapsed(props.elapsedSeconds)}</time>
      </p>
      {(phase === 'playing' || phase === 'paused') && (
        <button type="button" className={s.danger} onClick={props.onEnd}>
          {t('live.endSession')}
        </button>
      )}
      {props.error && <FormError message={props.error} onDismiss={props.onDismissError} />}
    </section>
  );
});
