import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { StrictMode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { Outlet, RouterProvider, createMemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { i18n } from '../i18n';
import { dashboardApi } from '../lib/dashboardApi';
import { ApiError } from '../lib/http';
import { sessionsApi } from '../lib/livePlatformApi';
import type { SessionSummaryProps } from '../live/SessionSummary';
import { noteServerReachable } from '../live/serverStatus';
import { reloadEngines, resetEngines } from '../engines/useEngines';
import { FakeSocketBase } from '../testing/fakeSocket';
import LiveSessionPage from './LiveSessionPage';

// The summary is its own component: here it only shows what the page hands it.
vi.mock('../live/SessionSummary', () => ({
  SessionSummary: (p: SessionSummaryProps) => (
    <div role="dialog" aria-label="summary">
      <span data-testid="summary-duration">{p.duration}</span>
      <span data-testid="summary-pair">{p.languagePair}</span>
      <span data-testid="summary-source">{p.audioSource}</span>
      {p.playbackUrl && <a href={p.playbackUrl}>playback</a>}
      <button type="button" onClick={p.onClose}>
        close summary
      </button>
    </div>
  ),
}));

// The event channel's server side, driven by the test.
class FakeSocket extends FakeSocketBase {
  static override all: FakeSocket[] = [];
  send(type: string, content: string) {
    this.receive(JSON.stringify({ type, content }));
  }
}
const openSockets = () => FakeSocket.all.filter((s) => !s.closedByPage);

const LANGUAGES = [
  { code: 'en-US', name: 'English' },
  { code: 'fr-FR', name: 'French' },
  { code: 'de-DE', name: 'German' },
  { code: 'es-ES', name: 'Spanish' },
];

type Spy = MockInstance<(...args: any[]) => any>;
let api: Record<string, Spy>;
let platform: Record<string, Spy>;
let serverUp = true;

beforeEach(() => {
  vi.useFakeTimers();
  FakeSocket.all = [];
  serverUp = true;
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => {
      if (!serverUp) throw new TypeError('Failed to fetch');
      return new Response('{"version":"0.1.0"}', { status: 200 });
    }),
  );
  api = {
    getLanguages: vi.spyOn(dashboardApi, 'getLanguages').mockResolvedValue({ languages: LANGUAGES }),
    getAudioSources: vi.spyOn(dashboardApi, 'getAudioSources').mockResolvedValue({ sources: [{ id: 'microphone', name: 'Microphone' }] }),
    getInputDevices: vi.spyOn(dashboardApi, 'getInputDevices').mockResolvedValue({ devices: [{ index: 3, name: 'USB mic' }] }),
    getOutputDevices: vi.spyOn(dashboardApi, 'getOutputDevices').mockResolvedValue({ devices: [{ index: 5, name: 'Desk speakers' }] }),
    getApplications: vi.spyOn(dashboardApi, 'getApplications').mockResolvedValue({ applications: [] }),
    startTranslation: vi.spyOn(dashboardApi, 'startTranslation').mockResolvedValue({ status: 'success' }),
    stopTranslation: vi.spyOn(dashboardApi, 'stopTranslation').mockResolvedValue({ status: 'success' }),
    setMusicMode: vi.spyOn(dashboardApi, 'setMusicMode').mockResolvedValue({ status: 'success' }),
    getSrtStatus: vi.spyOn(dashboardApi, 'getSrtStatus').mockResolvedValue({ active_streams: [] }),
    startSrtStream: vi.spyOn(dashboardApi, 'startSrtStream').mockResolvedValue({ status: 'success' }),
  };
  platform = {
    get: vi.spyOn(sessionsApi, 'get').mockRejectedValue(new Error('[404] not found')),
    create: vi.spyOn(sessionsApi, 'create').mockResolvedValue({ session: { id: 'p1' } as never, stream_keys: ['k1'] }),
    update: vi.spyOn(sessionsApi, 'update').mockResolvedValue(undefined),
    getIngestUrls: vi.spyOn(sessionsApi, 'getIngestUrls').mockResolvedValue({ ingest_urls: [] }),
    getPlaybackUrl: vi.spyOn(sessionsApi, 'getPlaybackUrl').mockResolvedValue({ playback_url: 'https://watch.example/p1' }),
    uploadThumbnail: vi.spyOn(sessionsApi, 'uploadThumbnail').mockResolvedValue({ thumbnail_id: 'th1' }),
    getThumbnailUrl: vi.spyOn(sessionsApi, 'getThumbnailUrl').mockResolvedValue({ thumbnail_url: 'https://img.example/t.png' }),
  };
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
  sessionStorage.clear();
  noteServerReachable(true);
  resetEngines();
});

// Runs due timers and lets the page's pending promises finish.
async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

