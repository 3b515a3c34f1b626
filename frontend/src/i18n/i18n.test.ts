import { afterEach, describe, expect, it } from 'vitest';
import { LANGUAGES } from './languages';
import { catalogues, changeLanguage, createI18n, storedLanguage } from './index';

function leafKeys(obj: object, prefix = ''): string[] {
  return Object.entries(obj).flatMap(([k, v]) =>
    v !== null && typeof v === 'object' ? leafKeys(v, `${prefix}${k}.`) : [`${prefix}${k}`],
  );
}

afterEach(() => localStorage.clear());

describe('languages', () => {
  it('lists six languages in order with names and directions', () => {
    expect(LANGUAGES.map((l) => [l.code, l.name, l.dir])).toEqual([
      ['en', 'English', 'ltr'],
      ['fr', 'Français', 'ltr'],
      ['zh', '中文', 'ltr'],
      ['hi', 'हिन्दी', 'ltr'],
      ['de', 'Deutsch', 'ltr'],
      ['ar', 'العربية', 'rtl'],
    ]);
  });

  it.each(['fr', 'zh', 'hi', 'de', 'ar'] as const)('%s translates every English key but the brand, and nothing else', (code) => {
    const english = leafKeys(catalogues.en).filter((k) => k !== 'auth.brand');
    const theirs = leafKeys(catalogues[code]);
    expect(theirs.sort()).toEqual(english.sort());
    for (const k of theirs) expect(k.split('.').reduce<any>((o, p) => o[p], catalogues[code])).not.toBe('');
  });
});

describe('lookup', () => {
  it.each([
    ['fr', 'auth.continueAsGuest', {}, 'Continuer sans compte'],
    ['fr', 'auth.brand', {}, 'Vernalux'], // not translated: English
    ['ar', 'sidebar.logout', {}, 'تسجيل الخروج'],
    ['de', 'no.such.key', {}, 'no.such.key'], // neither: the key
    ['en', 'tour.welcome.title', { name: 'Ada' }, 'Welcome, Ada'],
    ['zh', 'tour.welcome.title', { name: 'Ada' }, '欢迎，Ada'],
    ['en', 'tour.welcome.title', {}, 'Welcome, {name}'], // no value: stays as written
    ['en', 'errors.missingStep', {}, 'Missing info from the previous step. Please go back and try again.'],
  ])('%s %s', (lng, key, vars, want) => {
    expect(createI18n(lng as never).t(key, vars)).toBe(want);
  });
});

describe('applying a language', () => {
  it.each([
    ['ar', 'rtl'],
    ['hi', 'ltr'],
  ] as const)('%s sets lang, dir and the stored locale', async (code, dir) => {
    const i = createI18n('en');
    await changeLanguage(i, code);
    expect(document.documentElement.lang).toBe(code);
    expect(document.documentElement.dir).toBe(dir);
    expect(localStorage.getItem('ui-locale')).toBe(code);
    expect(storedLanguage()).toBe(code);
  });

  it('an unknown stored locale reads as English', () => {
    localStorage.setItem('ui-locale', 'xx');
    expect(storedLanguage()).toBe('en');
  });
});
