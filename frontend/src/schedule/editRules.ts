// The edit dialog's rules for "Scheduled for": a local date and time (minute precision, as the
// date-time field gives it); a session may start from now on, a video from five minutes from now
// (the platform needs that long to prepare it).
import type { ScheduleRow } from './items';

export const VIDEO_LEAD_MS = 5 * 60_000;
const MINUTE_MS = 60_000;

const two = (n: number) => String(n).padStart(2, '0');

// "YYYY-MM-DDTHH:MM" in local time, the value form of <input type="datetime-local">.
export function toLocalInput(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

// The local date-time field's value as a moment, or null when it is not one.
export function fromLocalInput(value: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(value.trim());
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map((v) => Number(v ?? 0));
  const out = new Date(y, mo - 1, d, h, mi, s);
  // Reject dates the calendar does not have (Feb 30 rolls over into March).
  if (out.getFullYear() !== y || out.getMonth() !== mo - 1 || out.getDate() !== d || out.getHours() !== h || out.getMinutes() !== mi) {
    return null;
  }
  return out;
}

// The earliest minute a row may be set to. A session: the current minute (a time picked within it
// is "now"). A video: five minutes from now, rounded up to the next whole minute, since the field
// cannot name seconds.
export function earliestAllowed(kind: ScheduleRow['kind'], now: Date): Date {
  if (kind === 'session') return new Date(Math.floor(now.getTime() / MINUTE_MS) * MINUTE_MS);
  return new Date(Math.ceil((now.getTime() + VIDEO_LEAD_MS) / MINUTE_MS) * MINUTE_MS);
}

// Whether the field's value is a time the row may be saved with.
export function isAllowedTime(kind: ScheduleRow['kind'], value: string, now: Date): boolean {
  const at = fromLocalInput(value);
  return at !== null && at.getTime() >= earliestAllowed(kind, now).getTime();
}

// The value the field starts with: the row's start as a local time, or empty when it has none.
export function initialLocalInput(scheduledAt: string | null): string {
  if (!scheduledAt) return '';
  const d = new Date(scheduledAt);
  return Number.isNaN(d.getTime()) ? '' : toLocalInput(d);
}
