import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../i18n';
import { dashboardApi } from '../lib/dashboardApi';
import type { AudioDevices, Device } from '../live/devices';
import { resetEngines } from '../engines/useEngines';
import { noteServerReachable } from '../live/serverStatus';
import { AudioSettingsDialog, type AudioSettingsDialogProps } from './AudioSettingsDialog';

const dev = (index: number, name: string): Device => ({ index, name, channels: 2, sample_rate: 48000, host_api: 'pulse' });

const SOURCES = [
  { id: 'microphone', name: 'Microphone', icon: 'mic' },
  { id: 'application', name: 'Application Audio', icon: 'app-window' },
  { id: 'mixed', name: 'Microphone + Application', icon: 'layers' },
];

function devicesOf(over: Partial<AudioDevices> = {}): AudioDevices {
  return {
    loading: false,
    sources: SOURCES,
    inputs: [dev(1, 'Built-in mic'), dev(2, 'USB mic')],
    outputs: [dev(6, 'Speakers'), dev(7, 'Headphones')],
    applications: [{ pid: 4242, name: 'player.exe', display_name: 'Player', is_active: true }],
    errors: [],
    reload: vi.fn(),
    ...over,
  };
}

function show(props: Partial<AudioSettingsDialogProps> = {}) {
  const onClose = vi.fn();
  const all: AudioSettingsDialogProps = { form: 'settings', open: true, devices: devicesOf(), onClose, ...props };
  const i18n = createI18n('en');
  const view = render(
    <I18nextProvider i18n={i18n}>
      <AudioSettingsDialog {...all} />
    </I18nextProvider>,
  );
  const rerender = (next: Partial<AudioSettingsDialogProps>) =>
    view.rerender(
      <I18nextProvider i18n={i18n}>
        <AudioSettingsDialog {...all} {...next} />
      </I18nextProvider>,
    );
  return { onClose, rerender, devices: all.devices };
}

const speaker = () => screen.getByRole('combobox', { name: 'Speaker' }) as HTMLSelectElement;
const mic = () => screen.getByRole('combobox', { name: 'Microphone' }) as HTMLSelectElement;
const volume = () => screen.getByRole('slider', { name: 'Volume' }) as HTMLInputElement;
const noise = () => screen.getByRole('switch', { name: 'Noise suppression' }) as HTMLInputElement;
const storedSettings = () => JSON.parse(localStorage.getItem('vernalux_audio_settings') ?? 'null');

beforeEach(() => {
  // The reachability watcher's probe answers; layouts come from the spy below.
  vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 200 })));
  vi.spyOn(dashboardApi, 'getInputDeviceLayout').mockResolvedValue({
    device_index: 1,
    name: 'Built-in mic',
    max_channels: 2,
    mono_channels: [
      { index: 0, label: 'Ch1' },
      { index: 1, label: 'Ch2' },
    ],
    stereo_pairs: [],
  });
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  sessionStorage.clear();
  noteServerReachable(true);
  resetEngines();
});

