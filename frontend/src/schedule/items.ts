// The scheduling page's rows: platform sessions that this installation scheduled (they have a
// local start) merged with the videos the platform plays out at a set time, earliest first.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { i18n } from '../i18n';
import { isObject } from '../lib/http';
import {
  scheduledContentApi,
  scheduledItemAsRow,
  sessionsApi,
  type PlatformSession,
  type ScheduledItem,
} from '../lib/livePlatformApi';
import { forgetScheduledSession, readScheduleMap } from './localSchedule';

export type ScheduleStatus = 'live' | 'ended' | 'scheduled';

export interface ScheduleRow {
  id: string;
  kind: 'session' | 'video';
  title: string;
  languages: string[];
  status: ScheduleStatus;
  createdAt: string | null;
  scheduledAt: string | null;
  description: string | null;
  thumbnailUrl: string | null;
}

// A session's badge on this page: Live, Ended, anything else Scheduled.
export function sessionStatus(status: unknown): ScheduleStatus {
  if (status === 'live') return 'live';
  if (status === 'ended') return 'ended';
  return 'scheduled';
}

// A scheduled video's badge: "starting"/"live" → Live; "ended"/"cancelled"/"failed" → Ended;
// anything else is still to come.
export function videoStatus(item: Pick<ScheduledItem, 'status'>): ScheduleStatus {
  const s = scheduledItemAsRow(item as ScheduledItem).status;
  return s === 'pending' ? 'scheduled' : s;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const textOrNull = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

// The sessions with a local scheduled start, each with that start and its local description.
export function sessionRows(
  sessions: readonly PlatformSession[],
  starts: Record<string, string>,
  descriptions: Record<string, string>,
): ScheduleRow[] {
  const rows: ScheduleRow[] = [];
  for (const s of sessions) {
    if (!isObject(s) || typeof s.id !== 'string' || !(s.id in starts)) continue;
    rows.push({
      id: s.id,
      kind: 'session',
      title: text(s.title),
      languages: Array.isArray(s.languages) ? s.languages.filter((l): l is string => typeof l === 'string') : [],
      status: sessionStatus(s.status),
      createdAt: textOrNull(s.created_at),
      scheduledAt: starts[s.id],
      description: descriptions[s.id] ?? null,
      thumbnailUrl: null,
    });
  }
  return rows;
}

export function videoRows(items: readonly ScheduledItem[]): ScheduleRow[] {
  return items
    .filter((i) => isObject(i) && typeof i.id === 'string')
    .map((i) => ({
      id: i.id,
      kind: 'video' as const,
      title: text(i.title),
      languages: [],
      status: videoStatus(i),
      createdAt: textOrNull(scheduledItemAsRow(i).created),
      scheduledAt: textOrNull(i.scheduled_at),
      description: null,
      thumbnailUrl: textOrNull(i.thumbnail_url),
    }));
}

function startTime(row: ScheduleRow): number {
  const t = row.scheduledAt === null ? NaN : Date.parse(row.scheduledAt);
  return Number.isNaN(t) ? Infinity : t;
}

// Both lists in one, by scheduled start, earliest first; rows without a readable start go last,
// and rows with the same start keep their order (sessions before videos).
export function mergeRows(sessions: readonly ScheduleRow[], videos: readonly ScheduleRow[]): ScheduleRow[] {
  return [...sessions, ...videos]
    .map((row, i) => ({ row, i, t: startTime(row) }))
    .sort((a, b) => (a.t === b.t ? a.i - b.i : a.t < b.t ? -1 : 1))
    .map((e) => e.row);
}

// A failure to show: a catalogue key (translated when shown) or a message as it came.
export type LoadError = { key: string } | { message: string };

export const SCHEDULED_CONTENT_PATH = '/me/scheduled-content';

export interface LoadResult {
  rows: ScheduleRow[];
  sessionsError: LoadError | null;
  videosError: LoadError | null;
}

function messageOf(e: unknown): string {
  return e instanceof Error && e.message !== '' ? e.message : '';
}

// Every page of the scheduled content: a reply's "next_cursor" (a non-empty text) asks for the
// next page. A reply without an "items" list fails with the text the page shows for it.
export async function listAllScheduledContent(maxPages = 50): Promise<ScheduledItem[]> {
  const all: ScheduledItem[] = [];
  let cursor: string | undefined;
  for (let page = 0; page < maxPages; page++) {
    const reply: unknown = await scheduledContentApi.list(cursor);
    if (!isObject(reply) || !Array.isArray(reply.items)) {
      throw new Error(`Unexpected response from ${SCHEDULED_CONTENT_PATH}: ${JSON.stringify(reply ?? null)}`);
    }
    all.push(...(reply.items as ScheduledItem[]));
    const next = reply.next_cursor;
    if (typeof next !== 'string' || next === '' || next === cursor) break;
    cursor = next;
  }
  return all;
}

// Loads both lists; one failing leaves the other's rows.
export async function loadScheduleRows(): Promise<LoadResult> {
  const [sessions, videos] = await Promise.allSettled([sessionsApi.list(), listAllScheduledContent()]);
  let sessionList: ScheduleRow[] = [];
  let sessionsError: LoadError | null = null;
  if (sessions.status === 'fulfilled' && isObject(sessions.value) && Array.isArray(sessions.value.sessions)) {
    sessionList = sessionRows(sessions.value.sessions, readScheduleMap('start'), readScheduleMap('description'));
  } else {
    sessionsError = { key: 'errors.loadSchedules' };
  }
  let videoList: ScheduleRow[] = [];
  let videosError: LoadError | null = null;
  if (videos.status === 'fulfilled') {
    videoList = videoRows(videos.value);
  } else {
    // A platform that cannot be reached fails with the browser's own network text ("Failed to
    // fetch", "NetworkError when attempting…"), which tells the user nothing: the page's text.
    const m = videos.reason instanceof TypeError ? '' : messageOf(videos.reason);
    videosError = m ? { message: m } : { key: 'errors.loadVideos' };
  }
  return { rows: mergeRows(sessionList, videoList), sessionsError, videosError };
}

export function useScheduleItems(): {
  rows: ScheduleRow[];
  loading: boolean;
  sessionsError: string | null;
  videosError: string | null;
  reload(): void;
} {
  const { t } = useTranslation();
  const [state, setState] = useState<LoadResult & { loading: boolean }>({
    rows: [],
    sessionsError: null,
    videosError: null,
    loading: true,
  });
  const generation = useRef(0);

  const reload = useCallback(() => {
    const mine = ++generation.current;
    setState((s) => ({ ...s, loading: true }));
    void loadScheduleRows().then((r) => {
      if (generation.current === mine) setState({ ...r, loading: false });
    });
  }, []);

  useEffect(() => {
    reload();
    return () => {
      generation.current += 1; // a reply after unmounting is dropped
    };
  }, [reload]);

  const show = (e: LoadError | null) => (e === null ? null : 'key' in e ? t(e.key) : e.message);
  return {
    rows: state.rows,
    loading: state.loading,
    sessionsError: show(state.sessionsError),
    videosError: show(state.videosError),
    reload,
  };
}

// Deletes the row on the platform and forgets its local entries. Throws an Error whose message is
// the text to show the user.
export async function deleteScheduleRow(row: ScheduleRow): Promise<void> {
  if (row.kind === 'video') throw new Error(i18n.t('errors.cantDeleteVideo'));
  try {
    await sessionsApi.delete(row.id);
  } catch (e) {
    throw new Error(messageOf(e) || i18n.t('errors.deleteSession'));
  }
  forgetScheduledSession(row.id);
}
