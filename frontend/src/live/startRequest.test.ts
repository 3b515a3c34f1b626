import { afterEach, describe, expect, it } from 'vitest';
import {
  audioSourceFromSession,
  buildStartRequest,
  withDefaultCaptureDevice,
  type AudioSourceChoice,
  type StartRequestInputs,
} from './startRequest';

const MIC: AudioSourceChoice = { mode: 'microphone', deviceIndex: 2, appPid: null, appName: null, inputChannels: null };

function inputs(over: Partial<StartRequestInputs> = {}): StartRequestInputs {
  return {
    mode: 'conversation',
    audio: MIC,
    inputLanguage: 'en-US',
    outputLanguages: ['fr-FR'],
    outputDeviceIndex: 4,
    platformSwitch: false,
    srt: {},
    gender: 'auto',
    engines: { stt: 'google', translation: 'google', tts: 'google' },
    ...over,
  };
}

describe('buildStartRequest', () => {
  it('builds the whole body of an ordinary start', () => {
    expect(buildStartRequest(inputs({ audio: { ...MIC, inputChannels: [1, 3] } }))).toStrictEqual({
      audio_source: {
        mode: 'microphone',
        device_index: 2,
        app_pid: null,
        app_name: null,
        app_volume: 1,
        mic_volume: 1,
        input_channels: [1, 3],
      },
      languages: {
        input_language: 'en-US',
        output_channels: [{ language: 'fr-FR', device_index: 4, channel_indices: null }],
      },
      pipeline_mode: 'rti',
      stt_engine: 'google',
      translation_engine: 'google',
      tts_engine: 'google',
    });
  });

  const srt = {
    'fr-FR': { url: 'srt://ingest.example:9000?streamid=fr', passphrase: 'secret' },
    'de-DE': { url: 'srt://ingest.example:9000?streamid=de', passphrase: '' },
    'es-ES': { url: '   ', passphrase: 'unused' },
  };
  const srtFr = { language: 'fr-FR', srt_url: 'srt://ingest.example:9000?streamid=fr', passphrase: 'secret' };
  const srtDe = { language: 'de-DE', srt_url: 'srt://ingest.example:9000?streamid=de', passphrase: '' };

  it.each<[string, Partial<StartRequestInputs>, (body: Record<string, unknown>) => unknown, unknown]>([
    ['no input language sends en-US', { inputLanguage: null }, (b: any) => b.languages.input_language, 'en-US'],
    [
      'two outputs give two channels in order with the same device and no channel list',
      { outputLanguages: ['de-DE', 'fr-FR'] },
      (b: any) => b.languages.output_channels,
      [
        { language: 'de-DE', device_index: 4, channel_indices: null },
        { language: 'fr-FR', device_index: 4, channel_indices: null },
      ],
    ],
    ['no render device sends null', { outputDeviceIndex: null }, (b: any) => b.languages.output_channels[0].device_index, null],
    ['device index 0 is kept', { audio: { ...MIC, deviceIndex: 0 } }, (b: any) => b.audio_source.device_index, 0],
    ['an unset mode is the microphone', { audio: { ...MIC, mode: null } }, (b: any) => b.audio_source.mode, 'microphone'],
    [
      'an application source carries its pid and name',
      { audio: { mode: 'application', deviceIndex: null, appPid: 4242, appName: 'obs', inputChannels: null } },
      (b: any) => [b.audio_source.mode, b.audio_source.device_index, b.audio_source.app_pid, b.audio_source.app_name],
      ['application', null, 4242, 'obs'],
    ],
    [
      'the chosen engines, one per stage',
      { engines: { stt: 'pocketsphinx', translation: 'apertium', tts: 'espeak-ng' } },
      (b) => [b.stt_engine, b.translation_engine, b.tts_engine],
      ['pocketsphinx', 'apertium', 'espeak-ng'],
    ],
    [
      'no known engine sends "" for the program default',
      { engines: { stt: '', translation: '', tts: '' } },
      (b) => [b.stt_engine, b.translation_engine, b.tts_engine],
      ['', '', ''],
    ],
    ['gender Auto leaves the key out', { gender: 'auto' }, (b) => 'voice_gender' in b, false],
    ['gender Male', { gender: 'male' }, (b) => b.voice_gender, 'MALE'],
    ['gender Female', { gender: 'female' }, (b) => b.voice_gender, 'FEMALE'],
    [
      'stream mode with the switch on: one SRT channel per output with an address, in output order',
      { mode: 'stream', platformSwitch: true, outputLanguages: ['de-DE', 'es-ES', 'it-IT', 'fr-FR'], srt },
      (b) => b.srt_channels,
      [srtDe, srtFr],
    ],
    [
      'an SRT address for a language that is not an output is left out',
      { mode: 'stream', platformSwitch: true, outputLanguages: ['fr-FR'], srt },
      (b) => b.srt_channels,
      [srtFr],
    ],
    [
      'stream mode with the switch off sends no SRT channels',
      { mode: 'stream', platformSwitch: false, outputLanguages: ['fr-FR'], srt },
      (b) => 'srt_channels' in b,
      false,
    ],
    [
      'conversation mode sends no SRT channels even with the switch on',
      { mode: 'conversation', platformSwitch: true, outputLanguages: ['fr-FR'], srt },
      (b) => 'srt_channels' in b,
      false,
    ],
    [
      'no output with an address leaves the key out',
      { mode: 'stream', platformSwitch: true, outputLanguages: ['es-ES', 'it-IT'], srt },
      (b) => 'srt_channels' in b,
      false,
    ],
    [
      'an output named like an object property is not mistaken for an address',
      { mode: 'stream', platformSwitch: true, outputLanguages: ['constructor'], srt: {} },
      (b) => 'srt_channels' in b,
      false,
    ],
  ])('%s', (_name, over, pick, want) => {
    expect(pick(buildStartRequest(inputs(over)) as unknown as Record<string, unknown>)).toStrictEqual(want);
  });
});

