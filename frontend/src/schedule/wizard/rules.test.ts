import { afterEach, describe, expect, it } from 'vitest';
import type { ScheduleRow } from '../items';
import {
  EMPTY_FORM,
  HOUR_MS,
  detailsComplete,
  draftAsForm,
  findOverlap,
  formatWhen,
  parseLocalInput,
  readDraft,
  repeatDaysText,
  toLocalInput,
  writeDraft,
  deleteDraft,
  type WizardForm,
} from './rules';

afterEach(() => localStorage.clear());

const MIN = 60 * 1000;
const T0 = Date.parse('2026-12-20T18:00:00Z');

const row = (id: string, at: number | string | null, over: Partial<ScheduleRow> = {}): ScheduleRow => ({
  id,
  kind: 'session',
  title: id,
  languages: [],
  status: 'scheduled',
  createdAt: null,
  scheduledAt: typeof at === 'number' ? new Date(at).toISOString() : at,
  description: null,
  thumbnailUrl: null,
  ...over,
});

describe('findOverlap: an item less than an hour before or after the new start', () => {
  it.each([
    ['59 min after', T0 + 59 * MIN, 'a'],
    ['59 min before', T0 - 59 * MIN, 'a'],
    ['exactly 1 h after', T0 + HOUR_MS, null],
    ['exactly 1 h before', T0 - HOUR_MS, null],
    ['1 ms inside the hour after', T0 + HOUR_MS - 1, 'a'],
    ['1 ms inside the hour before', T0 - HOUR_MS + 1, 'a'],
    ['61 min after', T0 + 61 * MIN, null],
    ['at the same minute', T0, 'a'],
  ])('%s', (_what, existing, want) => {
    expect(findOverlap([row('a', existing)], T0)?.id ?? null).toBe(want);
  });

  it('skips ended items, items without a readable start and ignored ones, and picks the nearest', () => {
    const rows = [
      row('ended', T0, { status: 'ended' }),
      row('nostart', null),
      row('garbage', 'not a date'),
      row('ignored', T0 + MIN),
      row('far', T0 - 50 * MIN),
      row('video', T0 + 20 * MIN, { kind: 'video' }),
      row('live', T0 + 10 * MIN, { status: 'live' }),
    ];
    expect(findOverlap(rows, T0, new Set(['ignored']))?.id).toBe('live');
    expect(findOverlap(rows.slice(0, 4), T0, new Set(['ignored']))).toBeNull();
  });
});

describe('formatWhen: weekday, day, short month, year · time in the interface language', () => {
  // 20 December 2026, 18:30 UTC = 19:30 in Berlin.
  const when = new Date(Date.UTC(2026, 11, 20, 18, 30));
  it.each([
    ['en', 'Sun, Dec 20, 2026 · 7:30 PM'],
    ['fr', 'dim. 20 déc. 2026 · 19:30'],
    ['zh', '2026年12月20日周日 · 19:30'],
    ['hi', 'रवि, 20 दिस॰ 2026 · 7:30 pm'],
    ['de', 'So., 20. Dez. 2026 · 19:30'],
    ['ar', 'الأحد، 20 ديسمبر 2026 · 7:30 م'],
  ])('%s', (lang, want) => {
    expect(formatWhen(when, lang, 'Europe/Berlin')).toBe(want);
  });

  it('keeps two-digit minutes and the local day across midnight', () => {
    expect(formatWhen(new Date(Date.UTC(2026, 11, 20, 23, 5)), 'en', 'Europe/Berlin')).toBe('Mon, Dec 21, 2026 · 12:05 AM');
  });
});

