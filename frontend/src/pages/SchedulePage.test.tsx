import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../i18n';
import { DEFAULT_LIVE_PLATFORM_WATCH_URL } from '../lib/config';
import { PlatformError, scheduledContentApi, sessionsApi, type PlatformSession, type ScheduledItem } from '../lib/livePlatformApi';
import { readScheduleMap, writeScheduleEntry } from '../schedule/localSchedule';
import SchedulePage from './SchedulePage';

const HOUR = 3_600_000;
const inHours = (h: number) => new Date(Date.now() + h * HOUR).toISOString();

const session = (id: string, over: Partial<PlatformSession> = {}): PlatformSession => ({
  id,
  title: `Session ${id}`,
  languages: [],
  status: 'pending',
  created_at: inHours(-24),
  ...over,
});

const video = (id: string, over: Partial<ScheduledItem> = {}): ScheduledItem => ({
  id,
  title: `Video ${id}`,
  status: 'scheduled',
  created_at: inHours(-24),
  scheduled_at: inHours(30),
  thumbnail_url: null,
  ...over,
});

let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  writeText = vi.fn(async () => undefined);
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.useRealTimers();
});

// The page over `sessions` (each scheduled `start` hours from now when given) and `videos`.
// `before()` runs just before the page is shown (a list that fails instead).
function show({ sessions = [] as [PlatformSession, number][], videos = [] as ScheduledItem[], before = () => {} } = {}) {
  for (const [s, h] of sessions) writeScheduleEntry('start', s.id, inHours(h));
  const listSessions = vi.spyOn(sessionsApi, 'list').mockResolvedValue({ sessions: sessions.map(([s]) => s) });
  const listVideos = vi.spyOn(scheduledContentApi, 'list').mockResolvedValue({ items: videos });
  before();
  render(
    <I18nextProvider i18n={createI18n('en')}>
      <SchedulePage />
    </I18nextProvider>,
  );
  return { listSessions, listVideos };
}

// Text without the direction isolates around user texts.
const plain = (text: string | null) => (text ?? '').replace(/[\u2068\u2069]/g, '');
const tab = (name: string) => screen.getByRole('tab', { name: new RegExp(`^${name}`) });
const rowTitles = () => within(screen.getByRole('table')).getAllByRole('rowheader').map((c) => c.textContent);

describe('the page', () => {
  it('shows "Loading…", then the scheduled sessions by start; the video tab lists the videos as cards', async () => {
    show({
      sessions: [
        [session('later', { title: 'Later one', languages: ['de'] }), 48],
        [session('sooner', { title: 'Sooner one', status: 'live' }), 1],
      ],
      videos: [video('v1', { title: 'Launch replay' })],
    });
    expect(screen.getByRole('status').textContent).toContain('Loading…');
    await waitFor(() => expect(rowTitles()).toEqual(['Sooner one', 'Later one']));
    const [, first, second] = within(screen.getByRole('table')).getAllByRole('row');
    expect(within(first).getByText('Live')).toBeTruthy();
    expect(within(second).getByText('Scheduled')).toBeTruthy();
    expect(within(second).getByText('de')).toBeTruthy();

    fireEvent.click(tab('Scheduled video'));
    expect(tab('Scheduled video').getAttribute('aria-selected')).toBe('true');
    const panel = screen.getByRole('tabpanel');
    expect(within(panel).getByRole('heading', { name: 'Launch replay' })).toBeTruthy();
    expect(within(panel).getByRole('button', { name: 'Manage: Launch replay' })).toBeTruthy();
  });

  it('the tabs move with the arrow keys, Home and End, and only the chosen tab is in the tab order', async () => {
    show();
    await screen.findByText('No scheduled sessions yet');
    const live = tab('Live session');
    const videos = tab('Scheduled video');
    live.focus();
    for (const [key, want] of [
      ['ArrowRight', videos],
      ['ArrowRight', live], // wraps
      ['ArrowLeft', videos],
      ['Home', live],
      ['End', videos],
    ] as const) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(document.activeElement).toBe(want);
      expect(want.getAttribute('aria-selected')).toBe('true');
      expect([live.tabIndex, videos.tabIndex]).toEqual(want === live ? [0, -1] : [-1, 0]);
    }
    expect(screen.getByText('No scheduled videos yet')).toBeTruthy();
    expect(screen.getByText('Videos you schedule to play will show up here.')).toBeTruthy();
  });

  it.each([
    ['sessions', 'Live session', () => vi.spyOn(sessionsApi, 'list').mockRejectedValue(new PlatformError('[502] down', 502)), 'Failed to load scheduled sessions'],
    ['videos', 'Scheduled video', () => vi.spyOn(scheduledContentApi, 'list').mockRejectedValue(new PlatformError('[502] down', 502)), '[502] down'],
    ['videos', 'Scheduled video', () => vi.spyOn(scheduledContentApi, 'list').mockRejectedValue(new TypeError('')), 'Failed to load scheduled videos'],
  ])('the %s list failing shows its text on its tab', async (_what, tabName, fail, want) => {
    show({ before: fail });
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
    fireEvent.click(tab(tabName));
    expect(within(screen.getByRole('tabpanel')).getByRole('alert').textContent).toBe(want);
  });
});

