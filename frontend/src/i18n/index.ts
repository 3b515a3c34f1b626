// The interface's text catalogue: lookup falls back current language → English → the key itself;
// {name} placeholders; applying a language sets the document's lang and dir. English is part of
// the first page; every other language is a chunk of its own, loaded when it is first needed.
import i18next, { type i18n as I18n } from 'i18next';
import { STORE_KEYS, readString, writeString } from '../lib/storage';
import { LANGUAGES, directionOf, isLanguageCode, type LanguageCode } from './languages';
import en, { type Catalogue } from './locales/en';

const loaders: Record<Exclude<LanguageCode, 'en'>, () => Promise<{ default: Catalogue }>> = {
  fr: () => import('./locales/fr'),
  zh: () => import('./locales/zh'),
  hi: () => import('./locales/hi'),
  de: () => import('./locales/de'),
  ar: () => import('./locales/ar'),
};

export async function loadCatalogue(code: LanguageCode): Promise<Catalogue> {
  return code === 'en' ? en : (await loaders[code]()).default;
}

// Every language's texts, keyed by code.
export async function allCatalogues(): Promise<Record<LanguageCode, Catalogue>> {
  const entries = await Promise.all(LANGUAGES.map(async (l) => [l.code, await loadCatalogue(l.code)] as const));
  return Object.fromEntries(entries) as Record<LanguageCode, Catalogue>;
}

// Adds the language's texts to the instance unless it has them already.
export async function ensureLanguage(instance: I18n, code: LanguageCode): Promise<void> {
  if (instance.hasResourceBundle(code, 'translation')) return;
  instance.addResourceBundle(code, 'translation', await loadCatalogue(code));
}

// An instance set to `lng`; until that language's texts are added (ensureLanguage), lookups
// fall back to English.
export function createI18n(lng: LanguageCode = 'en', preloaded: Partial<Record<LanguageCode, Catalogue>> = {}): I18n {
  const instance = i18next.createInstance();
  void instance.init({
    lng,
    fallbackLng: 'en',
    resources: Object.fromEntries(Object.entries({ ...preloaded, en }).map(([code, texts]) => [code, { translation: texts }])),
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

// An instance set to `lng` with its texts already loaded.
export async function createLoadedI18n(lng: LanguageCode): Promise<I18n> {
  return createI18n(lng, { [lng]: await loadCatalogue(lng) });
}

export async function changeLanguage(instance: I18n, code: LanguageCode): Promise<void> {
  await ensureLanguage(instance, code);
  await instance.changeLanguage(code);
  writeString('local', STORE_KEYS.uiLocale, code);
  applyDocumentLanguage(code);
}

export const i18n = createI18n(storedLanguage());
