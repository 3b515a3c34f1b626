import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useNavigate } from 'react-router';
import { AuthLayout } from '../components/AuthLayout';
import { FormError } from '../components/FormError';
import ui from '../components/ui.module.css';
import { useEntryRedirect } from '../hooks/useEntryRedirect';
import { authApi, tokenFromReply } from '../lib/authApi';
import { saveAuthToken } from '../lib/authToken';
import { signInWithGoogle } from '../lib/googleSignIn';
import { messageOf } from '../lib/http';

export default function LoginPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const ready = useEntryRedirect('auth');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  if (!ready) return null;

  async function submit(e: FormEvent) {
    e.preventDefault();
    if (!username || !password) {
      setError(t('errors.fillAllFields'));
      return;
    }
    setBusy(true);
    try {
      const reply = await authApi.login(username, password);
      if (reply && typeof reply.error === 'string' && reply.error !== '') {
        setError(reply.error);
        return;
      }
      const token = tokenFromReply(reply);
      if (token) saveAuthToken(token);
      navigate('/dashboard');
    } catch (err) {
      setError(messageOf(err, t('errors.loginFailed')));
    } finally {
      setBusy(false);
    }
  }

  return (
    <AuthLayout>
      <h1 className={ui.title}>{t('auth.signIn')}</h1>
      <form className={ui.stack} onSubmit={submit} noValidate>
        <button type="button" className={ui.secondary} onClick={signInWithGoogle}>
          {t('auth.continueWithGoogle')}
        </button>
        <div className={ui.divider}>{t('auth.or')}</div>
        <input
          className={ui.input}
          name="username"
          autoComplete="username"
          aria-label={t('auth.usernamePlaceholder')}
          placeholder={t('auth.usernamePlaceholder')}
          value={username}
          onChange={(e) => {
            setUsername(e.target.value);
            setError('');
          }}
        />
        <input
          className={ui.input}
          name="password"
          type="password"
          autoComplete="current-password"
          aria-label={t('auth.passwordPlaceholder')}
          placeholder={t('auth.passwordPlaceholder')}
          value={password}
          onChange={(e) => {
            setPassword(e.target.value);
            setError('');
          }}
        />
        <FormError message={error} onDismiss={() => setError('')} />
        <button type="submit" className={ui.button} disabled={busy}>
          {busy ? t('auth.loggingIn') : t('auth.login')}
        </button>
        <p className={`${ui.muted} ${ui.center}`}>
          {t('auth.newHere')} <Link to="/signup">{t('auth.createAnAccount')}</Link>
        </p>
      </form>
    </AuthLayout>
  );
}
