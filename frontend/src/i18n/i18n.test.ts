import { afterEach, describe, expect, it } from 'vitest';
import { LANGUAGES } from './languages';
import { allCatalogues, changeLanguage, createI18n, createLoadedI18n, storedLanguage } from './index';

const catalogues = await allCatalogues();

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

  // Texts the other languages leave out on purpose; they appear in English.
  const ALLOWED_FALLBACK = ['auth.brand'];

  it.each(['fr', 'zh', 'hi', 'de', 'ar'] as const)('%s translates every English key but the allowed fallbacks, and nothing else', (code) => {
    const english = leafKeys(catalogues.en).filter((k) => !ALLOWED_FALLBACK.includes(k));
    const theirs = leafKeys(catalogues[code]);
    expect(theirs.sort()).toEqual(english.sort());
    for (const k of theirs) expect(k.split('.').reduce<any>((o, p) => o[p], catalogues[code])).not.toBe('');
  });
});

describe('the tour section', () => {
  it('has exactly the tour keys, in English', () => {
    const want = [
    'welcome.title', 'welcome.content', 'start-button.title', 'start-button.content', 'navigation.title',
    'navigation.item1Label', 'navigation.item1Text', 'navigation.item3Label', 'navigation.item3Text',
    'navigation.item5Label', 'navigation.item5Text', 'navigation.item7Label', 'navigation.item7Text',
    'navigation.item9Label', 'navigation.item9Text', 'sessions-list.title', 'sessions-list.content',
    'start-button-go.title', 'start-button-go.content', 'audio-title.title', 'audio-title.content',
    'audio-speaker.title', 'audio-speaker.content', 'audio-mic.title', 'audio-mic.content', 'audio-apply.title',
    'audio-apply.content', 'ready.title', 'ready.content', 'translations.title', 'translations.content',
    'mode.title', 'mode.content', 'languages.title', 'languages.item1Label', 'languages.item1Text',
    'languages.item3Label', 'languages.item3Text', 'voice.title', 'voice.content', 'voice-conversation.title',
    'voice-conversation.content', 'create-session.title', 'create-session.content', 'platform-live-on.title',
    'platform-live-on.content', 'stream-details.title', 'stream-details.content', 'audio-devices.title',
    'audio-devices.content', 'obs.title', 'obs.content', 'start-stream.title', 'start-stream.content',
    'start-translating.title', 'start-translating.content', 'saved.title', 'saved.content', 'live.title',
    'live.content', 'conversation-finish.title', 'conversation-finish.content', 'buttons.starttour',
    'buttons.skipfornow', 'buttons.letsgo', 'buttons.done', 'buttons.gotit', 'buttons.finish', 'ui.skipTour',
    'ui.clickToContinue', 'media-mode.title', 'media-mode.content',
    ];
    expect(leafKeys(catalogues.en.tour ?? {}).sort()).toEqual(want.sort());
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
    ['en', 'tour.ready.title', {}, 'Ready to start a session?'],
    ['en', 'tour.obs.title', {}, 'Now click Start Streaming in OBS'],
    ['en', 'tour.ui.skipTour', {}, 'Skip tour'],
    ['ar', 'tour.ui.skipTour', {}, 'تخطي الجولة'],
    ['en', 'errors.missingStep', {}, 'Missing info from the previous step. Please go back and try again.'],
  ])('%s %s', async (lng, key, vars, want) => {
    expect((await createLoadedI18n(lng as never)).t(key, vars)).toBe(want);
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

  it('a language whose texts are not loaded yet reads as English until they are', async () => {
    const i = createI18n('fr');
    expect(i.t('auth.continueAsGuest')).toBe('Continue without an account');
    await changeLanguage(i, 'fr');
    expect(i.t('auth.continueAsGuest')).toBe('Continuer sans compte');
  });

  it('an unknown stored locale reads as English', () => {
    localStorage.setItem('ui-locale', 'xx');
    expect(storedLanguage()).toBe('en');
  });
});
