// Which platform session the dashboard frame opens by itself: one that this installation
// scheduled, that is still pending, and whose start lies between 0 and 10 minutes ago.
import { isObject } from '../lib/http';

export const DUE_WINDOW_MS = 10 * 60 * 1000;
export const WATCH_INTERVAL_MS = 15_000;

export interface WatchedSession {
  id: string;
  title: string;
  status: string;
}

export interface WatchInput {
  sessions: readonly WatchedSession[];
  now: number; // ms since 1970
  windowSessionId: string | null; // the session this window already shows
  found: ReadonlySet<string>; // sessions this frame already found due (opened or offered)
  starts: Readonly<Record<string, string>>; // local scheduled starts by session id (ISO)
}

export type WatchAction =
  | { kind: 'none' }
  | { kind: 'open'; due: WatchedSession }
  | { kind: 'conflict'; due: WatchedSession; live: WatchedSession };

export function isDue(session: WatchedSession, input: Omit<WatchInput, 'sessions'>): boolean {
  if (session.status !== 'pending' || session.id === input.windowSessionId || input.found.has(session.id)) return false;
  const raw = input.starts[session.id];
  if (typeof raw !== 'string') return false;
  const start = new Date(raw).getTime();
  if (Number.isNaN(start)) return false;
  return input.now >= start && input.now < start + DUE_WINDOW_MS;
}

// The first due session, opened directly when nothing is live and offered against the first live
// session otherwise.
export function watchStep(input: WatchInput): WatchAction {
  const due = input.sessions.find((s) => isDue(s, input));
  if (!due) return { kind: 'none' };
  const live = input.sessions.find((s) => s.status === 'live');
  return live ? { kind: 'conflict', due, live } : { kind: 'open', due };
}

// The platform's reply as sessions the watcher can reason about; anything malformed drops out.
export function watchedSessions(reply: unknown): WatchedSession[] {
  if (!isObject(reply) || !Array.isArray(reply.sessions)) return [];
  return reply.sessions.flatMap((s: unknown) =>
    isObject(s) && typeof s.id === 'string' && s.id !== ''
      ? [{ id: s.id, title: typeof s.title === 'string' ? s.title : '', status: typeof s.status === 'string' ? s.status : '' }]
      : [],
  );
}

export const liveSessionPath = (id: string) => `/dashboard/liveSession?sessionId=${encodeURIComponent(id)}`;
