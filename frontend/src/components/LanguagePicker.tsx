import { useTranslation } from 'react-i18next';
import { changeLanguage } from '../i18n';
import { LANGUAGES, isLanguageCode } from '../i18n/languages';
import styles from './LanguagePicker.module.css';

export function LanguagePicker({ className }: { className?: string }) {
  const { t, i18n } = useTranslation();
  return (
    <label className={`${styles.picker} ${className ?? ''}`}>
      <span className={styles.label}>{t('common.appLanguage')}</span>
      <select
        value={i18n.language}
        onChange={(e) => {
          if (isLanguageCode(e.target.value)) void changeLanguage(i18n, e.target.value);
        }}
      >
        {LANGUAGES.map((l) => (
          <option key={l.code} value={l.code} lang={l.code}>
            {l.name}
          </option>
        ))}
      </select>
    </label>
  );
}