async function open(path = '/dashboard/liveSession') {
  const router = createMemoryRouter(
    [
      {
        element: (
          <I18nextProvider i18n={i18n}>
            <Outlet />
          </I18nextProvider>
        ),
        children: [
          { path: '/dashboard/liveSession', Component: LiveSessionPage },
          { path: '/dashboard', element: <p>dashboard home</p> },
        ],
      },
    ],
    { initialEntries: [path] },
  );
  // Strict mode, as the application runs: effects that run twice must not start twice.
  render(
    <StrictMode>
      <RouterProvider router={router} />
    </StrictMode>,
  );
  await settle();
  return router;
}

function setLanguages(input: string | null, outputs: string[]) {
  localStorage.setItem('vernalux_language_settings', JSON.stringify({ inputLanguage: input, outputLanguages: outputs }));
}
function setMode(mode: 'stream' | 'conversation') {
  localStorage.setItem('vernalux_live_mode', mode);
}

const mainButton = () => document.getElementById('tour-main-button') as HTMLButtonElement;
const press = async () => {
  fireEvent.click(mainButton());
  await settle();
};
const modeRadios = () => [screen.getByRole('radio', { name: 'Stream' }), screen.getByRole('radio', { name: 'Conversation' })];
const platformSwitch = () => screen.getByRole('switch', { name: 'Vernalux Live' });
const createButton = () => document.getElementById('tour-create-session') as HTMLButtonElement;
const endButton = () => screen.getAllByRole('button', { name: 'End Session' })[0];

describe('entry and mode', () => {
  it.each([
    ['playing', async () => press()],
    ['paused', async () => {
      await press();
      await press();
    }],
    ['with a platform session', async () => {
      fireEvent.click(createButton());
      await settle();
    }],
  ])('the mode switch is locked %s, with the hint', async (_name, arrange) => {
    setMode('stream');
    setLanguages('en-US', ['fr-FR']);
    platform.create.mockResolvedValue({ session: { id: 'p1' }, stream_keys: [] });
    api.startTranslation.mockResolvedValue({ status: 'success' });
    await open();
    expect(modeRadios().every((r) => !(r as HTMLInputElement).disabled)).toBe(true);
    expect(screen.queryByText('End the current session to switch modes')).toBeNull();
    await arrange();
    expect(modeRadios().every((r) => (r as HTMLInputElement).disabled)).toBe(true);
    expect(screen.getByText('End the current session to switch modes')).toBeTruthy();
  });

  it('a sessionId in the address forces stream mode, is stored, and locks the switch', async () => {
    setMode('conversation');
    await open('/dashboard/liveSession?sessionId=abc');
    expect((modeRadios()[0] as HTMLInputElement).checked).toBe(true);
    expect(modeRadios().every((r) => (r as HTMLInputElement).disabled)).toBe(true);
    expect(sessionStorage.getItem('sessionId')).toBe('abc');
  });

  it('switching to conversation is stored and turns the platform switch off', async () => {
    setMode('stream');
    await open();
    fireEvent.click(platformSwitch());
    expect(platformSwitch().getAttribute('aria-checked')).toBe('true');
    fireEvent.click(modeRadios()[1]);
    expect(localStorage.getItem('vernalux_live_mode')).toBe('conversation');
    expect(screen.queryByRole('switch', { name: 'Vernalux Live' })).toBeNull();
    fireEvent.click(modeRadios()[0]);
    expect(platformSwitch().getAttribute('aria-checked')).toBe('false');
  });

  it.each([
    ['a title', 'Youth night', 'Joined “Youth night”'],
    ['an empty title', '', 'Joined “Untitled session”'],
  ])('a joined scheduled session with %s is announced for 2.5 s, once', async (_n, title, text) => {
    sessionStorage.setItem('joinedScheduleTitle', title);
    await open();
    expect(screen.getByText(text).getAttribute('role')).toBe('status');
    expect(sessionStorage.getItem('joinedScheduleTitle')).toBeNull();
    await settle(2400);
    expect(screen.queryByText(text)).not.toBeNull();
    await settle(200);
    expect(screen.queryByText(text)).toBeNull();
  });
});

