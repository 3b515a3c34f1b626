import { useTranslation } from 'react-i18next';
import { Link, useNavigate } from 'react-router';
import { AuthLayout } from '../components/AuthLayout';
import ui from '../components/ui.module.css';
import { useEntryRedirect } from '../hooks/useEntryRedirect';
import { STORE_KEYS, writeString } from '../lib/storage';

export default function WelcomePage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const ready = useEntryRedirect('welcome');
  if (!ready) return null;
  return (
    <AuthLayout>
      <h1 className={ui.title}>{t('auth.welcome')}</h1>
      <p className={ui.subtitle}>{t('auth.tagline')}</p>
      <div className={ui.stack}>
        <Link className={ui.button} to="/signup">
          {t('auth.createAccount')}
        </Link>
        <button
          type="button"
          className={ui.secondary}
          onClick={() => {
            writeString('session', STORE_KEYS.guestMode, '1');
            navigate('/dashboard/audioSourceSelection');
          }}
        >
          {t('auth.continueAsGuest')}
        </button>
        <p className={`${ui.muted} ${ui.center}`}>
          {t('auth.haveAccount')} <Link to="/login">{t('auth.signIn')}</Link>
        </p>
      </div>
    </AuthLayout>
  );
}
