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

export default function SignupPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const ready = useEntryRedirect('auth');
  const [fields, setFields] = useState({ username: '', email: '', password: '' });
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  if (!ready) return null;

  const field = (name: keyof typeof fields, type: string, placeholder: string, autoComplete: string) => (
    <input
      className={ui.input}
      name={name}
      type={type}
      autoComplete={autoComplete}
      aria-label={placeholder}
      placeholder={placeholder}
      value={fields[name]}
      onChange={(e) => {
        setFields({ ...fields, [name]: e.target.value });
        setError('');
      }}
    />
  );

  async function submit(e: FormEvent) {
    e.preventDefault();
    if (!fields.username || !fields.email || !fields.password) {
      setError(t('errors.fillAllFields'));
      return;
    }
    setBusy(true);
    try {
      const reply = await authApi.register(fields.username, fields.email, fields.password);
      if (reply && typeof reply.error === 'string' && reply.error !== '') {
        setError(reply.error);
        return;
      }
      const token = tokenFromReply(reply);
      if (token) saveAuthToken(token);
      navigate('/onboarding/step-1');
    } catch (err) {
      setError(messageOf(err, t('errors.registerFailed')));
    } finally {
      setBusy(false);
    }
  }

  return (
    <AuthLayout>
      <h1 className={ui.title}>{t('auth.createAccount')}</h1>
      <form className={ui.stack} onSubmit={submit} noValidate>
        <button type="button" className={ui.secondary} onClick={signInWithGoogle}>
          {t('auth.continueWithGoogle')}
        </button>
        <div className={ui.divider}>{t('auth.or')}</div>
        {field('username', 'text', t('auth.usernamePlaceholder'), 'username')}
        {field('email', 'email', t('auth.emailPlaceholder'), 'email')}
        {field('password', 'password', t('auth.passwordPlaceholder'), 'new-password')}
        <FormError message={error} onDismiss={() => setError('')} />
        <button type="submit" className={ui.button} disabled={busy}>
          {busy ? t('auth.signingUp') : t('auth.signUp')}
        </button>
        <p className={`${ui.muted} ${ui.center}`}>
          {t('auth.haveAccount')} <Link to="/login">{t('auth.signIn')}</Link>
        </p>
      </form>
    </AuthLayout>
  );
}
