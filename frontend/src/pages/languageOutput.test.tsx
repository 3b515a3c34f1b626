import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { RouterProvider, createMemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentEngineChoice, resetEngines } from '../engines/useEngines';
import { dashboardApi } from '../lib/dashboardApi';
import type { AudioSourceChoice } from '../live/startRequest';
import { routes } from '../router';
import { buildInterpretingRequest, flagOf } from './languageOutput';

const LANGS = [
  { code: 'en-US', name: 'English (US) 🇺🇸' },
  { code: 'fr-FR', name: 'Français (French) 🇫🇷' },
  { code: 'de-DE', name: 'Deutsch (German) 🇩🇪' },
];

const ENGINES = { stt: 'pocketsphinx', translation: 'apertium', tts: 'espeak-ng' };
const MIC: AudioSourceChoice = { mode: null, deviceIndex: 2, appPid: null, appName: null, inputChannels: [1, 3, 5] };

describe('the start request', () => {
  it.each<[string, Partial<Parameters<typeof buildInterpretingRequest>[0]>, object]>([
    [
      'no ticked channel: device and channels null',
      { outputDeviceIndex: 4, ticked: { 'fr-FR': [] } },
      { 'fr-FR': [null, null], 'de-DE': [null, null] },
    ],
    ['ticked channels with a render device', { outputDeviceIndex: 4, ticked: { 'fr-FR': [0, 1] } }, { 'fr-FR': [4, [0, 1]], 'de-DE': [null, null] }],
    ['ticked channels without a render device', { outputDeviceIndex: null, ticked: { 'fr-FR': [0] } }, { 'fr-FR': [null, null], 'de-DE': [null, null] }],
  ])('%s', (_name, over, want) => {
    const req = buildInterpretingRequest({ audio: MIC, spoken: 'en-US', languages: LANGS, outputDeviceIndex: null, ticked: {}, engines: ENGINES, ...over });
    expect(Object.fromEntries(req.languages.output_channels.map((c) => [c.language, [c.device_index, c.channel_indices]]))).toEqual(want);
    expect(req.languages.input_language).toBe('en-US');
    expect([req.pipeline_mode, req.stt_engine, req.translation_engine, req.tts_engine]).toEqual(['streaming', 'pocketsphinx', 'apertium', 'espeak-ng']);
  });

  it.each<[string, AudioSourceChoice, object]>([
    ['no mode reads as microphone', MIC, { mode: 'microphone', device_index: 2, input_channels: [1, 3, 5] }],
    ['an empty channel list is null', { ...MIC, inputChannels: [] }, { input_channels: null }],
    ['no channel list is null', { ...MIC, inputChannels: null }, { input_channels: null }],
    [
      'an application',
      { mode: 'application', deviceIndex: null, appPid: 77, appName: 'Player', inputChannels: null },
      { mode: 'application', device_index: null, app_pid: 77, app_name: 'Player', app_volume: 1, mic_volume: 1 },
    ],
  ])('audio source: %s', (_name, audio, want) => {
    const req = buildInterpretingRequest({ audio, spoken: 'fr-FR', languages: LANGS, outputDeviceIndex: null, ticked: {}, engines: ENGINES });
    expect(req.audio_source).toMatchObject(want);
    expect(req.languages.output_channels.map((c) => c.language)).toEqual(['en-US', 'de-DE']);
  });

  it.each([
    ['en-US', '🇺🇸'],
    ['ar-XA', '🌍'],
    ['cmn-CN', '🇨🇳'],
    ['fr-CA', '🌐'],
  ])('flag of %s', (code, flag) => expect(flagOf(code)).toBe(flag));
});

type Reply = unknown | Error;

const DESK_LAYOUT = {
  device_index: 4,
  name: 'Desk interface',
  max_channels: 2,
  mono_channels: [
    { index: 0, label: 'Ch1' },
    { index: 1, label: 'Ch2' },
  ],
  stereo_pairs: [],
};

function open(languages: Reply, layout: Reply = DESK_LAYOUT, entries = ['/dashboard', '/dashboard/languageOutputSettings']) {
  const answer = (r: Reply) => (r instanceof Error ? Promise.reject(r) : Promise.resolve(r));
  vi.spyOn(dashboardApi, 'getLanguages').mockImplementation(() => answer(languages));
  const layoutCall = vi.spyOn(dashboardApi, 'getOutputDeviceLayout').mockImplementation(() => answer(layout));
  const router = createMemoryRouter(routes, { initialEntries: entries, initialIndex: entries.length - 1 });
  render(<RouterProvider router={router} />);
  return { router, layoutCall };
}

beforeEach(() => {
  sessionStorage.setItem('guest-mode', '1');
  localStorage.setItem('vernalux_walkthrough_home_seen', 'true');
  vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 200 })));
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  sessionStorage.clear();
  resetEngines();
});

