import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import ui from '../components/ui.module.css';
import { TOUR_TARGETS } from '../tour/steps';
import { Placeholder } from './Placeholder';

export default function DashboardHomePage() {
  const { t } = useTranslation();
  return (
    <Placeholder title={t('sidebar.dashboard')}>
      <Link className={ui.button} to="/dashboard/audioSourceSelection" id={TOUR_TARGETS.startButton}>
        {t('dashboard.startInterpretation')}
      </Link>
      <section id={TOUR_TARGETS.sessionsList} aria-labelledby="sessions-title">
        <h2 id="sessions-title" className={ui.sectionTitle}>
          {t('dashboard.sessions')}
        </h2>
      </section>
    </Placeholder>
  );
}
