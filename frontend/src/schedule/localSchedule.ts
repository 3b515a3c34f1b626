// What the scheduling screens keep about platform sessions in this installation only: each map is
// a JSON object keyed by platform session id. A session is "scheduled" when it has a start here.
import { isObject } from '../lib/http';
import { readJSON, removeKey, writeJSON } from '../lib/storage';
import { SCHEDULED_KEYS } from '../live/page/rules';

export const SCHEDULE_KEYS = {
  start: 'vernalux_scheduled_sessions',
  gender: SCHEDULED_KEYS.gender,
  streamMode: 'vernalux_scheduled_stream_mode',
  description: SCHEDULED_KEYS.description,
  draft: 'vernalux_schedule_draft',
  channel: 'vernalux_channel_setup',
} as const;

export type ScheduleMapKey = 'start' | 'gender' | 'streamMode' | 'description';

export type ScheduledGender = 'Auto' | 'Male' | 'Female';
export type StreamMode = 'video' | 'audio';

// The whole map behind `key`, string values only; anything else in the store reads as empty.
export function readScheduleMap(key: ScheduleMapKey): Record<string, string> {
  const map = readJSON('local', SCHEDULE_KEYS[key]);
  if (!isObject(map)) return {};
  const out: Record<string, string> = {};
  for (const [id, v] of Object.entries(map)) if (typeof v === 'string') out[id] = v;
  return out;
}

export function readScheduleEntry(key: ScheduleMapKey, sessionId: string): string | null {
  return readScheduleMap(key)[sessionId] ?? null;
}

export function writeScheduleEntry(key: ScheduleMapKey, sessionId: string, value: string): void {
  writeJSON('local', SCHEDULE_KEYS[key], { ...readScheduleMap(key), [sessionId]: value });
}

// Removes the session from every map (a deleted session leaves nothing behind).
export function forgetScheduledSession(sessionId: string): void {
  for (const key of ['start', 'gender', 'streamMode', 'description'] as const) removeScheduleEntry(key, sessionId);
}

// The session's local scheduled start, or null when it has none or the stored text is no date.
export function scheduledStart(sessionId: string): Date | null {
  const v = readScheduleEntry('start', sessionId);
  if (v === null) return null;
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? null : d;
}

// Removes one session's entry from one map (the map goes when it is left empty).
export function removeScheduleEntry(key: ScheduleMapKey, sessionId: string): void {
  const map = readScheduleMap(key);
  if (!(sessionId in map)) return;
  delete map[sessionId];
  if (Object.keys(map).length === 0) removeKey('local', SCHEDULE_KEYS[key]);
  else writeJSON('local', SCHEDULE_KEYS[key], map);
}
