import { useTranslation } from 'react-i18next';
import { Placeholder } from './Placeholder';

export default function LanguageOutputSettingsPage() {
  const { t } = useTranslation();
  return <Placeholder title={t('onboarding.languageLabel')} />;
}
