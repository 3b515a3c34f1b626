import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { RouterProvider, createMemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { routes } from '../router';

// The live page is where the set-up step leads; it loads its own lists, which these tests of the
// set-up step must not count.
vi.mock('./LiveSessionPage', () => ({ default: () => null }));

const LISTS: Record<string, unknown> = {
  '/api/audio-sources': { sources: [{ id: 'microphone', name: 'Microphone', icon: 'mic' }] },
  '/api/input-devices': { devices: [{ index: 3, name: 'Desk mic', channels: 1, sample_rate: 48000, host_api: 'pulse' }] },
  '/api/output-devices': { devices: [{ index: 8, name: 'Hall speakers', channels: 2, sample_rate: 48000, host_api: 'pulse' }] },
  '/api/applications': { applications: [] },
};

function start(entries: string[]) {
  const fetchMock = vi.fn(async (url: string) => {
    const body = LISTS[url] ?? {};
    return new Response(JSON.stringify(body), { status: 200 });
  });
  vi.stubGlobal('fetch', fetchMock);
  const router = createMemoryRouter(routes, { initialEntries: entries, initialIndex: entries.length - 1 });
  render(<RouterProvider router={router} />);
  const asked = (path: string) => fetchMock.mock.calls.some(([url]) => url === path);
  return { router, asked };
}

beforeEach(() => {
  sessionStorage.setItem('guest-mode', '1');
  localStorage.setItem('vernalux_walkthrough_home_seen', 'true');
  localStorage.setItem('vernalux_walkthrough_live_seen', 'true');
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  sessionStorage.clear();
});

describe('audio set-up step with stored settings', () => {
  it.each([
    ['no title yet', null, 'Live Session'],
    ['a title already', 'Evening talk', 'Evening talk'],
  ])('goes straight to the live page without the dialog: %s', async (_name, title, wantTitle) => {
    localStorage.setItem(
      'vernalux_audio_settings',
      JSON.stringify({ outputDeviceIndex: 8, deviceIndex: null, inputChannels: [0, 2], outputChannels: [1, 3, 5], volume: 70 }),
    );
    if (title) sessionStorage.setItem('sessionTitle', title);
    sessionStorage.setItem('sessionId', 'old-session');
    const { router, asked } = start(['/dashboard', '/dashboard/audioSourceSelection']);
    await vi.waitFor(() => expect(router.state.location.pathname).toBe('/dashboard/liveSession'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(asked('/api/input-devices')).toBe(false);
    expect(['outputDeviceIndex', 'deviceIndex', 'inputChannels', 'sessionTitle', 'sessionId'].map((k) => sessionStorage.getItem(k))).toEqual([
      '8',
      '',
      '[0,2]',
      wantTitle,
      null,
    ]);
    // Back leaves the live page for the page before the set-up step.
    router.navigate(-1);
    await vi.waitFor(() => expect(router.state.location.pathname).toBe('/dashboard'));
  });
});

describe('audio set-up step without stored settings', () => {
  it('shows the session form; applying removes the platform session and opens the live page', async () => {
    sessionStorage.setItem('sessionId', 'old-session');
    const { router } = start(['/dashboard', '/dashboard/audioSourceSelection']);
    const dialog = await screen.findByRole('dialog', { name: 'Audio Settings' });
    await within(dialog).findByRole('option', { name: 'Hall speakers' });
    fireEvent.change(within(dialog).getByRole('combobox', { name: 'Session title' }), { target: { value: 'Choir' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Apply Changes' }));
    await vi.waitFor(() => expect(router.state.location.pathname).toBe('/dashboard/liveSession'));
    expect(['sessionId', 'sessionTitle', 'deviceIndex', 'outputDeviceIndex'].map((k) => sessionStorage.getItem(k))).toEqual([
      null,
      'Choir',
      '3',
      '8',
    ]);
    expect(JSON.parse(localStorage.getItem('vernalux_audio_settings')!)).toMatchObject({ deviceIndex: 3, outputDeviceIndex: 8 });
  });

  it.each([
    ['with a page before it', ['/dashboard/schedule', '/dashboard/audioSourceSelection'], '/dashboard/schedule'],
    ['opened directly', ['/dashboard/audioSourceSelection'], '/dashboard'],
  ])('closing without applying goes back: %s', async (_name, entries, back) => {
    sessionStorage.setItem('sessionId', 'kept');
    const { router } = start(entries);
    fireEvent.click(await screen.findByRole('button', { name: 'Cancel' }));
    await vi.waitFor(() => expect(router.state.location.pathname).toBe(back));
    expect(sessionStorage.getItem('sessionId')).toBe('kept');
    expect(localStorage.getItem('vernalux_audio_settings')).toBeNull();
  });
});

describe("the side menu's Settings", () => {
  it('opens the settings form, loads devices only while open, and saves', async () => {
    const { asked } = start(['/dashboard/schedule']);
    const settings = await screen.findByRole('button', { name: 'Settings' });
    expect(asked('/api/output-devices')).toBe(false);
    fireEvent.click(settings);
    const dialog = await screen.findByRole('dialog', { name: 'Audio Settings' });
    expect(within(dialog).queryByRole('combobox', { name: 'Session title' })).toBeNull();
    await within(dialog).findByRole('option', { name: 'Hall speakers' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save changes' }));
    await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(JSON.parse(localStorage.getItem('vernalux_audio_settings')!)).toMatchObject({ deviceIndex: 3, outputDeviceIndex: 8 });
    expect(sessionStorage.getItem('sessionTitle')).toBeNull();
  });
});
