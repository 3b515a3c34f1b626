// The body of the session start call, as the live page and the language-and-output page build it.
import type { EngineChoice } from '../engines/engines';
import type { LiveMode } from '../lib/storage';
import { SESSION_KEYS, readSession, readSessionInt, readSessionIntList } from './stores';

export type Gender = 'auto' | 'male' | 'female';

export interface SrtDestination {
  url: string;
  passphrase: string;
}

// The audio source part, from the session keys "audioSourceMode", "deviceIndex", "appPid",
// "appName" and "inputChannels".
export interface AudioSourceChoice {
  mode: string | null; // null reads as "microphone"
  deviceIndex: number | null;
  appPid: number | null;
  appName: string | null;
  inputChannels: number[] | null;
}

export interface StartRequestInputs {
  mode: LiveMode;
  audio: AudioSourceChoice;
  inputLanguage: string | null; // null → "en-US"
  outputLanguages: string[];
  outputDeviceIndex: number | null;
  platformSwitch: boolean; // the live-platform switch
  srt: Record<string, SrtDestination>; // SRT destinations by output language code
  gender: Gender;
  engines: EngineChoice; // "" leaves a stage to the program's default
}

export interface StartRequest {
  audio_source: {
    mode: string;
    device_index: number | null;
    app_pid: number | null;
    app_name: string | null;
    app_volume: number;
    mic_volume: number;
    input_channels: number[] | null;
  };
  languages: {
    input_language: string;
    output_channels: { language: string; device_index: number | null; channel_indices: number[] | null }[];
  };
  pipeline_mode: string;
  stt_engine: string;
  translation_engine: string;
  tts_engine: string;
  srt_channels?: { language: string; srt_url: string; passphrase: string }[];
  voice_gender?: 'MALE' | 'FEMALE';
}

// Reads the audio source choice from the session keys.
export function audioSourceFromSession(): AudioSourceChoice {
  const mode = readSession(SESSION_KEYS.audioSourceMode);
  const appName = readSession(SESSION_KEYS.appName);
  return {
    mode: mode === '' ? null : mode,
    deviceIndex: readSessionInt(SESSION_KEYS.deviceIndex),
    appPid: readSessionInt(SESSION_KEYS.appPid),
    appName: appName === '' ? null : appName,
    inputChannels: readSessionIntList(SESSION_KEYS.inputChannels),
  };
}

// The first capture device stands in for a missing "deviceIndex" when the source needs a
// microphone ("microphone", also when the mode is unset, or "mixed"); otherwise the choice is kept.
export function withDefaultCaptureDevice(audio: AudioSourceChoice, firstCaptureIndex: number | null): AudioSourceChoice {
  const mode = audio.mode ?? 'microphone';
  const needsMic = mode === 'microphone' || mode === 'mixed';
  if (!needsMic || audio.deviceIndex !== null || firstCaptureIndex === null) return audio;
  return { ...audio, deviceIndex: firstCaptureIndex };
}

// The engine names of a start request.
export function engineFields(e: EngineChoice): Pick<StartRequest, 'stt_engine' | 'translation_engine' | 'tts_engine'> {
  return { stt_engine: e.stt, translation_engine: e.translation, tts_engine: e.tts };
}

// The "audio_source" part of a start request.
export function audioSourceBody(audio: AudioSourceChoice): StartRequest['audio_source'] {
  return {
    mode: audio.mode ?? 'microphone',
    device_index: audio.deviceIndex,
    app_pid: audio.appPid,
    app_name: audio.appName,
    app_volume: 1,
    mic_volume: 1,
    input_channels: audio.inputChannels,
  };
}

export function buildStartRequest(inputs: StartRequestInputs): StartRequest {
  const request: StartRequest = {
    audio_source: audioSourceBody(inputs.audio),
    languages: {
      input_language: inputs.inputLanguage ?? 'en-US',
      output_channels: inputs.outputLanguages.map((language) => ({
        language,
        device_index: inputs.outputDeviceIndex,
        channel_indices: null,
      })),
    },
    pipeline_mode: 'rti',
    ...engineFields(inputs.engines),
  };
  if (inputs.mode === 'stream' && inputs.platformSwitch) {
    const channels = inputs.outputLanguages.flatMap((language) => {
      const dest = Object.hasOwn(inputs.srt, language) ? inputs.srt[language] : undefined;
      const url = dest?.url.trim() ?? '';
      return url === '' ? [] : [{ language, srt_url: url, passphrase: dest?.passphrase ?? '' }];
    });
    if (channels.length > 0) request.srt_channels = channels;
  }
  if (inputs.gender === 'male') request.voice_gender = 'MALE';
  else if (inputs.gender === 'female') request.voice_gender = 'FEMALE';
  return request;
}