describe('repeatDaysText', () => {
  it.each([
    [[], 'en', null],
    [[0, 1], 'en', 'Mon, Sun'], // week order, Monday first
    [[5, 3, 1], 'de', 'Mo, Mi, Fr'],
    [[0, 1, 2, 3, 4, 5, 6], 'en', 'every day'],
    [[6, 5, 4, 3, 2, 1, 0], 'fr', 'every day'],
  ] as const)('%j in %s', (days, lang, want) => {
    expect(repeatDaysText(days, lang, 'every day')).toBe(want);
  });

  // Every language's sentences read naturally when all seven days repeat (the templates already
  // say "every"; English once read "repeats every every day").
  it.each(['en', 'fr', 'zh', 'hi', 'de', 'ar'] as const)('all seven days in %s', async (lang) => {
    const texts = (await import(`../../i18n/locales/wizard/${lang}.ts`)).default;
    const days = repeatDaysText([0, 1, 2, 3, 4, 5, 6], lang, texts.everyDay)!;
    for (const template of [texts.repeatsEvery, texts.startsRepeats]) {
      const sentence = template.replace('{days}', days).toLowerCase();
      expect(sentence).not.toMatch(/every every|chaque chaque|jeden jeden/);
    }
  });
});

describe('local date-time fields', () => {
  it.each([
    ['2026-12-20T19:30', true],
    ['2026-02-29T10:00', false], // not a leap year
    ['2026-13-01T10:00', false],
    ['2026-12-20', false],
    ['', false],
    ['2026-12-20T19:30:15', true],
  ])('%s is a date: %s', (v, ok) => {
    expect(parseLocalInput(v) !== null).toBe(ok);
  });

  it('round-trips through the field value in local time', () => {
    const d = new Date(2026, 11, 20, 9, 5);
    expect(toLocalInput(d)).toBe('2026-12-20T09:05');
    expect(parseLocalInput(toLocalInput(d))?.getTime()).toBe(d.getTime());
  });

  it('details are complete with a non-blank title and a start from the opening minute on', () => {
    const opened = new Date(2026, 11, 20, 9, 5, 40).getTime();
    const form = (title: string, scheduledFor: string): WizardForm => ({ ...EMPTY_FORM, title, scheduledFor });
    expect(detailsComplete(form('Talk', '2026-12-20T09:05'), opened)).toBe(true); // the opening minute itself
    expect(detailsComplete(form('Talk', '2026-12-20T09:04'), opened)).toBe(false);
    expect(detailsComplete(form('   ', '2026-12-20T10:00'), opened)).toBe(false);
    expect(detailsComplete(form('Talk', ''), opened)).toBe(false);
  });
});

describe('the draft', () => {
  const full: WizardForm = {
    title: 'Sunday Service',
    description: 'Week 3',
    scheduledFor: '2026-12-20T19:30',
    category: 'education_training',
    selectedLanguages: ['fr-FR', 'de-DE'],
    gender: 'Female',
    streamMode: 'audio',
    repeatDays: [0, 3],
  };

  it('round-trips every field under its key', () => {
    writeDraft(full);
    expect(JSON.parse(localStorage.getItem('vernalux_schedule_draft') ?? 'null')).toEqual(full);
    expect(readDraft()).toEqual(full);
    deleteDraft();
    expect(readDraft()).toBeNull();
  });

  it.each([
    ['unparsable JSON', '{"title": "x"', null],
    ['not an object', '["a"]', null],
    ['a string', '"draft"', null],
    [
      'fields of the wrong kind take their defaults',
      JSON.stringify({
        title: 7,
        description: null,
        scheduledFor: '2026-02-30T10:00',
        category: 'sports',
        selectedLanguages: ['fr-FR', 3, 'fr-FR'],
        gender: 'male',
        streamMode: 'hologram',
        repeatDays: [1, 9, -1, 'x', 1.5, 1],
      }),
      { ...EMPTY_FORM, selectedLanguages: ['fr-FR'], repeatDays: [1] },
    ],
    ['an over-long title is cut to 100', JSON.stringify({ title: 'x'.repeat(140) }), { ...EMPTY_FORM, title: 'x'.repeat(100) }],
  ])('%s', (_what, stored, want) => {
    localStorage.setItem('vernalux_schedule_draft', stored);
    expect(readDraft()).toEqual(want);
  });

  it('a store that throws reads as no draft', () => {
    const get = Storage.prototype.getItem;
    Storage.prototype.getItem = () => {
      throw new Error('denied');
    };
    try {
      expect(readDraft()).toBeNull();
      expect(draftAsForm(undefined)).toBeNull();
    } finally {
      Storage.prototype.getItem = get;
    }
  });
});