describe('languages', () => {
  it('input and outputs come from the stored settings, else the session keys', async () => {
    sessionStorage.setItem('inputLanguage', 'de-DE');
    sessionStorage.setItem('outputLanguage', 'es-ES');
    await open();
    expect((screen.getByLabelText('Input language') as HTMLSelectElement).value).toBe('de-DE');
    expect(within(screen.getByRole('list', { name: 'Output languages' })).getByText('Spanish (es)')).toBeTruthy();
  });

  it('choosing an output language as input removes it from the outputs', async () => {
    setLanguages('en-US', ['fr-FR', 'de-DE']);
    await open();
    fireEvent.change(screen.getByLabelText('Input language'), { target: { value: 'fr-FR' } });
    const chips = screen.getByRole('list', { name: 'Output languages' });
    expect(within(chips).queryByText('French (fr)')).toBeNull();
    expect(within(chips).getByText('German (de)')).toBeTruthy();
    expect(sessionStorage.getItem('inputLanguage')).toBe('fr-FR');
    expect(sessionStorage.getItem('outputLanguage')).toBe('de-DE');
  });

  it('the output picker offers every language but the input, searchable, and shows what is chosen', async () => {
    setLanguages('en-US', []);
    await open();
    const button = screen.getByRole('button', { name: /Output languages/ });
    expect(button.textContent).toContain('Select languages');
    fireEvent.click(button);
    expect(screen.queryByRole('checkbox', { name: 'English (en)' })).toBeNull();
    fireEvent.click(screen.getByRole('checkbox', { name: 'French (fr)' }));
    expect(button.textContent).toContain('French (fr)');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Spanish (es)' }));
    expect(button.textContent).toContain('2 languages selected');
    expect(sessionStorage.getItem('outputLanguage')).toBe('fr-FR');
    fireEvent.change(screen.getByPlaceholderText('Search languages…'), { target: { value: 'germ' } });
    expect(screen.getAllByRole('checkbox').map((c) => c.parentElement?.textContent)).toEqual(['German (de)']);
    fireEvent.change(screen.getByPlaceholderText('Search languages…'), { target: { value: 'zz' } });
    expect(screen.getByText('No languages found')).toBeTruthy();
    fireEvent.keyDown(screen.getByPlaceholderText('Search languages…'), { key: 'Escape' });
    expect(screen.queryByPlaceholderText('Search languages…')).toBeNull();
    // tabbing out of the open picker closes it
    fireEvent.click(button);
    fireEvent.blur(screen.getByPlaceholderText('Search languages…'), { relatedTarget: screen.getByLabelText('Input language') });
    expect(screen.queryByPlaceholderText('Search languages…')).toBeNull();
    // a chip removes its language
    fireEvent.click(screen.getByRole('button', { name: 'Remove French (fr)' }));
    expect(sessionStorage.getItem('outputLanguage')).toBe('es-ES');
  });

  it.each<[string, string[], boolean, string, string[]]>([
    ['one output swaps with the input', ['fr-FR'], true, 'fr-FR', ['English (en)']],
    ['two outputs cannot swap', ['fr-FR', 'de-DE'], false, 'en-US', ['French (fr)', 'German (de)']],
  ])('%s', async (_n, outputs, enabled, input, chips) => {
    setLanguages('en-US', outputs);
    await open();
    const swap = screen.getByRole('button', { name: enabled ? 'Swap input and output' : 'Swap works with one output language' });
    expect((swap as HTMLButtonElement).disabled).toBe(!enabled);
    fireEvent.click(swap);
    expect((screen.getByLabelText('Input language') as HTMLSelectElement).value).toBe(input);
    expect(within(screen.getByRole('list', { name: 'Output languages' })).getAllByRole('listitem').map((li) => li.firstChild?.textContent)).toEqual(chips);
  });
});

