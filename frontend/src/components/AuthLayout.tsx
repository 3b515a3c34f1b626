import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { LanguagePicker } from './LanguagePicker';
import styles from './AuthLayout.module.css';

// The two-half layout of the welcome, sign-in, sign-up and onboarding pages: the form on one
// side, the picture half (wide windows only) on the other.
export function AuthLayout({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  return (
    <div className={styles.page}>
      <main className={styles.formHalf}>
        <div className={styles.topBar}>
          <span className={styles.brand}>
            <img src="/favicon.svg" alt={t('auth.logoAlt')} width={28} height={28} />
            {t('auth.brand')}
          </span>
          <LanguagePicker />
        </div>
        <div className={styles.content}>{children}</div>
      </main>
      <aside className={styles.heroHalf} aria-hidden="true">
        <div className={styles.heroText}>
          <p className={styles.heroTitle}>{t('auth.heroTitle')}</p>
          <p className={styles.heroSubtitle}>{t('auth.heroSubtitle')}</p>
        </div>
      </aside>
    </div>
  );
}
