// The edit dialog's rules for "Scheduled for": a local date and time (minute precision, as the
// date-time field gives it); a session may start from now on, a video from five minutes from now
// (the platform needs that long to prepare it).
import type { ScheduleRow } from './items';
import { parseLocalInput, toLocalInput } from './wizard/rules';

export const VIDEO_LEAD_MS = 5 * 60_000;
const MINUTE_MS = 60_000;

// The earliest minute a row may be set to. A session: the current minute (a time picked within it
// is "now"). A video: five minutes from now, rounded up to the next whole minute, since the field
// cannot name seconds.
export function earliestAllowed(kind: ScheduleRow['kind'], now: Date): Date {
  if (kind === 'session') return new Date(Math.floor(now.getTime() / MINUTE_MS) * MINUTE_MS);
  return new Date(Math.ceil((now.getTime() + VIDEO_LEAD_MS) / MINUTE_MS) * MINUTE_MS);
}

// Whether the field's value is a time the row may be saved with.
export function isAllowedTime(kind: ScheduleRow['kind'], value: string, now: Date): boolean {
  const at = parseLocalInput(value);
  return at !== null && at.getTime() >= earliestAllowed(kind, now).getTime();
}

// The value the field starts with: the row's start as a local time, or empty when it has none.
export function initialLocalInput(scheduledAt: string | null): string {
  if (!scheduledAt) return '';
  const d = new Date(scheduledAt);
  return Number.isNaN(d.getTime()) ? '' : toLocalInput(d);
}
