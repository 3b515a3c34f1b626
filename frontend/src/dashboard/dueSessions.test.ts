import { describe, expect, it } from 'vitest';
import { DUE_WINDOW_MS, watchStep, watchedSessions, type WatchedSession } from './dueSessions';

const START = '2026-03-01T10:00:00.000Z';
const T0 = Date.parse(START);
const MIN = 60_000;
const s = (id: string, status: string, title = `Title ${id}`): WatchedSession => ({ id, status, title });

describe('watchStep', () => {
  // Each row: the sessions (all scheduled at START unless `starts` says otherwise), now, the
  // window's session, the sessions already found, and the expected action.
  it.each([
    { name: 'pending, exactly at its start', sessions: [s('a', 'pending')], now: T0, want: 'open a' },
    { name: 'pending, 9 minutes after its start', sessions: [s('a', 'pending')], now: T0 + 9 * MIN, want: 'open a' },
    { name: 'pending, 1 ms before the window closes', sessions: [s('a', 'pending')], now: T0 + DUE_WINDOW_MS - 1, want: 'open a' },
    { name: 'pending, the window just closed', sessions: [s('a', 'pending')], now: T0 + DUE_WINDOW_MS, want: 'none' },
    { name: 'pending, 11 minutes after its start', sessions: [s('a', 'pending')], now: T0 + 11 * MIN, want: 'none' },
    { name: 'pending, 1 ms before its start', sessions: [s('a', 'pending')], now: T0 - 1, want: 'none' },
    { name: 'already live', sessions: [s('a', 'live')], now: T0, want: 'none' },
    { name: 'ended', sessions: [s('a', 'ended')], now: T0, want: 'none' },
    { name: 'unknown status', sessions: [s('a', 'starting')], now: T0, want: 'none' },
    { name: 'no local start', sessions: [s('a', 'pending')], now: T0, starts: {}, want: 'none' },
    { name: 'local start is no date', sessions: [s('a', 'pending')], now: T0, starts: { a: 'soon' }, want: 'none' },
    { name: "the window's own session", sessions: [s('a', 'pending')], now: T0, windowSessionId: 'a', want: 'none' },
    { name: 'another window session does not matter', sessions: [s('a', 'pending')], now: T0, windowSessionId: 'z', want: 'open a' },
    { name: 'already found by this frame', sessions: [s('a', 'pending')], now: T0, found: ['a'], want: 'none' },
    { name: 'the next one after an already found one', sessions: [s('a', 'pending'), s('b', 'pending')], now: T0, found: ['a'], want: 'open b' },
    { name: 'the first due one in list order', sessions: [s('x', 'ended'), s('b', 'pending'), s('a', 'pending')], now: T0, want: 'open b' },
    { name: 'due while another is live', sessions: [s('l', 'live'), s('a', 'pending')], now: T0, want: 'conflict a l' },
    { name: 'the first live one is named', sessions: [s('a', 'pending'), s('l1', 'live'), s('l2', 'live')], now: T0, want: 'conflict a l1' },
    { name: 'live but nothing due', sessions: [s('l', 'live'), s('a', 'pending')], now: T0 + 20 * MIN, want: 'none' },
  ])('$name → $want', ({ sessions, now, windowSessionId = null, found = [], starts, want }) => {
    const allStarts = (starts as Record<string, string> | undefined) ?? Object.fromEntries(sessions.map((x) => [x.id, START]));
    const r = watchStep({ sessions, now, windowSessionId, found: new Set(found), starts: allStarts });
    const got = r.kind === 'none' ? 'none' : r.kind === 'open' ? `open ${r.due.id}` : `conflict ${r.due.id} ${r.live.id}`;
    expect(got).toBe(want);
  });
});

describe('watchedSessions', () => {
  it.each([
    ['not an object', null, []],
    ['no list', { sessions: 'x' }, []],
    [
      'malformed entries drop out, missing texts read as empty',
      { sessions: [{ id: 'a', title: 'A', status: 'pending' }, { id: '' }, { title: 'no id' }, 7, { id: 'b' }] },
      [
        { id: 'a', title: 'A', status: 'pending' },
        { id: 'b', title: '', status: '' },
      ],
    ],
  ])('%s', (_name, reply, want) => {
    expect(watchedSessions(reply)).toEqual(want);
  });
});