describe('engines', () => {
  // A machine without cloud keys: only the local providers are ready.
  const OFFLINE = {
    stt: [
      { name: 'google', ready: false, local: false, reason: 'no Google credentials' },
      { name: 'pocketsphinx', ready: true, local: true, languages: ['en'] },
    ],
    translation: [
      { name: 'google', ready: false, local: false, reason: 'no Google credentials' },
      { name: 'apertium', ready: true, local: true, languages: ['ca', 'en', 'es', 'gl'], pairs: ['en-es', 'es-en'] },
    ],
    tts: [
      { name: 'google', ready: false, local: false, reason: 'no Google credentials' },
      { name: 'elevenlabs', ready: true, local: false },
      { name: 'espeak-ng', ready: true, local: true, languages: ['en', 'es', 'fr', 'de'] },
    ],
  };
  const picker = (name: string) => screen.getByRole('combobox', { name }) as HTMLSelectElement;
  const optionText = (select: HTMLSelectElement, value: string) =>
    Array.from(select.options).find((o) => o.value === value)?.textContent;

  beforeEach(() => {
    api.getEngines = vi.spyOn(dashboardApi, 'getEngines').mockResolvedValue(OFFLINE);
  });

  it('preselects the first ready provider, shows unavailable ones disabled with their reason, and sends the choice', async () => {
    setMode('conversation');
    setLanguages('en-US', ['es-ES']);
    await open();
    expect([picker('Speech recognition').value, picker('Translation').value, picker('Voice').value]).toEqual([
      'pocketsphinx',
      'apertium',
      'elevenlabs',
    ]);
    const google = Array.from(picker('Speech recognition').options).find((o) => o.value === 'google')!;
    expect(google.disabled).toBe(true);
    expect(google.textContent).toBe('Google — unavailable: no Google credentials');
    // Local providers are grouped under a heading that says what they are.
    const local = Array.from(picker('Speech recognition').options).find((o) => o.value === 'pocketsphinx')!;
    expect([local.textContent, (local.parentElement as HTMLOptGroupElement).label]).toEqual(['PocketSphinx', 'Offline — reduced quality']);
    expect((google.parentElement as HTMLOptGroupElement).label).toBe('Cloud');
    // The local choice is labelled beside its picker; the cloud voice is not.
    const hint = (select: HTMLSelectElement) => document.getElementById(select.getAttribute('aria-describedby') ?? '')?.textContent ?? null;
    expect(hint(picker('Speech recognition'))).toBe('Offline — reduced quality');
    expect(hint(picker('Voice'))).toBeNull();

    fireEvent.change(picker('Voice'), { target: { value: 'espeak-ng' } });
    expect(JSON.parse(localStorage.getItem('vernalux_engines')!)).toEqual({ tts: 'espeak-ng' });
    await press();
    const body = api.startTranslation.mock.calls[0][0];
    expect([body.stt_engine, body.translation_engine, body.tts_engine]).toEqual(['pocketsphinx', 'apertium', 'espeak-ng']);
  });

  it('marks the languages the chosen engines cannot serve, still selectable', async () => {
    setMode('conversation');
    setLanguages('en-US', ['es-ES', 'de-DE']);
    await open();
    const input = screen.getByRole('combobox', { name: 'Input language' }) as HTMLSelectElement;
    expect(optionText(input, 'en-US')).toBe('English (en)');
    expect(optionText(input, 'fr-FR')).toBe('French (fr) — not available offline');
    // German is not among Apertium's pairs from English: its chip says so; Spanish is fine.
    const chips = within(screen.getByRole('list', { name: 'Output languages' }));
    expect(chips.getByText(/German/).textContent).toBe('German (de) · not available offline');
    expect(chips.getByText(/Spanish/).textContent).toBe('Spanish (es)');
    // A cloud provider with a finite list names itself.
    api.getEngines.mockResolvedValue({ ...OFFLINE, translation: [{ name: 'spitch', ready: true, languages: ['en', 'es'] }] });
    await act(() => reloadEngines());
    expect(chips.getByText(/German/).textContent).toBe('German (de) · not available with Spitch');
    fireEvent.change(input, { target: { value: 'fr-FR' } });
    expect(input.value).toBe('fr-FR');
  });

  it('a remembered provider that is no longer offered falls back to the first ready one', async () => {
    localStorage.setItem('vernalux_engines', JSON.stringify({ stt: 'spitch', tts: 'espeak-ng' }));
    resetEngines();
    setMode('conversation');
    setLanguages('en-US', ['es-ES']);
    await open();
    expect(picker('Speech recognition').value).toBe('pocketsphinx');
    expect(picker('Voice').value).toBe('espeak-ng');
  });
});