describe('withDefaultCaptureDevice', () => {
  const none = { deviceIndex: null };
  it.each<[string, Partial<AudioSourceChoice>, number | null, number | null]>([
    ['microphone without a device takes the first capture device', { mode: 'microphone', ...none }, 7, 7],
    ['an unset mode counts as microphone', { mode: null, ...none }, 7, 7],
    ['mixed without a device takes the first capture device', { mode: 'mixed', appPid: 10, ...none }, 7, 7],
    ['application needs no capture device', { mode: 'application', appPid: 10, ...none }, 7, null],
    ['a chosen device stays', { mode: 'mixed', deviceIndex: 3 }, 7, 3],
    ['a chosen device 0 stays', { mode: 'microphone', deviceIndex: 0 }, 7, 0],
    ['no listed device leaves it empty', { mode: 'microphone', ...none }, null, null],
  ])('%s', (_name, over, first, want) => {
    expect(withDefaultCaptureDevice({ ...MIC, ...over }, first).deviceIndex).toBe(want);
  });
});

describe('audioSourceFromSession', () => {
  afterEach(() => sessionStorage.clear());

  it('reads the session keys, empty texts as absent', () => {
    sessionStorage.setItem('audioSourceMode', 'mixed');
    sessionStorage.setItem('deviceIndex', '3');
    sessionStorage.setItem('appPid', '991');
    sessionStorage.setItem('appName', '');
    sessionStorage.setItem('inputChannels', '[1,3,5]');
    expect(audioSourceFromSession()).toStrictEqual({
      mode: 'mixed',
      deviceIndex: 3,
      appPid: 991,
      appName: null,
      inputChannels: [1, 3, 5],
    });
  });

  it('reads nothing as the microphone with no device', () => {
    sessionStorage.setItem('deviceIndex', '');
    const choice = audioSourceFromSession();
    expect(choice).toStrictEqual({ mode: null, deviceIndex: null, appPid: null, appName: null, inputChannels: null });
    expect(buildStartRequest(inputs({ audio: choice })).audio_source.mode).toBe('microphone');
  });
});
