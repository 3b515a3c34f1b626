import { useEffect, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { AuthLayout } from '../components/AuthLayout';
import { FormError } from '../components/FormError';
import ui from '../components/ui.module.css';
import { authApi } from '../lib/authApi';
import { dashboardApi } from '../lib/dashboardApi';
import { messageOf } from '../lib/http';
import { STORE_KEYS, readString, removeKey, writeString } from '../lib/storage';
import styles from './Onboarding.module.css';

interface Lang {
  code: string;
  name: string;
}

// The control server's language list: a list of {code, name} or an object holding one.
function languagesOf(reply: unknown): Lang[] {
  const list = Array.isArray(reply)
    ? reply
    : reply && typeof reply === 'object'
      ? Object.values(reply as Record<string, unknown>).find(Array.isArray) ?? []
      : [];
  return (list as unknown[]).flatMap((l) => {
    if (!l || typeof l !== 'object') return [];
    const { code, name } = l as Record<string, unknown>;
    return typeof code === 'string' ? [{ code, name: typeof name === 'string' ? name : code }] : [];
  });
}

export default function OnboardingLanguagePage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [languages, setLanguages] = useState<Lang[]>([]);
  const [loading, setLoading] = useState(true);
  const [language, setLanguage] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    dashboardApi
      .getLanguages()
      .then((reply) => live && setLanguages(languagesOf(reply)))
      .catch(() => live && setError(t('errors.loadLanguages')))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [t]);

  async function next(e: FormEvent) {
    e.preventDefault();
    if (!language) {
      setError(t('errors.chooseLanguage'));
      return;
    }
    const usage = readString('session', STORE_KEYS.onboardUsageType);
    if (!usage) {
      setError(t('errors.missingStep'));
      navigate('/onboarding/step-1');
      return;
    }
    setBusy(true);
    try {
      await authApi.onboard(usage, language);
      writeString('local', STORE_KEYS.liveMode, usage === 'translator' ? 'conversation' : 'stream');
      removeKey('session', STORE_KEYS.onboardUsageType);
      navigate('/success');
    } catch (err) {
      setError(messageOf(err, t('errors.onboardingFailed')));
    } finally {
      setBusy(false);
    }
  }

  return (
    <AuthLayout>
      <p className={ui.muted}>{t('onboarding.lastStep')}</p>
      <h1 className={ui.title}>{t('onboarding.languageHeading')}</h1>
      <p className={ui.subtitle}>{t('onboarding.languageSubheading')}</p>
      <form className={ui.stack} onSubmit={next}>
        <label className={styles.label} htmlFor="onboarding-language">
          {t('onboarding.languageLabel')}
        </label>
        <select
          id="onboarding-language"
          className={ui.input}
          value={language}
          disabled={loading}
          onChange={(e) => {
            setLanguage(e.target.value);
            setError('');
          }}
        >
          <option value="">{loading ? t('common.loadingLanguages') : t('onboarding.selectLanguage')}</option>
          {languages.map((l) => (
            <option key={l.code} value={l.code}>
              {l.name}
            </option>
          ))}
        </select>
        <FormError message={error} />
        <button type="submit" className={ui.button} disabled={busy}>
          {busy ? t('common.saving') : t('common.next')}
        </button>
      </form>
    </AuthLayout>
  );
}
