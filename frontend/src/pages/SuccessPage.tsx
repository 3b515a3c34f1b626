import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { AuthLayout } from '../components/AuthLayout';
import ui from '../components/ui.module.css';
import styles from './Onboarding.module.css';

export const SUCCESS_REDIRECT_MS = 2000;

export default function SuccessPage() {
  const { t } = useTranslation();
  useEffect(() => {
    const timer = setTimeout(() => window.location.assign('/dashboard'), SUCCESS_REDIRECT_MS);
    return () => clearTimeout(timer);
  }, []);
  return (
    <AuthLayout>
      <div className={styles.success} role="status">
        <span className={styles.check} aria-hidden="true">
          ✓
        </span>
        <h1 className={ui.title}>{t('onboarding.successTitle')}</h1>
        <p className={ui.subtitle}>{t('onboarding.successSubtitle')}</p>
      </div>
    </AuthLayout>
  );
}
