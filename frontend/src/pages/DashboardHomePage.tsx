import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import ui from '../components/ui.module.css';
import { Placeholder } from './Placeholder';

export default function DashboardHomePage() {
  const { t } = useTranslation();
  return (
    <Placeholder title={t('sidebar.dashboard')}>
      <Link className={ui.button} to="/dashboard/audioSourceSelection" id="start-button">
        {t('dashboard.startInterpretation')}
      </Link>
      <h2 className={ui.sectionTitle}>{t('dashboard.sessions')}</h2>
    </Placeholder>
  );
}
