// The plans: four cards, the recommended one marked, and the user's own plan (from the sign-in
// token's `tier`) marked as current. The buttons lead nowhere yet.
import { useTranslation } from 'react-i18next';
import ui from '../components/ui.module.css';
import { STORE_KEYS, getCookie, readString } from '../lib/storage';
import { FEATURE_COUNT, PLANS, planOfToken, type Plan } from './plans';
import styles from './PricingPage.module.css';

const RECOMMENDED: Plan = 'pro';
const BUTTON: Record<Plan, string> = { free: 'pricing.getStarted', standard: 'pricing.upgrade', pro: 'pricing.upgrade', enterprise: 'pricing.contactSales' };

export default function PricingPage() {
  const { t } = useTranslation();
  const current = planOfToken(getCookie(STORE_KEYS.authToken) ?? readString('local', STORE_KEYS.authToken));
  return (
    <div className={styles.page}>
      <header>
        <h1 className={ui.title}>{t('pricing.title')}</h1>
        <p className={ui.subtitle}>{t('pricing.subtitle')}</p>
      </header>
      <ul className={styles.plans}>
        {PLANS.map((plan) => {
          const isCurrent = plan === current;
          const recommended = plan === RECOMMENDED;
          return (
            <li
              key={plan}
              className={`${styles.plan} ${recommended ? styles.recommended : ''} ${isCurrent ? styles.current : ''}`}
              data-plan={plan}
              aria-labelledby={`plan-${plan}`}
            >
              <div className={styles.marks}>
                {recommended && <span className={styles.recommendedMark}>{t('pricing.recommended')}</span>}
                {isCurrent && <span className={styles.currentMark}>{t('pricing.currentPlan')}</span>}
              </div>
              <h2 id={`plan-${plan}`} className={styles.name}>
                {t(`pricing.${plan}.name`)}
              </h2>
              <p className={styles.price}>
                <span className={styles.amount}>{t(`pricing.${plan}.price`)}</span>
                {plan !== 'enterprise' && <span className={styles.cadence}> {t('pricing.perMonth')}</span>}
              </p>
              <ul className={styles.features}>
                {Array.from({ length: FEATURE_COUNT[plan] }, (_, i) => (
                  <li key={i}>
                    <svg width="16" height="16" viewBox="0 0 24 24" aria-hidden="true">
                      <path d="M5 12l5 5L20 7" fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round" />
                    </svg>
                    <span>{t(`pricing.${plan}.f${i + 1}`)}</span>
                  </li>
                ))}
              </ul>
              <button type="button" className={isCurrent ? ui.secondary : recommended ? ui.button : ui.secondary} disabled={isCurrent}>
                {isCurrent ? t('pricing.yourCurrentPlan') : t(BUTTON[plan])}
              </button>
            </li>
          );
        })}
      </ul>
      <p className={ui.muted}>{t('pricing.note')}</p>
    </div>
  );
}