describe('Copy link', () => {
  it.each([
    [['pt-BR', 'en'], 'pt'],
    [['de'], 'de'],
    [['zh-Hans-CN'], 'zh'],
    [[], 'fr'],
  ])('a session in %j copies the watch address ending in its id and %s', async (languages, want) => {
    show({ sessions: [[session('abc', { title: 'Talk', languages }), 2]] });
    fireEvent.click(await screen.findByRole('button', { name: 'Copy link: Talk' }));
    await screen.findByText('Copied');
    expect(writeText).toHaveBeenCalledWith(`${DEFAULT_LIVE_PLATFORM_WATCH_URL}/abc/${want}`);
  });

  it('shows "Copied" for two seconds', async () => {
    show({ sessions: [[session('abc', { title: 'Talk' }), 2]] });
    const button = await screen.findByRole('button', { name: 'Copy link: Talk' });
    vi.useFakeTimers();
    await act(async () => {
      fireEvent.click(button);
    });
    expect(button.textContent).toBe('Copied');
    act(() => vi.advanceTimersByTime(1999));
    expect(button.textContent).toBe('Copied');
    act(() => vi.advanceTimersByTime(1));
    expect(button.textContent).toBe('Copy link');
  });
});

describe('the options menu', () => {
  it('opens with the keyboard, moves with the arrows, closes with Escape back on its button', async () => {
    show({ sessions: [[session('s1', { title: 'Talk' }), 2]] });
    const button = await screen.findByRole('button', { name: 'Session options: Talk' });
    button.focus();
    fireEvent.keyDown(button, { key: 'ArrowDown' });
    const [edit, del] = within(screen.getByRole('menu')).getAllByRole('menuitem');
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect(document.activeElement).toBe(edit);
    fireEvent.keyDown(edit, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(del);
    fireEvent.keyDown(del, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(edit);
    fireEvent.keyDown(edit, { key: 'End' });
    expect(document.activeElement).toBe(del);
    fireEvent.keyDown(del, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(button);

    fireEvent.keyDown(button, { key: 'ArrowUp' });
    expect(document.activeElement?.textContent).toBe('Delete');
  });
});

describe('deleting', () => {
  it('asks first, shows "Deleting…", then the session and its local entries go', async () => {
    show({ sessions: [[session('s1', { title: 'Talk' }), 2], [session('s2', { title: 'Other' }), 3]] });
    let finish!: () => void;
    const del = vi.spyOn(sessionsApi, 'delete').mockImplementation(() => new Promise<void>((r) => (finish = r)));
    fireEvent.click(await screen.findByRole('button', { name: 'Session options: Talk' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    const dialog = screen.getByRole('dialog');
    expect(plain(within(dialog).getByText(/^Delete “/).textContent)).toBe("Delete “Talk”? This can't be undone.");
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    expect(within(dialog).getByRole('button', { name: 'Deleting…' })).toHaveProperty('disabled', true);
    await act(async () => finish());
    expect(del).toHaveBeenCalledWith('s1');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(rowTitles()).toEqual(['Other']);
    expect(Object.keys(readScheduleMap('start'))).toEqual(['s2']);
  });

  it('Cancel keeps the session', async () => {
    show({ sessions: [[session('s1', { title: 'Talk' }), 2]] });
    const del = vi.spyOn(sessionsApi, 'delete');
    fireEvent.click(await screen.findByRole('button', { name: 'Session options: Talk' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(del).not.toHaveBeenCalled();
    expect(rowTitles()).toEqual(['Talk']);
  });

  it('a video answers that it cannot be deleted yet, and stays', async () => {
    show({ videos: [video('v1', { title: 'Launch' })] });
    fireEvent.click(tab('Scheduled video'));
    fireEvent.click(await screen.findByRole('button', { name: 'Delete: Launch' }));
    const dialog = screen.getByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe("Scheduled videos can't be deleted yet.");
    fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('heading', { name: 'Launch' })).toBeTruthy();
  });
});

describe('the edit dialog', () => {
  async function openEdit(title: string) {
    fireEvent.click(await screen.findByRole('button', { name: `Session options: ${title}` }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Edit' }));
    return screen.getByRole('dialog', { name: 'Edit scheduled session' });
  }

  it('offers the titles used before and enables "Save changes" only with a title', async () => {
    localStorage.setItem('vernalux_title_history', JSON.stringify([{ title: 'Sunday Service', count: 3 }]));
    show({ sessions: [[session('s1', { title: 'Talk' }), 2]] });
    const dialog = await openEdit('Talk');
    const title = within(dialog).getByLabelText('Session title') as HTMLInputElement;
    expect(title.value).toBe('Talk');
    expect([...title.list!.querySelectorAll('option')].map((o) => o.value)).toEqual(['Sunday Service']);
    const save = within(dialog).getByRole('button', { name: 'Save changes' });
    fireEvent.change(title, { target: { value: '   ' } });
    expect(save).toHaveProperty('disabled', true);
    fireEvent.change(title, { target: { value: 'New talk' } });
    expect(save).toHaveProperty('disabled', false);
  });

  it('a time earlier than allowed does nothing; a later one saves, closes and reloads', async () => {
    const { listSessions } = show({ sessions: [[session('s1', { title: 'Talk' }), 2]] });
    const update = vi.spyOn(sessionsApi, 'update').mockResolvedValue(undefined);
    const dialog = await openEdit('Talk');
    const when = within(dialog).getByLabelText('Scheduled for') as HTMLInputElement;
    expect(when.min).toBe(when.min.slice(0, 16));
    fireEvent.change(when, { target: { value: '2020-01-01T10:00' } });
    expect(when.getAttribute('aria-invalid')).toBe('true');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save changes' }));
    await act(async () => undefined);
    expect(update).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog')).toBe(dialog);

    fireEvent.change(when, { target: { value: '2099-05-01T18:30' } });
    fireEvent.change(within(dialog).getByLabelText('Description'), { target: { value: 'Evening talk' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save changes' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(update).toHaveBeenCalledWith('s1', { title: 'Talk' });
    expect(readScheduleMap('start')).toEqual({ s1: new Date(2099, 4, 1, 18, 30).toISOString() });
    expect(readScheduleMap('description')).toEqual({ s1: 'Evening talk' });
    await waitFor(() => expect(listSessions).toHaveBeenCalledTimes(2));
  });

  it('a failed save shows its text and keeps the dialog open', async () => {
    show({ sessions: [[session('s1', { title: 'Talk' }), 2]] });
    vi.spyOn(sessionsApi, 'update').mockRejectedValue(new Error(''));
    const dialog = await openEdit('Talk');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save changes' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe('Failed to save changes. Please try again.');
    expect(within(dialog).getByRole('button', { name: 'Save changes' })).toHaveProperty('disabled', false);
  });

  it('a video: its own title, no description, and the five-minute note', async () => {
    show({ videos: [video('v1', { title: 'Launch' })] });
    fireEvent.click(tab('Scheduled video'));
    fireEvent.click(await screen.findByRole('button', { name: 'Manage: Launch' }));
    const dialog = screen.getByRole('dialog', { name: 'Edit scheduled video' });
    expect(within(dialog).queryByLabelText('Description')).toBeNull();
    expect(within(dialog).getByText(/at least 5 minutes from now/)).toBeTruthy();
  });
});
