import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { Outlet, RouterProvider, createMemoryRouter } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../i18n';
import { PlatformError, sessionsApi, type PlatformSession } from '../lib/livePlatformApi';
import DashboardHomePage from './DashboardHomePage';
import { createdParts, shortId } from './dashboardHome';

afterEach(() => {
  cleanup();
  localStorage.clear();
  sessionStorage.clear();
  vi.restoreAllMocks();
});

// Text without the direction isolates around user texts.
const plain = (text: string | null) => (text ?? '').replace(/[\u2068\u2069]/g, '');

const S = (id: string, status: PlatformSession['status'], title: string): PlatformSession => ({
  id,
  title,
  status,
  languages: ['fr'],
  created_at: '2026-03-01T09:05:00Z',
  thumbnail_id: null,
});

function renderHome({ tourStep = null as string | null, lang = 'en' as 'en' | 'de' } = {}) {
  const router = createMemoryRouter(
    [
      {
        path: '/dashboard',
        element: <Outlet context={{ tourStep }} />,
        children: [
          { index: true, element: <DashboardHomePage /> },
          { path: 'liveSession', element: <p>live page</p> },
          { path: 'audioSourceSelection', element: <p>audio set-up</p> },
        ],
      },
    ],
    { initialEntries: ['/dashboard'] },
  );
  render(
    <I18nextProvider i18n={createI18n(lang)}>
      <RouterProvider router={router} />
    </I18nextProvider>,
  );
  return router;
}

describe('dashboard home helpers', () => {
  it.each([
    ['3f2a9c1e-77aa-4bb0', '3f2a9c1e…'],
    ['short', 'short…'],
  ])('shortId(%s)', (id, want) => expect(shortId(id)).toBe(want));

  it.each([
    ['en', /Mar.*2026/],
    ['de', /1\. März 2026/],
    ['fr', /1 mars 2026/],
  ])('created date in %s', (locale, want) => {
    expect(createdParts('2026-03-01T09:05:00Z', locale)?.date).toMatch(want);
  });

  it('no date for an unreadable creation time', () => {
    expect(createdParts('', 'en')).toBeNull();
    expect(createdParts('yesterday', 'en')).toBeNull();
  });
});

describe('DashboardHomePage', () => {
  it('lists sessions in received order with their badge and action; the row opens the live page', async () => {
    localStorage.setItem('vernalux_scheduled_sessions', JSON.stringify({ p2: '2026-03-09T10:00:00Z' }));
    vi.spyOn(sessionsApi, 'list').mockResolvedValue({
      sessions: [S('e1', 'ended', 'Old'), S('l1', 'live', 'Now'), S('p1', 'pending', ''), S('p2', 'pending', 'Later')],
    });
    const router = renderHome();
    const rows = (await screen.findAllByRole('row')).slice(1);
    const summary = rows.map((r) => [
      within(r).getAllByRole('cell')[0].textContent,
      within(r).getAllByRole('cell')[2].textContent,
      within(r).queryByRole('button', { name: /Rejoin|Go Live/ })?.textContent ?? null,
    ]);
    expect(summary).toEqual([
      ['Olde1…', 'Ended', null],
      ['Nowl1…', 'Live', 'Rejoin'],
      ['Untitledp1…', 'Pending', 'Go Live'],
      ['Laterp2…', 'Scheduled', 'Go Live'],
    ]);
    fireEvent.click(rows[0]); // an ended session does not open
    expect(router.state.location.pathname).toBe('/dashboard');
    fireEvent.click(within(rows[1]).getAllByRole('cell')[1]);
    await screen.findByText('live page');
    expect(router.state.location.search).toBe('?sessionId=l1');
    expect(sessionStorage.getItem('sessionId')).toBe('l1');
  });

  it('a failing list shows no list and no error, and the start button still leads to the audio set-up', async () => {
    const list = vi.spyOn(sessionsApi, 'list').mockRejectedValue(new TypeError('Failed to fetch'));
    renderHome();
    await waitFor(() => expect(list).toHaveBeenCalled());
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
    expect(screen.queryByRole('table')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(screen.getByRole('link', { name: 'Start live interpretation' }));
    expect(await screen.findByText('audio set-up')).toBeTruthy();
  });

  it('deletes after the question, and shows the failure in an alert', async () => {
    localStorage.setItem('vernalux_scheduled_sessions', JSON.stringify({ a: '2026-03-09T10:00:00Z' }));
    vi.spyOn(sessionsApi, 'list').mockResolvedValue({ sessions: [S('a', 'pending', 'Alpha'), S('b', 'pending', 'Beta')] });
    const del = vi.spyOn(sessionsApi, 'delete').mockResolvedValueOnce(undefined).mockRejectedValueOnce(new PlatformError('[403] nope', 403));
    renderHome();
    fireEvent.click(await screen.findByRole('button', { name: 'Delete session: Alpha' }));
    const dialog = screen.getByRole('dialog', { name: 'Delete session' });
    expect(plain(dialog.textContent)).toBe('Delete sessionDelete “Alpha”? This can\'t be undone.CancelDelete');
    expect(document.activeElement).toBe(within(dialog).getByRole('button', { name: 'Cancel' }));
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(del).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: 'Delete session: Alpha' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(screen.queryByText('Alpha')).toBeNull());
    expect(del).toHaveBeenCalledWith('a');
    expect(localStorage.getItem('vernalux_scheduled_sessions')).toBeNull(); // its schedule entry went too

    fireEvent.click(screen.getByRole('button', { name: 'Delete session: Beta' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' }));
    expect((await screen.findByRole('alert')).textContent).toContain('[403] nope');
    expect(screen.getByText('Beta')).toBeTruthy();
  });

  it('while the tour points at an empty list, an example row stands in', async () => {
    vi.spyOn(sessionsApi, 'list').mockResolvedValue({ sessions: [] });
    renderHome({ tourStep: 'sessions-list' });
    const row = (await screen.findAllByRole('row'))[1];
    expect(row.textContent).toContain('Example session');
    expect(row.textContent).toContain('Ended');
    expect(within(row).queryByRole('button')).toBeNull();
  });
});
