import { useTranslation } from 'react-i18next';
import ui from './ui.module.css';

export function FormError({ message, onDismiss }: { message: string; onDismiss?: () => void }) {
  const { t } = useTranslation();
  if (!message) return null;
  return (
    <div className={ui.error} role="alert">
      <span>{message}</span>
      {onDismiss && (
        <button type="button" className={ui.textButton} onClick={onDismiss} aria-label={t('common.dismiss')}>
          ×
        </button>
      )}
    </div>
  );
}
