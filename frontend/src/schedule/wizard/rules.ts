// The scheduling wizard's rules that need no React: the form and its draft, local date-time
// fields, the overlap check against the scheduling page's rows, and the texts built from dates
// and weekdays in the interface language.
import { isObject } from '../../lib/http';
import { readJSON, removeKey, writeJSON } from '../../lib/storage';
import type { ScheduleRow } from '../items';
import { SCHEDULE_KEYS, type ScheduledGender, type StreamMode } from '../localSchedule';

export const TITLE_MAX = 100;
export const HOUR_MS = 60 * 60 * 1000;
const MINUTE_MS = 60 * 1000;

export const CATEGORIES = ['faith_community', 'business_conferences', 'education_training', 'entertainment', 'other'] as const;
export type Category = (typeof CATEGORIES)[number];
export const GENDERS: readonly ScheduledGender[] = ['Auto', 'Male', 'Female'];
export const STREAM_MODES: readonly StreamMode[] = ['video', 'audio'];
// Weekdays as Date.getDay() numbers, in the order the toggles show them (Monday first).
export const WEEK: readonly number[] = [1, 2, 3, 4, 5, 6, 0];

// The wizard's form; saved as it is under the draft key.
export interface WizardForm {
  title: string;
  description: string;
  scheduledFor: string; // a local date-time field's value, "YYYY-MM-DDTHH:MM", or ""
  category: Category;
  selectedLanguages: string[]; // codes as the control server lists them ("fr-FR")
  gender: ScheduledGender;
  streamMode: StreamMode;
  repeatDays: number[]; // 0 (Sunday) … 6
}

export const EMPTY_FORM: WizardForm = {
  title: '',
  description: '',
  scheduledFor: '',
  category: 'faith_community',
  selectedLanguages: [],
  gender: 'Auto',
  streamMode: 'video',
  repeatDays: [],
};

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const oneOf = <T>(v: unknown, allowed: readonly T[], fallback: T): T => (allowed.includes(v as T) ? (v as T) : fallback);

// A stored draft as a form: each field that is missing or of the wrong kind takes its default;
// null when the value is no object at all.
export function draftAsForm(v: unknown): WizardForm | null {
  if (!isObject(v)) return null;
  const text = (x: unknown) => (typeof x === 'string' ? x : '');
  const days = Array.isArray(v.repeatDays) ? v.repeatDays.filter((d): d is number => Number.isInteger(d) && d >= 0 && d <= 6) : [];
  return {
    title: text(v.title).slice(0, TITLE_MAX),
    description: text(v.description),
    scheduledFor: parseLocalInput(text(v.scheduledFor)) === null ? '' : text(v.scheduledFor),
    category: oneOf(v.category, CATEGORIES, EMPTY_FORM.category),
    selectedLanguages: [...new Set(strings(v.selectedLanguages))],
    gender: oneOf(v.gender, GENDERS, EMPTY_FORM.gender),
    streamMode: oneOf(v.streamMode, STREAM_MODES, EMPTY_FORM.streamMode),
    repeatDays: [...new Set(days)],
  };
}

export function readDraft(): WizardForm | null {
  return draftAsForm(readJSON('local', SCHEDULE_KEYS.draft));
}

export function writeDraft(form: WizardForm): void {
  writeJSON('local', SCHEDULE_KEYS.draft, form);
}

export function deleteDraft(): void {
  removeKey('local', SCHEDULE_KEYS.draft);
}

const pad = (n: number) => String(n).padStart(2, '0');

// The value a local date-time field shows for `d` (local time, minutes).
export function toLocalInput(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// A local date-time field's value as a time, or null when it is empty or no real date.
export function parseLocalInput(v: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(v);
  if (!m) return null;
  const [y, mo, d, h, mi] = m.slice(1, 6).map(Number);
  const date = new Date(y, mo - 1, d, h, mi, Number(m[6] ?? 0));
  // Rejects 2026-02-30 and the like, which Date would roll over.
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
  return date;
}

export const startOfMinute = (ms: number): number => Math.floor(ms / MINUTE_MS) * MINUTE_MS;

// A start is allowed from the beginning of `earliestMs`'s minute on.
export function startAllowed(scheduledFor: string, earliestMs: number): boolean {
  const d = parseLocalInput(scheduledFor);
  return d !== null && d.getTime() >= startOfMinute(earliestMs);
}

export function detailsComplete(form: WizardForm, openedMs: number): boolean {
  return form.title.trim() !== '' && startAllowed(form.scheduledFor, openedMs);
}

// The row that starts less than an hour before or after `startMs` (the nearest when there are
// several); ended rows, rows without a start and those in `ignore` do not count.
export function findOverlap(rows: readonly ScheduleRow[], startMs: number, ignore: ReadonlySet<string> = new Set()): ScheduleRow | null {
  let best: ScheduleRow | null = null;
  let bestGap = Infinity;
  for (const row of rows) {
    if (row.status === 'ended' || ignore.has(row.id) || row.scheduledAt === null) continue;
    const t = Date.parse(row.scheduledAt);
    if (Number.isNaN(t)) continue;
    const gap = Math.abs(t - startMs);
    if (gap < HOUR_MS && gap < bestGap) {
      best = row;
      bestGap = gap;
    }
  }
  return best;
}

// "{weekday, day, short month, year} · {time}" in the language's own format.
export function formatWhen(d: Date, lang: string, timeZone?: string): string {
  const day = new Intl.DateTimeFormat(lang, { weekday: 'short', day: 'numeric', month: 'short', year: 'numeric', timeZone }).format(d);
  const time = new Intl.DateTimeFormat(lang, { hour: 'numeric', minute: '2-digit', timeZone }).format(d);
  return `${day} · ${time}`;
}

// A weekday's short name (0 = Sunday) in the language.
export function weekdayName(day: number, lang: string, width: 'short' | 'long' = 'short'): string {
  // 7 January 2024 was a Sunday.
  return new Intl.DateTimeFormat(lang, { weekday: width, timeZone: 'UTC' }).format(Date.UTC(2024, 0, 7 + day));
}

// The chosen weekdays for "{days}": `everyDay` when all seven are chosen, else their short names
// in week order joined by ", "; null when none is chosen.
export function repeatDaysText(days: readonly number[], lang: string, everyDay: string): string | null {
  const chosen = WEEK.filter((d) => days.includes(d));
  if (chosen.length === 0) return null;
  if (chosen.length === WEEK.length) return everyDay;
  return chosen.map((d) => weekdayName(d, lang)).join(', ');
}