describe('language-and-output page', () => {
  it("offers the render device's channels for every language but the spoken one and sends the choice", async () => {
    // Google is not ready: the first ready provider of each stage is sent, or the remembered one.
    vi.spyOn(dashboardApi, 'getEngines').mockResolvedValue({
      stt: [{ name: 'google', ready: false, reason: 'no Google credentials' }, { name: 'pocketsphinx', ready: true, local: true, languages: ['en'] }],
      translation: [{ name: 'google', ready: false }, { name: 'apertium', ready: true, local: true, languages: ['en', 'es'], pairs: ['en-es', 'es-en'] }],
      tts: [{ name: 'google', ready: false }, { name: 'yarngpt', ready: true }, { name: 'espeak-ng', ready: true, local: true }],
    });
    localStorage.setItem('vernalux_engines', JSON.stringify({ tts: 'espeak-ng' }));
    resetEngines();
    sessionStorage.setItem('outputDeviceIndex', '4');
    sessionStorage.setItem('deviceIndex', '2');
    sessionStorage.setItem('inputChannels', '[]');
    const start = vi.spyOn(dashboardApi, 'startTranslation').mockResolvedValue({ status: 'success', message: 'started' });
    const { router, layoutCall } = open({ languages: LANGS });
    const picker = (await screen.findByRole('combobox', { name: 'Input Language (spoken)' })) as HTMLSelectElement;
    expect(picker.value).toBe('en-US');
    // PocketSphinx hears English only; Apertium has no English → French or German.
    await vi.waitFor(() => expect(picker.options[1].textContent).toBe('🇫🇷 Français (French) 🇫🇷 — not available offline'));
    expect(picker.options[0].textContent).toBe('🇺🇸 English (US) 🇺🇸');
    expect(screen.getByRole('group', { name: /Français/ }).querySelector('legend')!.textContent).toContain('— not available offline');
    expect(layoutCall).toHaveBeenCalledWith(4);
    expect((await screen.findByText(/Using output device:/)).textContent).toBe('Using output device: Desk interface');
    fireEvent.change(picker, { target: { value: 'fr-FR' } });
    expect(screen.queryByRole('group', { name: /Français/ })).toBeNull();
    fireEvent.click(within(screen.getByRole('group', { name: /Deutsch/ })).getByRole('checkbox', { name: 'Ch2' }));
    await vi.waitFor(() => expect(currentEngineChoice().stt).toBe('pocketsphinx'));
    fireEvent.click(screen.getByRole('button', { name: 'Start Interpreting' }));
    await vi.waitFor(() => expect(router.state.location.pathname).toBe('/dashboard/liveSession'));
    const channels = [
      { language: 'en-US', device_index: null, channel_indices: null },
      { language: 'de-DE', device_index: 4, channel_indices: [1] },
    ];
    expect(start).toHaveBeenCalledWith({
      audio_source: { mode: 'microphone', device_index: 2, app_pid: null, app_name: null, app_volume: 1, mic_volume: 1, input_channels: null },
      languages: { input_language: 'fr-FR', output_channels: channels },
      pipeline_mode: 'streaming',
      stt_engine: 'pocketsphinx',
      translation_engine: 'apertium',
      tts_engine: 'espeak-ng',
    });
    expect(sessionStorage.getItem('inputLanguage')).toBe('fr-FR');
    expect(JSON.parse(sessionStorage.getItem('outputChannels')!)).toEqual(channels);
  });

  it.each<[string, string | null, Reply, string]>([
    ['no render device', null, {}, 'Could not load output device layout. Channels will use default routing.'],
    ['layout failed', '4', new Error('boom'), 'Could not load output device layout. Channels will use default routing.'],
  ])('%s: default routing', async (_name, index, layout, line) => {
    if (index) sessionStorage.setItem('outputDeviceIndex', index);
    const { layoutCall } = open({ languages: LANGS }, layout);
    expect(await screen.findByText(line)).toBeTruthy();
    expect(await screen.findAllByText('No channel information available for this device.')).toHaveLength(2);
    expect(layoutCall).toHaveBeenCalledTimes(index ? 1 : 0);
  });

  it.each<[string, Reply, string]>([
    ['refused with a message', { status: 'error', message: 'at least one output channel is required' }, 'at least one output channel is required'],
    ['refused without a message', { status: 'error' }, 'Failed to start session'],
    ['call failed', new Error('Request failed with status 409'), 'Request failed with status 409'],
    ['call failed without a message', new Error(''), 'Error starting session. Make sure the API server is running.'],
  ])('start %s', async (_name, reply, message) => {
    vi.spyOn(dashboardApi, 'startTranslation').mockImplementation(() => (reply instanceof Error ? Promise.reject(reply) : Promise.resolve(reply)));
    const { router } = open({ languages: LANGS });
    await screen.findByRole('combobox', { name: 'Input Language (spoken)' });
    fireEvent.click(screen.getByRole('button', { name: 'Start Interpreting' }));
    expect((await screen.findByRole('alert')).textContent).toBe(message);
    expect(router.state.location.pathname).toBe('/dashboard/languageOutputSettings');
    expect(sessionStorage.getItem('inputLanguage')).toBeNull();
  });

  it('without languages: the load failure and the missing input language are said', async () => {
    const start = vi.spyOn(dashboardApi, 'startTranslation');
    open(new TypeError('Failed to fetch'));
    expect((await screen.findByRole('alert')).textContent).toBe('Failed to load languages');
    fireEvent.click(screen.getByRole('button', { name: 'Start Interpreting' }));
    expect(await screen.findByText('Please select an input language')).toBeTruthy();
    expect(start).not.toHaveBeenCalled();
  });

  it.each([
    ['with a page before it', ['/dashboard/schedule', '/dashboard/languageOutputSettings'], '/dashboard/schedule'],
    ['opened directly', ['/dashboard/languageOutputSettings'], '/dashboard'],
  ])('Back goes back: %s', async (_name, entries, back) => {
    const { router } = open({ languages: LANGS }, {}, entries);
    fireEvent.click(await screen.findByRole('button', { name: 'Back' }));
    await vi.waitFor(() => expect(router.state.location.pathname).toBe(back));
  });
});
