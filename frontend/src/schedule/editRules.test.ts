import { afterEach, describe, expect, it, vi } from 'vitest';
import { PlatformError, scheduledContentApi, sessionsApi } from '../lib/livePlatformApi';
import { getTitleHistory } from '../live/titleHistory';
import { earliestAllowed, initialLocalInput, isAllowedTime } from './editRules';
import { parseLocalInput, toLocalInput } from './wizard/rules';
import type { ScheduleRow } from './items';
import { readScheduleMap, writeScheduleEntry } from './localSchedule';
import { saveScheduleEdit } from './saveEdit';

afterEach(() => localStorage.clear());

// 10:00:30 local time; the field names minutes only.
const NOW = new Date(2026, 11, 17, 10, 0, 30);

describe('the earliest time', () => {
  it.each([
    ['session', '2026-12-17T10:00'],
    ['video', '2026-12-17T10:06'], // 10:05:30 rounded up to a minute the field can name
  ] as const)('a %s may start from %s', (kind, want) => {
    expect(toLocalInput(earliestAllowed(kind, NOW))).toBe(want);
  });

  it('a video five minutes from a whole minute may start exactly then', () => {
    expect(toLocalInput(earliestAllowed('video', new Date(2026, 11, 17, 10, 0, 0)))).toBe('2026-12-17T10:05');
  });

  it.each([
    ['session', '2026-12-17T09:59', false],
    ['session', '2026-12-17T10:00', true],
    ['session', '2027-01-01T00:00', true],
    ['video', '2026-12-17T10:00', false],
    ['video', '2026-12-17T10:05', false],
    ['video', '2026-12-17T10:06', true],
    ['session', '', false],
    ['session', '2026-02-30T10:00', false],
    ['session', 'tomorrow', false],
  ] as const)('%s at %j allowed: %s', (kind, value, want) => {
    expect(isAllowedTime(kind, value, NOW)).toBe(want);
  });

  it('the field value and the moment round-trip in local time', () => {
    const d = parseLocalInput('2026-12-31T23:59');
    expect(d).toEqual(new Date(2026, 11, 31, 23, 59));
    expect(toLocalInput(d!)).toBe('2026-12-31T23:59');
    expect(initialLocalInput(d!.toISOString())).toBe('2026-12-31T23:59');
    expect(initialLocalInput(null)).toBe('');
    expect(initialLocalInput('not a date')).toBe('');
  });
});

const row = (kind: ScheduleRow['kind']): ScheduleRow => ({
  id: kind === 'video' ? 'v1' : 's1',
  kind,
  title: 'Old title',
  languages: [],
  status: 'scheduled',
  createdAt: null,
  scheduledAt: null,
  description: null,
  thumbnailUrl: null,
});

describe('saving the edit dialog', () => {
  it.each([
    ['a blank title', 'session', '   ', '2026-12-18T09:00'],
    ['a session earlier than now', 'session', 'New', '2026-12-17T09:59'],
    ['a video less than five minutes ahead', 'video', 'New', '2026-12-17T10:05'],
    ['no time', 'video', 'New', ''],
  ] as const)('%s: nothing is sent, nothing stored, no title remembered', async (_name, kind, title, when) => {
    const session = vi.spyOn(sessionsApi, 'update');
    const video = vi.spyOn(scheduledContentApi, 'update');
    expect(await saveScheduleEdit(row(kind), { title, description: 'd', scheduledFor: when }, NOW)).toBe('refused');
    expect(session).not.toHaveBeenCalled();
    expect(video).not.toHaveBeenCalled();
    expect(readScheduleMap('start')).toEqual({});
    expect(getTitleHistory()).toEqual([]);
  });

  it('a video sends its trimmed title and start to the platform and keeps nothing locally', async () => {
    const video = vi.spyOn(scheduledContentApi, 'update').mockResolvedValue(undefined);
    const session = vi.spyOn(sessionsApi, 'update');
    expect(await saveScheduleEdit(row('video'), { title: '  Launch  ', description: '', scheduledFor: '2026-12-17T10:06' }, NOW)).toBe('saved');
    expect(video).toHaveBeenCalledWith('v1', { title: 'Launch', scheduled_at: new Date(2026, 11, 17, 10, 6).toISOString() });
    expect(session).not.toHaveBeenCalled();
    expect(readScheduleMap('start')).toEqual({});
    expect(getTitleHistory().map((h) => h.title)).toEqual(['Launch']);
  });

  it('a session sends its title; its start and description stay local', async () => {
    writeScheduleEntry('start', 's1', '2026-12-17T08:00:00.000Z');
    const session = vi.spyOn(sessionsApi, 'update').mockResolvedValue(undefined);
    await saveScheduleEdit(row('session'), { title: 'Sunday', description: ' Morning ', scheduledFor: '2026-12-17T10:00' }, NOW);
    expect(session).toHaveBeenCalledWith('s1', { title: 'Sunday' });
    expect(readScheduleMap('start')).toEqual({ s1: new Date(2026, 11, 17, 10, 0).toISOString() });
    expect(readScheduleMap('description')).toEqual({ s1: 'Morning' });
  });

  it('a session whose description is cleared forgets it', async () => {
    writeScheduleEntry('description', 's1', 'Old');
    writeScheduleEntry('description', 's2', 'Other');
    vi.spyOn(sessionsApi, 'update').mockResolvedValue(undefined);
    await saveScheduleEdit(row('session'), { title: 'Sunday', description: '  ', scheduledFor: '2026-12-18T10:00' }, NOW);
    expect(readScheduleMap('description')).toEqual({ s2: 'Other' });
  });

  it.each([
    ['with a message', new PlatformError('[422] title too long', 422), '[422] title too long'],
    ['without a message', new Error(''), 'Failed to save changes. Please try again.'],
  ])('a failure %s shows its text, and the local entries stay as they were', async (_name, failure, want) => {
    writeScheduleEntry('start', 's1', '2026-12-17T08:00:00.000Z');
    vi.spyOn(sessionsApi, 'update').mockRejectedValue(failure);
    await expect(saveScheduleEdit(row('session'), { title: 'New', description: 'd', scheduledFor: '2026-12-18T10:00' }, NOW)).rejects.toThrow(want);
    expect(readScheduleMap('start')).toEqual({ s1: '2026-12-17T08:00:00.000Z' });
    expect(readScheduleMap('description')).toEqual({});
  });
});
