import { useTranslation } from 'react-i18next';
import { Placeholder } from './Placeholder';

export default function LiveSessionPage() {
  const { t } = useTranslation();
  return <Placeholder title={t('dashboard.startInterpretation')} />;
}
