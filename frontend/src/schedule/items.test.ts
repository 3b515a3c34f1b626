import { afterEach, describe, expect, it, vi } from 'vitest';
import { PlatformError, scheduledContentApi, sessionsApi, type PlatformSession, type ScheduledItem } from '../lib/livePlatformApi';
import { deleteScheduleRow, loadScheduleRows, mergeRows, sessionRows, sessionStatus, videoRows, videoStatus, type ScheduleRow } from './items';
import { readScheduleMap, writeScheduleEntry } from './localSchedule';

afterEach(() => localStorage.clear());

const session = (id: string, over: Partial<PlatformSession> = {}): PlatformSession => ({
  id,
  title: `Session ${id}`,
  languages: ['fr'],
  status: 'pending',
  created_at: '2026-12-01T10:00:00Z',
  ...over,
});

const item = (id: string, over: Partial<ScheduledItem> = {}): ScheduledItem => ({
  id,
  title: `Video ${id}`,
  status: 'scheduled',
  created_at: '2026-12-01T09:00:00Z',
  scheduled_at: '2026-12-20T09:00:00Z',
  thumbnail_url: null,
  ...over,
});

const row = (id: string, scheduledAt: string | null, kind: ScheduleRow['kind'] = 'session'): ScheduleRow => ({
  id,
  kind,
  title: id,
  languages: [],
  status: 'scheduled',
  createdAt: null,
  scheduledAt,
  description: null,
  thumbnailUrl: null,
});

describe('badges', () => {
  it.each([
    ['starting', 'live'],
    ['live', 'live'],
    ['ended', 'ended'],
    ['cancelled', 'ended'],
    ['failed', 'ended'],
    ['scheduled', 'scheduled'],
    ['pending', 'scheduled'],
    ['processing', 'scheduled'],
    ['', 'scheduled'],
  ])('a video with status %j shows %s', (status, want) => {
    expect(videoStatus({ status })).toBe(want);
  });

  it.each([
    ['live', 'live'],
    ['ended', 'ended'],
    ['pending', 'scheduled'],
    ['starting', 'scheduled'],
    [undefined, 'scheduled'],
  ])('a session with status %j shows %s', (status, want) => {
    expect(sessionStatus(status)).toBe(want);
  });
});

describe('rows', () => {
  it('keeps only the sessions with a local start, with that start and their local description', () => {
    const rows = sessionRows(
      [session('a'), session('b', { status: 'live', languages: ['de', 'en'] }), session('c')],
      { b: '2026-12-18T08:00:00.000Z', a: '2026-12-19T08:00:00.000Z' },
      { a: 'Morning service' },
    );
    expect(rows.map((r) => [r.id, r.status, r.scheduledAt, r.description, r.languages])).toEqual([
      ['a', 'scheduled', '2026-12-19T08:00:00.000Z', 'Morning service', ['fr']],
      ['b', 'live', '2026-12-18T08:00:00.000Z', null, ['de', 'en']],
    ]);
  });

  it('a video has no languages, and its creation time is "created_at", else "scheduled_at"', () => {
    const [a, b] = videoRows([item('v1', { thumbnail_url: 'https://img.test/v1.png' }), item('v2', { created_at: null, status: 'cancelled' })]);
    expect(a).toMatchObject({ kind: 'video', languages: [], createdAt: '2026-12-01T09:00:00Z', thumbnailUrl: 'https://img.test/v1.png', status: 'scheduled' });
    expect(b).toMatchObject({ createdAt: '2026-12-20T09:00:00Z', status: 'ended', thumbnailUrl: null });
  });

  it('merges both lists by start, earliest first; rows without a readable start go last, ties keep their order', () => {
    const merged = mergeRows(
      [row('s-late', '2026-12-20T10:00:00Z'), row('s-none', null), row('s-early', '2026-12-18T10:00:00Z'), row('s-tie', '2026-12-19T10:00:00Z')],
      [row('v-bad', 'soon', 'video'), row('v-mid', '2026-12-19T10:00:00Z', 'video'), row('v-first', '2026-12-01T00:00:00+01:00', 'video')],
    );
    expect(merged.map((r) => r.id)).toEqual(['v-first', 's-early', 's-tie', 'v-mid', 's-late', 's-none', 'v-bad']);
  });
});

