import { useTranslation } from 'react-i18next';
import { Placeholder } from './Placeholder';

export default function SchedulePage() {
  const { t } = useTranslation();
  return <Placeholder title={t('sidebar.schedule')} />;
}
