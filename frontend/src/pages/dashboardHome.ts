// The dashboard home's rules that need no React: the platform's session list as table rows and
// how a row names and dates its session.
import { isObject } from '../lib/http';

export interface HomeSession {
  id: string;
  title: string;
  languages: string[];
  status: string;
  createdAt: string;
  thumbnailId: string | null;
}

// The reply of the sessions list in the order received; entries without an id drop out.
export function homeSessions(reply: unknown): HomeSession[] {
  if (!isObject(reply) || !Array.isArray(reply.sessions)) return [];
  return reply.sessions.flatMap((s: unknown): HomeSession[] => {
    if (!isObject(s) || typeof s.id !== 'string' || s.id === '') return [];
    return [
      {
        id: s.id,
        title: typeof s.title === 'string' ? s.title : '',
        languages: Array.isArray(s.languages) ? s.languages.filter((l): l is string => typeof l === 'string' && l !== '') : [],
        status: typeof s.status === 'string' ? s.status : '',
        createdAt: typeof s.created_at === 'string' ? s.created_at : '',
        thumbnailId: typeof s.thumbnail_id === 'string' && s.thumbnail_id !== '' ? s.thumbnail_id : null,
      },
    ];
  });
}

// The first 8 characters of the id and an ellipsis ("3f2a9c1e…").
export const shortId = (id: string): string => `${Array.from(id).slice(0, 8).join('')}…`;

// The creation time as a date (day, short month, year) and a time (hours and minutes) in the
// interface language's own format; null when the text is no date.
export function createdParts(iso: string, locale: string): { date: string; time: string } | null {
  const d = new Date(iso);
  if (iso === '' || Number.isNaN(d.getTime())) return null;
  return {
    date: new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', year: 'numeric' }).format(d),
    time: new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' }).format(d),
  };
}
