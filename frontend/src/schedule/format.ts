// Dates as the scheduling page shows them, in the interface language's own format.

function valid(iso: string | null): Date | null {
  if (!iso) return null;
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? null : d;
}

// { date: "17 Dec 2026", time: "09:30" } (in the language's own order and digits), or null.
export function dateAndTime(iso: string | null, language: string): { date: string; time: string } | null {
  const d = valid(iso);
  if (!d) return null;
  let lang = language;
  try {
    Intl.DateTimeFormat.supportedLocalesOf([lang]);
  } catch {
    lang = 'en';
  }
  return {
    date: new Intl.DateTimeFormat(lang, { day: 'numeric', month: 'short', year: 'numeric' }).format(d),
    time: new Intl.DateTimeFormat(lang, { hour: '2-digit', minute: '2-digit' }).format(d),
  };
}
