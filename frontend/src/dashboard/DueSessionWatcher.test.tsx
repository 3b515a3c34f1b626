import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../i18n';
import { dashboardApi } from '../lib/dashboardApi';
import { sessionsApi } from '../lib/livePlatformApi';
import { DueSessionWatcher } from './DueSessionWatcher';
import { WATCH_INTERVAL_MS } from './dueSessions';

afterEach(() => {
  cleanup();
  localStorage.clear();
  sessionStorage.clear();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const LIVE = { id: 'live1', title: 'Morning', languages: ['fr'], status: 'live' as const, created_at: '' };
const DUE = { id: 'due1', title: 'Evening', languages: ['de'], status: 'pending' as const, created_at: '' };

// The platform lists `sessions` with DUE scheduled a minute ago; the clock is fake.
function setUp(sessions: object[]) {
  vi.useFakeTimers({ now: Date.parse('2026-05-01T12:00:00Z') });
  localStorage.setItem('vernalux_scheduled_sessions', JSON.stringify({ due1: '2026-05-01T11:59:00Z' }));
  const list = vi.spyOn(sessionsApi, 'list').mockResolvedValue({ sessions } as never);
  const load = vi.fn();
  render(
    <I18nextProvider i18n={createI18n('en')}>
      <DueSessionWatcher enabled load={load} />
    </I18nextProvider>,
  );
  return { list, load };
}
// Text without the direction isolates around user texts.
const plain = (text: string | null) => (text ?? '').replace(/[\u2068\u2069]/g, '');
const flush = () => act(async () => undefined);

describe('DueSessionWatcher', () => {
  it('opens a due session at once when nothing is live, and only once', async () => {
    const { list, load } = setUp([DUE]);
    await flush();
    expect(load).toHaveBeenCalledExactlyOnceWith('/dashboard/liveSession?sessionId=due1');
    expect(sessionStorage.getItem('sessionId')).toBe('due1');
    sessionStorage.removeItem('sessionId'); // even when the load did not happen
    await act(async () => vi.advanceTimersByTime(WATCH_INTERVAL_MS));
    expect(list).toHaveBeenCalledTimes(2);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('asks while another session is live; Cancel does not bring the question back', async () => {
    const { load } = setUp([LIVE, DUE]);
    await flush();
    const dialog = screen.getByRole('dialog', { name: 'A scheduled session is ready' });
    expect(plain(dialog.textContent)).toContain('“Evening” is scheduled to start now, but “Morning” is still live.');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => vi.advanceTimersByTime(WATCH_INTERVAL_MS));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(load).not.toHaveBeenCalled();
  });

  it('Join ends the live session first, ignoring failures, then opens the due one', async () => {
    const stop = vi.spyOn(dashboardApi, 'stopTranslation').mockRejectedValue(new Error('server away'));
    const update = vi.spyOn(sessionsApi, 'update').mockRejectedValue(new Error('[500] nope'));
    const { load } = setUp([LIVE, { ...DUE, title: '' }]);
    await flush();
    expect(plain(screen.getByRole('dialog').textContent)).toContain('“Untitled session” is scheduled');
    fireEvent.click(screen.getByRole('button', { name: 'Join' }));
    expect(screen.getByRole('button', { name: 'Ending current session…' })).toBeTruthy();
    await flush();
    expect(stop).toHaveBeenCalledOnce();
    expect(update).toHaveBeenCalledExactlyOnceWith('live1', { status: 'ended' });
    expect(sessionStorage.getItem('joinedScheduleTitle')).toBe('');
    expect(load).toHaveBeenCalledExactlyOnceWith('/dashboard/liveSession?sessionId=due1');
  });

  it('closes the question once the due session is no longer pending', async () => {
    const { list } = setUp([LIVE, DUE]);
    await flush();
    expect(screen.getByRole('dialog')).toBeTruthy();
    list.mockResolvedValue({ sessions: [LIVE, { ...DUE, status: 'live' }] } as never);
    await act(async () => vi.advanceTimersByTime(WATCH_INTERVAL_MS));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('stays quiet when the platform cannot be reached', async () => {
    vi.useFakeTimers();
    const list = vi.spyOn(sessionsApi, 'list').mockRejectedValue(new TypeError('Failed to fetch'));
    const load = vi.fn();
    render(
      <I18nextProvider i18n={createI18n('en')}>
        <DueSessionWatcher enabled load={load} />
      </I18nextProvider>,
    );
    await flush();
    await act(async () => vi.advanceTimersByTime(WATCH_INTERVAL_MS));
    expect(list).toHaveBeenCalledTimes(2);
    expect(load).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
