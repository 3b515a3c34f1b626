// The interface's text catalogue: lookup falls back current language → English → the key itself;
// {name} placeholders; applying a language sets the document's lang and dir.
import i18next, { type i18n as I18n } from 'i18next';
import { STORE_KEYS, readString, writeString } from '../lib/storage';
import { directionOf, isLanguageCode, type LanguageCode } from './languages';
import ar from './locales/ar';
import de from './locales/de';
import en from './locales/en';
import fr from './locales/fr';
import hi from './locales/hi';
import zh from './locales/zh';

export const catalogues = { en, fr, zh, hi, de, ar };

export function createI18n(lng: LanguageCode = 'en'): I18n {
  const instance = i18next.createInstance();
  void instance.init({
    lng,
    fallbackLng: 'en',
    resources: Object.fromEntries(Object.entries(catalogues).map(([code, texts]) => [code, { translation: texts }])),
    keySeparator: '.',
    nsSeparator: false,
    returnEmptyString: false,
    interpolation: {
      prefix: '{',
      suffix: '}',
      escapeValue: false, // React escapes
    },
    // A placeholder without a value stays as written.
    missingInterpolationHandler: (_text: string, match: RegExpExecArray) => match[0],
    initAsync: false,
  });
  return instance;
}

// The stored interface language, or English.
export function storedLanguage(): LanguageCode {
  const v = readString('local', STORE_KEYS.uiLocale);
  return isLanguageCode(v) ? v : 'en';
}

export function applyDocumentLanguage(code: LanguageCode, doc: Document = document): void {
  doc.documentElement.lang = code;
  doc.documentElement.dir = directionOf(code);
}

export async function changeLanguage(instance: I18n, code: LanguageCode): Promise<void> {
  await instance.changeLanguage(code);
  writeString('local', STORE_KEYS.uiLocale, code);
  applyDocumentLanguage(code);
}

export const i18n = createI18n(storedLanguage());