describe('start, pause, resume and end', () => {
  it('a successful start plays, opens one channel, sends the music switch and stores the languages', async () => {
    setMode('conversation');
    setLanguages(null, ['fr-FR']);
    sessionStorage.setItem('audioSourceMode', 'microphone');
    await open();
    expect(mainButton().getAttribute('aria-label')).toBe('Start translating');
    expect(screen.getByText('Tap to start translating')).toBeTruthy();
    await press();
    expect(mainButton().getAttribute('aria-label')).toBe('Pause');
    expect(screen.getByText('1 output active · Tap to pause')).toBeTruthy();
    expect(openSockets()).toHaveLength(1);
    expect(api.setMusicMode).toHaveBeenLastCalledWith(false);
    // no capture device chosen: the first listed one is taken
    expect(sessionStorage.getItem('deviceIndex')).toBe('3');
    const body = api.startTranslation.mock.calls[0][0];
    expect(body.audio_source.device_index).toBe(3);
    expect(body.languages.input_language).toBe('en-US');
    expect(JSON.parse(localStorage.getItem('vernalux_language_settings')!)).toEqual({ inputLanguage: null, outputLanguages: ['fr-FR'] });
    fireEvent.click(screen.getByRole('switch', { name: 'Music' }));
    await settle();
    expect(api.setMusicMode).toHaveBeenLastCalledWith(true);
    // the running time counts while playing
    await settle(3000);
    expect(mainButton().textContent).toContain('00:00:03');
  });

  it('presses while a start runs are ignored', async () => {
    let answer: (v: unknown) => void = () => {};
    api.startTranslation.mockImplementation(() => new Promise((r) => (answer = r)));
    setMode('stream');
    await open();
    await press();
    expect(screen.getByText('Starting…')).toBeTruthy();
    await press();
    await press();
    expect(api.startTranslation).toHaveBeenCalledTimes(1);
    answer({ status: 'success' });
    await settle();
    expect(mainButton().getAttribute('aria-label')).toBe('Pause');
  });

  type Outcome = { reply: unknown } | { reject: Error };
  it.each<[string, 'start' | 'resume', Outcome, string]>([
    ['start: reply without message', 'start', { reply: { status: 'error' } }, 'Failed to start session'],
    ['start: reply with message', 'start', { reply: { status: 'error', message: 'a translation session is already running' } }, 'a translation session is already running'],
    ['start: refused call with message', 'start', { reject: new ApiError('Request failed with status 409', 409) }, 'Request failed with status 409'],
    ['start: failed call without message', 'start', { reject: new TypeError('') }, 'Failed to connect to the API server'],
    ['resume: reply without message', 'resume', { reply: {} }, 'Failed to resume session'],
    ['resume: reply with message', 'resume', { reply: { status: 'error', message: 'device gone' } }, 'device gone'],
    ['resume: refused call with message', 'resume', { reject: new ApiError('boom', 500) }, 'boom'],
    ['resume: failed call without message', 'resume', { reject: new TypeError('') }, 'Failed to resume'],
  ])('%s shows its line', async (_n, when, outcome, message) => {
    setMode('stream');
    setLanguages('en-US', ['fr-FR']);
    await open();
    if (when === 'resume') {
      await press();
      await press();
    }
    if ('reply' in outcome) api.startTranslation.mockResolvedValue(outcome.reply);
    else api.startTranslation.mockRejectedValue(outcome.reject);
    await press();
    // a call that never reached the server also raises the server notice
    expect(screen.getAllByRole('alert').some((a) => a.textContent?.includes(message))).toBe(true);
    // back where it was: idle offers a start, paused a resume
    expect(mainButton().getAttribute('aria-label')).toBe(when === 'start' ? 'Start streaming' : 'Resume');
    expect(openSockets()).toHaveLength(0);
  });

  it('pausing closes the channel without reconnecting; resuming opens a new one', async () => {
    setMode('stream');
    setLanguages('en-US', ['fr-FR']);
    await open();
    await press();
    const first = FakeSocket.all[0];
    await press();
    expect(screen.getByText('Paused · Tap to resume')).toBeTruthy();
    expect(api.stopTranslation).toHaveBeenCalledTimes(1);
    expect(first.closedByPage).toBe(true);
    first.end(); // the close arrives after the pause
    await settle(5000);
    expect(FakeSocket.all).toHaveLength(1);
    // time does not count while paused
    expect(mainButton().textContent).toContain('00:00:00');
    await press();
    expect(screen.getByText('1 output active · Tap to pause')).toBeTruthy();
    expect(FakeSocket.all).toHaveLength(2);
    expect(openSockets()).toEqual([FakeSocket.all[1]]);
    // a resume is not a new start: the start time stays the first one
    expect(api.setMusicMode).toHaveBeenCalledTimes(2);
  });

  it('End Session while paused does not stop again and shows the summary', async () => {
    setMode('conversation');
    setLanguages('en-US', ['fr-FR']);
    sessionStorage.setItem('appName', 'Zoom');
    const router = await open();
    await press();
    await settle(65_000);
    await press();
    fireEvent.click(endButton());
    await settle();
    expect(api.stopTranslation).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('summary-duration').textContent).toBe('1:05');
    expect(screen.getByTestId('summary-pair').textContent).toBe('EN-FR');
    expect(screen.getByTestId('summary-source').textContent).toBe('Zoom');
    expect(platform.update).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'close summary' }));
    await settle();
    expect(router.state.location.pathname).toBe('/dashboard');
  });

  it('End Session while playing stops the server session, ends the platform session and shows its playback URL', async () => {
    setMode('stream');
    setLanguages('en-US', ['fr-FR']);
    await open();
    fireEvent.click(createButton());
    await settle(); // created → auto-start
    expect(mainButton().getAttribute('aria-label')).toBe('Pause');
    fireEvent.click(endButton());
    await settle();
    expect(api.stopTranslation).toHaveBeenCalledTimes(1);
    expect(platform.update).toHaveBeenLastCalledWith('p1', { status: 'ended' });
    expect(platform.getPlaybackUrl).toHaveBeenCalledWith('p1');
    expect(screen.getByRole('link', { name: 'playback' }).getAttribute('href')).toBe('https://watch.example/p1');
    expect(sessionStorage.getItem('sessionId')).toBeNull();
    expect(openSockets()).toHaveLength(0);
  });
});

