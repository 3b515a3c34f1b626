// The live page's engine choice; a change is remembered at once and used by the next start.
import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import s from '../live/page/live.module.css';
import { EngineFields } from './EngineFields';
import type { Engines } from './useEngines';

export function EnginesCard({ id, engines }: { id?: string; engines: Engines }) {
  const { t } = useTranslation();
  const uid = useId();
  return (
    <section id={id} className={s.card} aria-labelledby={`${uid}-h`}>
      <h2 id={`${uid}-h`} className={s.cardTitle}>
        {t('engines.title')}
      </h2>
      <p className={s.hint}>{t('engines.intro')}</p>
      <EngineFields engines={engines} choice={engines.choice} onChoose={engines.choose} />
    </section>
  );
}