describe('speaker test', () => {
  it.each<[string, Device[], (() => Promise<unknown>) | null, string | null]>([
    ['no device', [], null, 'Select a speaker first'],
    ['refused with the server text', [dev(6, 'Speakers')], async () => ({ success: false, error: 'device busy' }), 'device busy'],
    ['refused without a text', [dev(6, 'Speakers')], async () => ({ success: false }), 'Playback failed'],
    ['call failed', [dev(6, 'Speakers')], async () => Promise.reject(new TypeError('Failed to fetch')), 'Failed to fetch'],
    ['call failed without a message', [dev(6, 'Speakers')], async () => Promise.reject(new Error('')), 'Playback failed'],
    ['played', [dev(6, 'Speakers')], async () => ({ success: true }), null],
  ])('%s', async (_name, outputs, reply, message) => {
    const call = vi.spyOn(dashboardApi, 'testOutputDevice').mockImplementation(reply ?? (async () => ({})));
    show({ devices: devicesOf({ outputs }) });
    fireEvent.click(screen.getByRole('button', { name: 'Test speaker' }));
    if (message) expect((await screen.findByText(message)).textContent).toBe(message);
    else await vi.waitFor(() => expect(screen.getByRole('button', { name: 'Test speaker' }).textContent).toBe('Test'));
    expect(call).toHaveBeenCalledTimes(reply ? 1 : 0);
    if (!message) expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['volume 40', 40, false, 0.4],
    ['muted', 40, true, 0],
  ])('plays at the slider volume, silent while muted: %s', async (_name, level, muted, sent) => {
    const call = vi.spyOn(dashboardApi, 'testOutputDevice').mockResolvedValue({ success: true });
    show();
    fireEvent.change(speaker(), { target: { value: '7' } });
    fireEvent.change(volume(), { target: { value: String(level) } });
    if (muted) fireEvent.click(screen.getByRole('button', { name: 'Mute speaker' }));
    expect(screen.getByRole('button', { name: muted ? 'Unmute speaker' : 'Mute speaker' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Test speaker' }));
    await vi.waitFor(() => expect(call).toHaveBeenCalledWith(7, sent));
  });
});

describe('microphone test', () => {
  it.each<[string, Device[], (() => Promise<unknown>) | null, string]>([
    ['no device', [], null, 'Select a microphone first'],
    ['signal', [dev(1, 'Mic')], async () => ({ success: true, detected: true, peak: 0.5 }), 'Signal detected — playing it back'],
    ['silence', [dev(1, 'Mic')], async () => ({ success: true, detected: false, peak: 0 }), 'No signal detected, check your mic'],
    ['refused with the server text', [dev(1, 'Mic')], async () => ({ success: false, error: 'capture: no device' }), 'capture: no device'],
    ['refused without a text', [dev(1, 'Mic')], async () => ({ success: false }), 'Recording failed'],
    ['call failed', [dev(1, 'Mic')], async () => Promise.reject(new Error('Request failed with status 500')), 'Request failed with status 500'],
    ['call failed without a message', [dev(1, 'Mic')], async () => Promise.reject(new Error('')), 'Recording failed'],
  ])('%s', async (_name, inputs, reply, message) => {
    const call = vi.spyOn(dashboardApi, 'testInputDevice').mockImplementation(reply ?? (async () => ({})));
    show({ devices: devicesOf({ inputs }) });
    fireEvent.click(screen.getByRole('button', { name: 'Test microphone' }));
    expect((await screen.findByText(message)).textContent).toBe(message);
    expect(call).toHaveBeenCalledTimes(reply ? 1 : 0);
  });

  it('records on the chosen mic with the chosen speaker as monitor, saying it listens until the reply', async () => {
    let answer: (v: unknown) => void = () => undefined;
    const call = vi.spyOn(dashboardApi, 'testInputDevice').mockReturnValue(new Promise((r) => (answer = r)));
    show();
    fireEvent.change(mic(), { target: { value: '2' } });
    fireEvent.change(speaker(), { target: { value: '7' } });
    fireEvent.click(screen.getByRole('button', { name: 'Test microphone' }));
    expect(await screen.findByText('Listening for 5 s — speak into your microphone')).toBeTruthy();
    const button = screen.getByRole('button', { name: 'Test microphone' }) as HTMLButtonElement;
    expect([button.textContent, button.disabled]).toEqual(['…', true]);
    expect(call).toHaveBeenCalledWith(2, 7);
    await act(async () => answer({ success: true, detected: true }));
    expect(screen.queryByText('Listening for 5 s — speak into your microphone')).toBeNull();
    expect(button.textContent).toBe('Test');
  });

  it('the mute toggle changes only its icon', () => {
    const call = vi.spyOn(dashboardApi, 'testInputDevice');
    show();
    fireEvent.click(screen.getByRole('button', { name: 'Mute mic' }));
    expect(screen.getByRole('button', { name: 'Unmute mic' })).toBeTruthy();
    expect(call).not.toHaveBeenCalled();
  });
});

describe('closing', () => {
  type Way = [string, () => void, boolean];
  const ways: Way[] = [
    ['Save changes', () => fireEvent.click(screen.getByRole('button', { name: 'Save changes' })), true],
    ['the close cross', () => fireEvent.click(screen.getByRole('button', { name: 'Close' })), true],
    ['Cancel', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })), false],
    [
      'a click outside',
      () => {
        const backdrop = screen.getByRole('dialog').parentElement!;
        fireEvent.mouseDown(backdrop);
        fireEvent.click(backdrop);
      },
      false,
    ],
    ['Escape', () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' }), false],
  ];

  it.each(ways)('%s', (_name, close, applies) => {
    sessionStorage.setItem('deviceIndex', '1');
    show();
    fireEvent.change(mic(), { target: { value: '2' } });
    fireEvent.change(speaker(), { target: { value: '7' } });
    fireEvent.change(volume(), { target: { value: '55' } });
    fireEvent.click(noise());
    close();
    if (applies) {
      expect(sessionStorage.getItem('deviceIndex')).toBe('2');
      expect(sessionStorage.getItem('outputDeviceIndex')).toBe('7');
      expect(sessionStorage.getItem('inputChannels')).toBe('[1,3,5]');
      expect(storedSettings()).toEqual({
        outputDeviceIndex: 7,
        deviceIndex: 2,
        outputChannels: [1, 3, 5],
        inputChannels: [1, 3, 5],
        spatialAudio: false,
        noiseSuppression: false,
        volume: 55,
      });
    } else {
      expect(sessionStorage.getItem('deviceIndex')).toBe('1');
      expect(sessionStorage.getItem('outputDeviceIndex')).toBeNull();
      expect(storedSettings()).toBeNull();
    }
  });

  it.each(ways)('%s: the engine choice is remembered only when it applies', async (_name, close, applies) => {
    vi.spyOn(dashboardApi, 'getEngines').mockResolvedValue({
      stt: [
        { name: 'google', ready: true, local: false },
        { name: 'pocketsphinx', ready: true, local: true, languages: ['en'] },
      ],
      translation: [],
      tts: [],
    });
    show();
    const stt = (await screen.findByRole('combobox', { name: 'Speech recognition' })) as HTMLSelectElement;
    await vi.waitFor(() => expect(stt.value).toBe('google'));
    fireEvent.change(stt, { target: { value: 'pocketsphinx' } });
    expect(stt.value).toBe('pocketsphinx');
    expect(screen.getByText('Offline — reduced quality')).toBeTruthy();
    close();
    expect(JSON.parse(localStorage.getItem('vernalux_engines') ?? 'null')).toEqual(applies ? { stt: 'pocketsphinx' } : null);
  });

  it.each(ways)('%s reports whether it applied', (_name, close, applies) => {
    const { onClose } = show();
    close();
    expect(onClose.mock.calls).toEqual([[applies]]);
  });

  it('a press that starts inside the dialog and ends outside does not close it', () => {
    const { onClose } = show();
    fireEvent.mouseDown(volume());
    fireEvent.click(screen.getByRole('dialog').parentElement!);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('a list that failed keeps the device chosen before', () => {
    sessionStorage.setItem('deviceIndex', '3');
    sessionStorage.setItem('outputDeviceIndex', '9');
    show({ devices: devicesOf({ inputs: [], outputs: [dev(6, 'Speakers')] }) });
    fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    // The capture list is empty: the earlier choice stays. The render list does not hold 9: its first entry.
    expect([sessionStorage.getItem('deviceIndex'), sessionStorage.getItem('outputDeviceIndex')]).toEqual(['3', '6']);
  });
});

describe('opening', () => {
  it('the stored settings replace the dialog values each time it opens; a stored null device keeps the session choice', () => {
    sessionStorage.setItem('deviceIndex', '2');
    const { rerender } = show({ open: false });
    localStorage.setItem(
      'vernalux_audio_settings',
      JSON.stringify({ deviceIndex: null, outputDeviceIndex: 7, volume: 35, noiseSuppression: false, inputChannels: [0] }),
    );
    rerender({ open: true });
    expect([mic().value, speaker().value, volume().value, noise().checked]).toEqual(['2', '7', '35', false]);
    // Changes that were cancelled do not survive the next opening.
    fireEvent.change(volume(), { target: { value: '90' } });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    rerender({ open: false });
    rerender({ open: true });
    expect(volume().value).toBe('35');
  });

  it.each([
    ['listed', '2', '2'],
    ['not listed', '5', '1'],
    ['absent', null, '1'],
  ])('the session device index %s selects the mic', (_name, stored, shown) => {
    if (stored) sessionStorage.setItem('deviceIndex', stored);
    show();
    expect(mic().value).toBe(shown);
  });

  it('reloads the lists when it opens (unless a load is under way) and on Refresh', () => {
    const devices = devicesOf();
    const { rerender } = show({ open: false, devices });
    expect(devices.reload).not.toHaveBeenCalled();
    rerender({ open: true });
    expect(devices.reload).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Refresh devices' }));
    expect(devices.reload).toHaveBeenCalledTimes(2);

    cleanup();
    const loading = devicesOf({ loading: true });
    show({ devices: loading });
    expect(loading.reload).not.toHaveBeenCalled();
  });

  it('is a labelled modal dialog that takes the focus and gives it back', () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const { rerender } = show({ form: 'session', open: false });
    rerender({ open: true });
    const dialog = screen.getByRole('dialog', { name: 'Audio Settings' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.activeElement).toBe(screen.getByRole('combobox', { name: 'Session title' }));
    rerender({ open: false });
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it('says plainly when the control server cannot be reached', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    show({ devices: devicesOf({ inputs: [], outputs: [], sources: [], applications: [], errors: ['Failed to fetch'] }) });
    expect((await screen.findByText('Failed to connect to the API server')).closest('[role="alert"]')).toBeTruthy();
    expect(screen.queryByText(/Failed to fetch/)).toBeNull();
    expect(screen.getByText('No output devices found')).toBeTruthy();
    expect(screen.getByText('No microphone devices found')).toBeTruthy();
  });
});

describe('session form', () => {
  it.each([
    ['a typed title', '  Sunday Service  ', '  Notes  ', 'Sunday Service', 'Notes', [{ title: 'Sunday Service', count: 2 }]],
    ['no title', '   ', '', 'Live Session', '', [{ title: 'Sunday Service', count: 1 }]],
  ])('%s', (_name, title, description, storedTitle, storedDescription, history) => {
    localStorage.setItem('vernalux_title_history', JSON.stringify([{ title: 'Sunday Service', count: 1 }]));
    show({ form: 'session' });
    const titleField = screen.getByRole('combobox', { name: 'Session title' }) as HTMLInputElement;
    // Suggestions come from the title history.
    const suggestions = document.getElementById(titleField.getAttribute('list')!)!;
    expect(Array.from(suggestions.querySelectorAll('option')).map((o) => o.value)).toEqual(['Sunday Service']);
    fireEvent.change(titleField, { target: { value: title } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Description' }), { target: { value: description } });
    fireEvent.click(screen.getByRole('button', { name: 'Apply Changes' }));
    expect(sessionStorage.getItem('sessionTitle')).toBe(storedTitle);
    expect(sessionStorage.getItem('sessionDescription')).toBe(storedDescription);
    expect(JSON.parse(localStorage.getItem('vernalux_title_history')!)).toEqual(history);
  });

  it('holds at most 500 description characters; the settings form has neither field', () => {
    const { rerender } = show({ form: 'session' });
    const field = screen.getByRole('textbox', { name: 'Description' }) as HTMLTextAreaElement;
    fireEvent.change(field, { target: { value: 'x'.repeat(600) } });
    expect(field.value.length).toBe(500);
    rerender({ form: 'settings' });
    expect(screen.queryByRole('combobox', { name: 'Session title' })).toBeNull();
    expect(screen.queryByRole('textbox', { name: 'Description' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Save changes' })).toBeTruthy();
  });
});

describe('audio source', () => {
  it('the first source is chosen; application mode stores the application, microphone mode drops it', () => {
    sessionStorage.setItem('appPid', '1');
    sessionStorage.setItem('appName', 'old');
    show();
    expect((screen.getByRole('radio', { name: 'Microphone' }) as HTMLInputElement).checked).toBe(true);
    expect(screen.queryByRole('combobox', { name: 'Application' })).toBeNull();
    fireEvent.click(screen.getByRole('radio', { name: 'Application Audio' }));
    expect((screen.getByRole('combobox', { name: 'Application' }) as HTMLSelectElement).value).toBe('4242');
    fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    expect(['audioSourceMode', 'appPid', 'appName'].map((k) => sessionStorage.getItem(k))).toEqual(['application', '4242', 'Player']);

    cleanup();
    show();
    // The mode applied before is shown again.
    expect((screen.getByRole('radio', { name: 'Application Audio' }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole('radio', { name: 'Microphone' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    expect(['audioSourceMode', 'appPid', 'appName'].map((k) => sessionStorage.getItem(k))).toEqual(['microphone', null, null]);
  });

  it('an application mode without any application playing cannot be applied', () => {
    const { onClose } = show({ devices: devicesOf({ applications: [] }) });
    fireEvent.click(screen.getByRole('radio', { name: 'Microphone + Application' }));
    expect(screen.getByText(/No application is playing sound right now/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    expect(screen.getByRole('alert').textContent).toBe('Select an application first');
    expect(onClose).not.toHaveBeenCalled();
    expect(sessionStorage.getItem('audioSourceMode')).toBeNull();
  });
});

describe('input channels', () => {
  it("offer the mic layout's mono channels, ticked from the stored list, and store the choice", async () => {
    show();
    const channels = await screen.findByRole('group', { name: 'Input channels' });
    const [ch1, ch2] = (await within(channels).findAllByRole('checkbox')) as HTMLInputElement[];
    // The default [1, 3, 5] ticks the second channel (index 1) only.
    expect([ch1.checked, ch2.checked]).toEqual([false, true]);
    expect(dashboardApi.getInputDeviceLayout).toHaveBeenCalledWith(1);
    fireEvent.click(ch1);
    fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    expect(sessionStorage.getItem('inputChannels')).toBe('[0,1]');
    expect(storedSettings().inputChannels).toEqual([0, 1]);
  });

  it('are not asked for in application mode', () => {
    sessionStorage.setItem('audioSourceMode', 'application');
    show();
    expect(screen.queryByRole('group', { name: 'Input channels' })).toBeNull();
    expect(dashboardApi.getInputDeviceLayout).not.toHaveBeenCalled();
  });
});

describe('tour targets', () => {
  it('the title, speaker, microphone and apply button carry their ids', () => {
    show({ form: 'session' });
    for (const id of ['tour-audio-title', 'tour-audio-speaker', 'tour-audio-mic', 'tour-audio-apply']) {
      expect(screen.getByRole('dialog').querySelector(`#${id}`)).toBeTruthy();
    }
  });
});
