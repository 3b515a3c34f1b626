import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { AuthLayout } from '../components/AuthLayout';
import { FormError } from '../components/FormError';
import ui from '../components/ui.module.css';
import { STORE_KEYS, writeString } from '../lib/storage';
import styles from './Onboarding.module.css';

export default function OnboardingUsagePage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [choice, setChoice] = useState('');
  const [error, setError] = useState('');
  const options = [
    { value: 'translator', title: t('onboarding.translatorTitle'), desc: t('onboarding.translatorDesc') },
    { value: 'stream', title: t('onboarding.streamTitle'), desc: t('onboarding.streamDesc') },
  ];

  function next(e: FormEvent) {
    e.preventDefault();
    if (!choice) {
      setError(t('errors.chooseUsage'));
      return;
    }
    writeString('session', STORE_KEYS.onboardUsageType, choice);
    navigate('/onboarding/step-2');
  }

  return (
    <AuthLayout>
      <h1 className={ui.title}>{t('onboarding.usageHeading')}</h1>
      <p className={ui.subtitle}>{t('onboarding.usageSubheading')}</p>
      <form className={ui.stack} onSubmit={next}>
        <fieldset className={styles.choices}>
          <legend className={ui.srOnly}>{t('onboarding.usageHeading')}</legend>
          {options.map((o) => (
            <label key={o.value} className={styles.choice}>
              <input
                type="radio"
                name="usage"
                value={o.value}
                checked={choice === o.value}
                onChange={() => {
                  setChoice(o.value);
                  setError('');
                }}
              />
              <span>
                <span className={styles.choiceTitle}>{o.title}</span>
                <br />
                <span className={styles.choiceDesc}>{o.desc}</span>
              </span>
            </label>
          ))}
        </fieldset>
        <FormError message={error} />
        <button type="submit" className={ui.button}>
          {t('common.next')}
        </button>
      </form>
    </AuthLayout>
  );
}
