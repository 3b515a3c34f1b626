import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../i18n';
import { dashboardApi } from '../lib/dashboardApi';
import ChannelPage from './ChannelPage';
import { EMPTY_CHANNEL, channelChanged, readChannelSetup, type ChannelSetup } from './channelSetup';

const KEY = 'vernalux_channel_setup';
const SAVED: ChannelSetup = { name: 'Winlos', bio: 'Sermons', handle: '@winlos', defaultLanguages: ['fr', 'de'], bannerImage: 'data:image/png;base64,AA', avatarImage: null };

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('channelChanged', () => {
  it.each<[string, Partial<ChannelSetup>, boolean]>([
    ['the same values', {}, false],
    ['blanks around texts', { name: '  Winlos ', bio: 'Sermons\n', handle: ' @winlos' }, false],
    ['the languages in another order', { defaultLanguages: ['de', 'fr'] }, false],
    ['a new name', { name: 'Winlos TV' }, true],
    ['a cleared bio', { bio: '' }, true],
    ['another handle', { handle: '@other' }, true],
    ['a language less', { defaultLanguages: ['fr'] }, true],
    ['a language swapped', { defaultLanguages: ['fr', 'yo'] }, true],
    ['a new banner', { bannerImage: 'data:image/png;base64,BB' }, true],
    ['the banner removed', { bannerImage: null }, true],
    ['a photo added', { avatarImage: 'data:image/png;base64,CC' }, true],
  ])('%s → %s', (_name, change, want) => {
    expect(channelChanged(SAVED, { ...SAVED, ...change })).toBe(want);
  });
});

describe('readChannelSetup', () => {
  it.each([
    ['nothing stored', null, EMPTY_CHANNEL],
    ['not JSON', '{oops', EMPTY_CHANNEL],
    ['not an object', '[1,2]', EMPTY_CHANNEL],
    [
      'wrong types read as empty, images only as data addresses',
      JSON.stringify({ name: 5, bio: 'b', handle: null, defaultLanguages: ['fr', 3], bannerImage: 'https://x/y.png', avatarImage: 'data:image/png;base64,AA' }),
      { ...EMPTY_CHANNEL, bio: 'b', defaultLanguages: ['fr'], avatarImage: 'data:image/png;base64,AA' },
    ],
  ])('%s', (_name, stored, want) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    expect(readChannelSetup()).toEqual(want);
  });
});

describe('ChannelPage', () => {
  beforeEach(() => {
    vi.spyOn(dashboardApi, 'getLanguages').mockResolvedValue({
      languages: [
        { code: 'fr-FR', name: 'French' },
        { code: 'de-DE', name: 'German' },
      ],
    });
  });

  const renderPage = () =>
    render(
      <I18nextProvider i18n={createI18n('en')}>
        <ChannelPage />
      </I18nextProvider>,
    );
  const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

  it('counts the name against 40, enables Save and Cancel only on a change, and Cancel restores the saved values', async () => {
    renderPage();
    await screen.findByRole('button', { name: 'French' });
    const name = screen.getByLabelText('Channel name') as HTMLInputElement;
    expect(name.maxLength).toBe(40);
    expect(screen.getByText('0/40')).toBeTruthy();
    expect(button('Save channel').disabled).toBe(true);
    expect(button('Cancel').disabled).toBe(true);

    fireEvent.change(name, { target: { value: 'Grace FM' } });
    expect(screen.getByText('8/40')).toBeTruthy();
    expect(screen.getByText('Grace FM')).toBeTruthy(); // the preview
    expect(button('Save channel').disabled).toBe(false);

    fireEvent.change(name, { target: { value: '   ' } }); // blanks only: nothing would change
    expect(button('Save channel').disabled).toBe(true);

    fireEvent.click(button('German'));
    expect(button('German').getAttribute('aria-pressed')).toBe('true');
    expect(button('Save channel').disabled).toBe(false);
    fireEvent.click(button('Cancel'));
    expect(button('German').getAttribute('aria-pressed')).toBe('false');
    expect(name.value).toBe('');
    expect(screen.getByText('Your channel name')).toBeTruthy();
    expect(button('Save channel').disabled).toBe(true);
  });

  it('saves trimmed texts and the languages locally, says "Saved" for 2 seconds, and shows them again on the next visit', async () => {
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    renderPage();
    await screen.findByRole('button', { name: 'French' });
    fireEvent.change(screen.getByLabelText('Channel name'), { target: { value: '  Grace FM ' } });
    fireEvent.change(screen.getByLabelText(/^Bio/), { target: { value: ' Music and talks ' } });
    fireEvent.change(screen.getByLabelText('Handle'), { target: { value: 'gracefm ' } });
    fireEvent.click(button('French'));
    vi.useFakeTimers();
    fireEvent.click(button('Save channel'));
    expect(JSON.parse(localStorage.getItem(KEY) ?? 'null')).toEqual({
      name: 'Grace FM',
      bio: 'Music and talks',
      handle: 'gracefm',
      defaultLanguages: ['fr-FR'],
      bannerImage: null,
      avatarImage: null,
    });
    expect(fetchSpy).not.toHaveBeenCalled(); // nothing goes to the platform
    expect(screen.getByRole('status').textContent).toContain('Saved');
    expect(button('Save channel').disabled).toBe(true);
    expect(screen.getByText('@gracefm')).toBeTruthy();
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.queryByRole('status')).toBeNull();
    vi.useRealTimers();

    cleanup();
    renderPage();
    expect((screen.getByLabelText('Channel name') as HTMLInputElement).value).toBe('Grace FM');
    expect(screen.getByText('8/40')).toBeTruthy();
    expect((await screen.findByRole('button', { name: 'French' })).getAttribute('aria-pressed')).toBe('true');
  });

  it('says so when there are no languages', async () => {
    vi.spyOn(dashboardApi, 'getLanguages').mockRejectedValue(new Error('down'));
    renderPage();
    expect(await screen.findByText('No languages available')).toBeTruthy();
  });
});