describe('loading', () => {
  it('lists the scheduled sessions and every page of the scheduled videos', async () => {
    writeScheduleEntry('start', 's1', '2026-12-19T08:00:00.000Z');
    vi.spyOn(sessionsApi, 'list').mockResolvedValue({ sessions: [session('s1'), session('s2')] });
    const list = vi.spyOn(scheduledContentApi, 'list').mockImplementation(async (cursor?: string) => {
      if (!cursor) return { items: [item('v1'), item('v2')], next_cursor: '2' } as never;
      return { items: [item('v3', { scheduled_at: '2026-12-18T08:00:00Z' })] };
    });
    const r = await loadScheduleRows();
    expect(list.mock.calls).toEqual([[undefined], ['2']]);
    expect(r.rows.map((x) => x.id)).toEqual(['v3', 's1', 'v1', 'v2']);
    expect([r.sessionsError, r.videosError]).toEqual([null, null]);
  });

  it.each([
    ['a reply without "items"', async () => ({ videos: [] }), { message: 'Unexpected response from /me/scheduled-content: {"videos":[]}' }],
    ['an empty reply', async () => undefined, { message: 'Unexpected response from /me/scheduled-content: null' }],
    ['a refusal', async () => Promise.reject(new PlatformError('[403] nope', 403)), { message: '[403] nope' }],
    ['a failure without a message', async () => Promise.reject(new Error('')), { key: 'errors.loadVideos' }],
    ['the platform unreachable', async () => Promise.reject(new TypeError('Failed to fetch')), { key: 'errors.loadVideos' }],
  ])('videos: %s shows its text, the sessions still load', async (_name, reply, want) => {
    writeScheduleEntry('start', 's1', '2026-12-19T08:00:00.000Z');
    vi.spyOn(sessionsApi, 'list').mockResolvedValue({ sessions: [session('s1')] });
    vi.spyOn(scheduledContentApi, 'list').mockImplementation(reply as never);
    const r = await loadScheduleRows();
    expect(r.videosError).toEqual(want);
    expect(r.sessionsError).toBeNull();
    expect(r.rows.map((x) => x.id)).toEqual(['s1']);
  });

  it.each([
    ['a refusal', () => Promise.reject(new PlatformError('[500] boom', 500))],
    ['a reply without "sessions"', () => Promise.resolve({ items: [] })],
  ])('sessions: %s shows "Failed to load scheduled sessions", the videos still load', async (_name, reply) => {
    vi.spyOn(sessionsApi, 'list').mockImplementation(reply as never);
    vi.spyOn(scheduledContentApi, 'list').mockResolvedValue({ items: [item('v1')] });
    const r = await loadScheduleRows();
    expect(r.sessionsError).toEqual({ key: 'errors.loadSchedules' });
    expect(r.rows.map((x) => x.id)).toEqual(['v1']);
  });
});

describe('deleting', () => {
  const seed = () => {
    for (const key of ['start', 'gender', 'streamMode', 'description'] as const) {
      writeScheduleEntry(key, 's1', 'x');
      writeScheduleEntry(key, 's2', 'y');
    }
  };
  const localOf = (id: string) =>
    (['start', 'gender', 'streamMode', 'description'] as const).filter((k) => id in readScheduleMap(k));

  it('a video is refused before anything is sent', async () => {
    const del = vi.spyOn(sessionsApi, 'delete');
    await expect(deleteScheduleRow(row('v1', null, 'video'))).rejects.toThrow("Scheduled videos can't be deleted yet.");
    expect(del).not.toHaveBeenCalled();
  });

  it('a session is deleted on the platform and leaves no local entry; other sessions keep theirs', async () => {
    seed();
    const del = vi.spyOn(sessionsApi, 'delete').mockResolvedValue(undefined);
    await deleteScheduleRow(row('s1', null));
    expect(del).toHaveBeenCalledWith('s1');
    expect(localOf('s1')).toEqual([]);
    expect(localOf('s2')).toEqual(['start', 'gender', 'streamMode', 'description']);
  });

  it.each([
    ['with a message', new PlatformError('[404] Session not found', 404), '[404] Session not found'],
    ['without a message', new Error(''), 'Failed to delete session. Please try again.'],
    ['with something that is no error', 'nope', 'Failed to delete session. Please try again.'],
  ])('a failure %s shows its text and keeps the local entries', async (_name, failure, want) => {
    seed();
    vi.spyOn(sessionsApi, 'delete').mockRejectedValue(failure);
    await expect(deleteScheduleRow(row('s1', null))).rejects.toThrow(want);
    expect(localOf('s1')).toEqual(['start', 'gender', 'streamMode', 'description']);
  });
});
