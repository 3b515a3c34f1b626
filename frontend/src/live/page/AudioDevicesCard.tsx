// The audio devices the session uses, with the way to the Audio Settings dialog.
import { memo, useId } from 'react';
import { useTranslation } from 'react-i18next';
import s from './live.module.css';

export const AudioDevicesCard = memo(function AudioDevicesCard(props: { id?: string; micLine: string; speakerLine: string | null; onOpenSettings: () => void }) {
  const { t } = useTranslation();
  const id = useId();
  return (
    <section id={props.id} className={s.card} aria-labelledby={`${id}-h`}>
      <div className={s.cardHead}>
        <h2 id={`${id}-h`} className={s.cardTitle}>
          {t('live.audioDevices')}
        </h2>
        <button type="button" className={s.smallButton} onClick={props.onOpenSettings}>
          {t('live.audioSettings')}
        </button>
      </div>
      <dl className={s.deviceLines}>
        <dt>{t('live.internalMic')}</dt>
        <dd>{props.micLine}</dd>
        <dt>{t('live.speakers')}</dt>
        <dd>{props.speakerLine ?? t('live.speakersNone')}</dd>
      </dl>
    </section>
  );
});