describe('platform session', () => {
  it.each<[string, boolean, 'ok' | 'fails', string | null]>([
    ['without a thumbnail', false, 'ok', null],
    ['with an uploaded thumbnail', true, 'ok', 'th1'],
    ['with a thumbnail whose upload fails', true, 'fails', null],
  ])('Create Session %s sends the request and stores the session', async (_n, withFile, upload, thumbnailId) => {
    setMode('stream');
    setLanguages('en-US', ['fr-FR', 'fr-CA', 'de-DE']);
    if (upload === 'fails') platform.uploadThumbnail.mockRejectedValue(new Error('[413] too big'));
    api.startTranslation.mockResolvedValue({ status: 'error' }); // keep the auto-start out of the way
    await open();
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: 'Sunday service' } });
    expect(sessionStorage.getItem('sessionTitle')).toBe('Sunday service');
    if (withFile) {
      const file = new File(['x'], 't.png', { type: 'image/png' });
      fireEvent.change(document.querySelector('input[type=file]')!, { target: { files: [file] } });
    }
    fireEvent.click(createButton());
    await settle();
    expect(platform.create).toHaveBeenCalledWith({
      title: 'Sunday service',
      languages: ['fr', 'de'],
      thumbnail_id: thumbnailId,
      media_mode: 'audio_video',
    });
    expect(platform.uploadThumbnail).toHaveBeenCalledTimes(withFile ? 1 : 0);
    expect(sessionStorage.getItem('sessionId')).toBe('p1');
    expect(sessionStorage.getItem('streamKeys')).toBe('["k1"]');
    expect(platform.update).toHaveBeenCalledWith('p1', { status: 'live' });
    expect(JSON.parse(localStorage.getItem('vernalux_title_history')!)).toEqual([{ title: 'Sunday service', count: 1 }]);
    expect(createButton().disabled).toBe(true);
    expect(createButton().textContent).toContain('Session Ready');
    expect((screen.getByRole('button', { name: withFile ? 'Change image' : 'Upload image' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('Create Session is disabled without outputs, and a failed create is silent', async () => {
    setMode('stream');
    setLanguages('en-US', []);
    await open();
    expect(createButton().disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: /Output languages/ }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'French (fr)' }));
    platform.create.mockRejectedValue(new Error('[500] down'));
    fireEvent.click(createButton());
    await settle();
    expect(createButton().disabled).toBe(false);
    expect(createButton().textContent).toBe('Create Session');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(api.startTranslation).not.toHaveBeenCalled();
  });

  it('a new platform session starts once by itself and turns the switch on after 2 s', async () => {
    setMode('stream');
    setLanguages('en-US', ['fr-FR']);
    api.startTranslation.mockResolvedValue({ status: 'error', message: 'no engine' });
    await open();
    fireEvent.click(createButton());
    await settle();
    expect(api.startTranslation).toHaveBeenCalledTimes(1);
    expect(platformSwitch().getAttribute('aria-checked')).toBe('false');
    await settle(1900);
    expect(platformSwitch().getAttribute('aria-checked')).toBe('false');
    await settle(100);
    expect(platformSwitch().getAttribute('aria-checked')).toBe('true');
    expect(platform.getIngestUrls).toHaveBeenCalledWith('p1');
    // the failed start is not tried again by itself
    await settle(10_000);
    expect(api.startTranslation).toHaveBeenCalledTimes(1);
  });

  it('the ingest list fills the stream details and the empty SRT addresses, keeping a typed passphrase', async () => {
    setMode('stream');
    setLanguages('en-US', ['fr-FR', 'de-DE']);
    platform.getIngestUrls.mockResolvedValue({
      ingest_urls: [
        { type: 'video', srt_url: 'srt://ingest.example:9000?streamid=vid-1' },
        { type: 'audio', language: 'FR', srt_url: 'srt://ingest.example:9001?streamid=fr' },
        { type: 'audio', language: 'de', srt_url: 'srt://ingest.example:9001?streamid=de' },
      ],
    });
    await open();
    fireEvent.click(platformSwitch()); // on without a session: manual fields only
    expect(platform.getIngestUrls).not.toHaveBeenCalled();
    const fr = screen.getByRole('group', { name: 'FR · Output 1' });
    const de = screen.getByRole('group', { name: 'DE · Output 2' });
    fireEvent.change(within(fr).getByLabelText('Passphrase (optional)'), { target: { value: 'secret' } });
    fireEvent.change(within(de).getByLabelText('SRT URL'), { target: { value: 'srt://mine:1' } });
    fireEvent.click(createButton());
    await settle();
    expect(platform.getIngestUrls).toHaveBeenCalledWith('p1');
    expect((within(fr).getByLabelText('SRT URL') as HTMLInputElement).value).toBe('srt://ingest.example:9001?streamid=fr');
    expect((within(fr).getByLabelText('Passphrase (optional)') as HTMLInputElement).value).toBe('secret');
    expect((within(de).getByLabelText('SRT URL') as HTMLInputElement).value).toBe('srt://mine:1');
    expect((screen.getByLabelText('Server') as HTMLInputElement).value).toBe('srt://ingest.example:9000');
    const key = screen.getByLabelText('Stream key') as HTMLInputElement;
    expect(key.value).toBe('streamid=vid-1');
    expect(key.type).toBe('password');
    fireEvent.click(screen.getByRole('button', { name: 'Show stream key' }));
    expect(key.type).toBe('text');
    // the passphrase is masked until shown
    const pass = within(fr).getByLabelText('Passphrase (optional)') as HTMLInputElement;
    expect(pass.type).toBe('password');
    fireEvent.click(within(fr).getByRole('button', { name: 'Show passphrase' }));
    expect(pass.type).toBe('text');
  });

  it('copying the server shows a check for 2 s', async () => {
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    setMode('stream');
    setLanguages('en-US', ['fr-FR']);
    platform.getIngestUrls.mockResolvedValue({ ingest_urls: [{ type: 'video', srt_url: 'srt://only-server:1' }] });
    await open();
    fireEvent.click(createButton());
    await settle();
    await settle(2000); // the switch turns on by itself
    expect(screen.queryByLabelText('Stream key')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Copy Server' }));
    await settle();
    expect(writeText).toHaveBeenCalledWith('srt://only-server:1');
    expect(screen.getByText('Copied')).toBeTruthy();
    await settle(2000);
    expect(screen.queryByText('Copied')).toBeNull();
  });

  it('shows each output language’s caption page address with a copy button in stream mode only', async () => {
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    setMode('stream');
    setLanguages('en-US', ['fr-FR', 'de-DE']);
    await open();
    const port = window.location.port ? `:${window.location.port}` : '';
    const block = screen.getByRole('group', { name: 'Captions for OBS' });
    expect(within(block).getByText('In OBS: add a Browser source with this address, width 1920, height 200.')).toBeTruthy();
    expect((within(block).getByLabelText('fr-FR captions') as HTMLInputElement).value).toBe(`http://127.0.0.1${port}/captions?lang=fr-FR`);
    expect((within(block).getByLabelText('de-DE captions') as HTMLInputElement).value).toBe(`http://127.0.0.1${port}/captions?lang=de-DE`);
    fireEvent.click(within(block).getByRole('button', { name: 'Copy de-DE captions' }));
    await settle();
    expect(writeText).toHaveBeenCalledWith(`http://127.0.0.1${port}/captions?lang=de-DE`);
    cleanup();
    setMode('conversation');
    await open();
    expect(screen.queryByRole('group', { name: 'Captions for OBS' })).toBeNull();
  });

  it('while playing with the switch on, only outputs not yet streaming are started, and again on changes', async () => {
    setMode('stream');
    setLanguages('en-US', ['fr-FR', 'de-DE']);
    api.getSrtStatus.mockResolvedValue({ active_streams: ['FR-fr'] });
    await open();
    fireEvent.click(platformSwitch());
    const fr = screen.getByRole('group', { name: 'FR · Output 1' });
    const de = screen.getByRole('group', { name: 'DE · Output 2' });
    fireEvent.change(within(fr).getByLabelText('SRT URL'), { target: { value: 'srt://a:1' } });
    fireEvent.change(within(de).getByLabelText('SRT URL'), { target: { value: 'srt://b:1' } });
    fireEvent.change(within(de).getByLabelText('Passphrase (optional)'), { target: { value: 'pw' } });
    await settle(1000);
    expect(api.getSrtStatus).not.toHaveBeenCalled(); // not playing yet
    await press();
    const body = api.startTranslation.mock.calls[0][0];
    expect(body.srt_channels).toEqual([
      { language: 'fr-FR', srt_url: 'srt://a:1', passphrase: '' },
      { language: 'de-DE', srt_url: 'srt://b:1', passphrase: 'pw' },
    ]);
    await settle(1000);
    expect(api.startSrtStream.mock.calls).toEqual([['de-DE', 'srt://b:1', 'pw']]);
    api.getSrtStatus.mockResolvedValue({ active_streams: ['de-de'] });
    fireEvent.change(within(fr).getByLabelText('SRT URL'), { target: { value: 'srt://a:2' } });
    await settle(1000);
    expect(api.startSrtStream.mock.calls.at(-1)).toEqual(['fr-FR', 'srt://a:2', '']);
    expect(api.startSrtStream).toHaveBeenCalledTimes(2);
  });

  it('adopts the platform session of the address once the languages are loaded, then starts by itself', async () => {
    localStorage.setItem('vernalux_scheduled_gender', JSON.stringify({ s9: 'Female' }));
    localStorage.setItem('vernalux_scheduled_description', JSON.stringify({ s9: 'Week 3' }));
    platform.get.mockResolvedValue({ id: 's9', title: 'Breakthrough', languages: ['fr', 'xx', 'de'], status: 'pending', thumbnail_id: 't9' });
    setLanguages('en-US', ['es-ES']);
    await open('/dashboard/liveSession?sessionId=s9');
    expect(platform.get).toHaveBeenCalledTimes(1);
    const chips = within(screen.getByRole('list', { name: 'Output languages' })).getAllByRole('listitem');
    expect(chips.map((li) => li.firstChild?.textContent)).toEqual(['French (fr)', 'German (de)']);
    expect(sessionStorage.getItem('outputLanguage')).toBe('fr-FR');
    expect((screen.getByRole('radio', { name: 'Female' }) as HTMLInputElement).checked).toBe(true);
    expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('Breakthrough');
    expect((screen.getByLabelText('Description') as HTMLTextAreaElement).value).toBe('Week 3');
    expect(sessionStorage.getItem('sessionTitle')).toBe('Breakthrough');
    expect(sessionStorage.getItem('sessionDescription')).toBe('Week 3');
    expect(screen.getByRole('img', { name: 'Thumbnail preview' }).getAttribute('src')).toBe('https://img.example/t.png');
    expect(createButton().textContent).toContain('Session Ready');
    expect(api.startTranslation).toHaveBeenCalledTimes(1);
    expect(api.startTranslation.mock.calls[0][0].voice_gender).toBe('FEMALE');
    expect(platform.update).toHaveBeenCalledWith('s9', { status: 'live' });
  });

  it('a platform session that cannot be read leaves the page as it was', async () => {
    setLanguages('en-US', ['es-ES']);
    await open('/dashboard/liveSession?sessionId=gone');
    await settle(3000);
    expect(within(screen.getByRole('list', { name: 'Output languages' })).getByText('Spanish (es)')).toBeTruthy();
    expect(createButton().disabled).toBe(false);
    expect(api.startTranslation).not.toHaveBeenCalled();
    expect(platformSwitch().getAttribute('aria-checked')).toBe('false');
  });
});

describe('errors and leaving', () => {
  it('pipeline errors show the latest in a dismissible banner with a count; a capture error shows the stopped state', async () => {
    setMode('conversation');
    setLanguages('en-US', ['fr-FR']);
    await open();
    await press();
    const socket = FakeSocket.all[0];
    socket.send('transcript', 'hola');
    socket.send('error', 'translate: status 500');
    await settle(300);
    expect(screen.getByRole('alert').textContent).toContain('translate: status 500');
    socket.send('error', 'tts: timeout');
    socket.send('error', 'tts: timeout again');
    await settle(300);
    expect(screen.getByRole('alert').textContent).toContain('tts: timeout again');
    expect(screen.getByRole('alert').textContent).toContain('3 errors');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss the error' }));
    expect(screen.queryByRole('alert')).toBeNull();

    socket.send('error', 'capture error: device unplugged');
    await settle(300);
    expect(screen.getByText('Capture stopped', { selector: 'strong' })).toBeTruthy();
    expect(document.getElementById(mainButton().getAttribute('aria-describedby')!)!.textContent).toBe('Capture stopped');
    const notice = screen.getByText('Capture stopped', { selector: 'strong' }).parentElement!;
    expect(notice.textContent).toContain('device unplugged');
    fireEvent.click(within(notice).getByRole('button', { name: 'End Session' }));
    await settle();
    expect(api.stopTranslation).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('dialog', { name: 'summary' })).toBeTruthy();
  });

  it('transcripts and translations count in the Translations card', async () => {
    setMode('conversation');
    setLanguages('en-US', ['fr-FR']);
    await open();
    await press();
    const socket = FakeSocket.all[0];
    const count = () => document.getElementById('tour-translations')!.textContent;
    socket.send('translation', 'too early');
    socket.send('status', 'ignored');
    expect(count()).toContain('0');
    socket.send('transcript', 'one');
    socket.send('transcript', 'two');
    socket.send('translation', 'deux');
    expect(count()).toContain('1');
  });

  it('asks before unloading only while playing', async () => {
    setMode('stream');
    setLanguages('en-US', ['fr-FR']);
    await open();
    const unload = () => {
      const e = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(unload()).toBe(false);
    await press();
    expect(unload()).toBe(true);
    await press(); // paused
    expect(unload()).toBe(false);
  });

  it('leaving inside the application while playing asks first; Stay keeps the page, Leave goes', async () => {
    setMode('stream');
    setLanguages('en-US', ['fr-FR']);
    const router = await open();
    await press();
    await act(async () => {
      void router.navigate('/dashboard');
    });
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Leave the live session?' });
    expect(document.activeElement).toBe(within(dialog).getByRole('button', { name: 'Stay on this page' }));
    fireEvent.keyDown(dialog, { key: 'Escape' });
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(router.state.location.pathname).toBe('/dashboard/liveSession');
    await act(async () => {
      void router.navigate('/dashboard');
    });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Leave' }));
    await settle();
    expect(router.state.location.pathname).toBe('/dashboard');
    expect(api.stopTranslation).not.toHaveBeenCalled();
  });

  it('says when the control server is away and recovers by itself', async () => {
    serverUp = false;
    noteServerReachable(true);
    api.getLanguages.mockRejectedValue(new TypeError('Failed to fetch'));
    await open();
    expect(screen.getByRole('alert').textContent).toContain('Failed to connect to the API server');
    serverUp = true;
    api.getLanguages.mockResolvedValue({ languages: LANGUAGES });
    const before = api.getInputDevices.mock.calls.length;
    await settle(2500);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(api.getInputDevices.mock.calls.length).toBeGreaterThan(before);
    expect((screen.getByLabelText('Input language') as HTMLSelectElement).options.length).toBeGreaterThan(1);
  });
});
