// What the audio set-up, the live page and the language-and-output page keep in the browser:
// per-window session keys and the local settings that outlive the window.
import { readJSON, readString, removeKey, writeJSON, writeString } from '../lib/storage';
import { isObject } from '../lib/http';

export const SESSION_KEYS = {
  sessionTitle: 'sessionTitle',
  sessionDescription: 'sessionDescription',
  deviceIndex: 'deviceIndex',
  outputDeviceIndex: 'outputDeviceIndex',
  inputChannels: 'inputChannels',
  audioSourceMode: 'audioSourceMode',
  appPid: 'appPid',
  appName: 'appName',
  inputLanguage: 'inputLanguage',
  outputLanguage: 'outputLanguage',
  outputChannels: 'outputChannels',
  sessionId: 'sessionId',
  streamKeys: 'streamKeys',
  joinedScheduleTitle: 'joinedScheduleTitle',
} as const;

export const LOCAL_KEYS = {
  audioSettings: 'vernalux_audio_settings',
  languageSettings: 'vernalux_language_settings',
  titleHistory: 'vernalux_title_history',
  engines: 'vernalux_engines',
} as const;

export const DEFAULT_TITLE = 'Live Session';

export type SessionKey = (typeof SESSION_KEYS)[keyof typeof SESSION_KEYS];

export const readSession = (key: SessionKey): string | null => readString('session', key);
export const writeSession = (key: SessionKey, value: string): void => writeString('session', key, value);
export const removeSession = (key: SessionKey): void => removeKey('session', key);

// A session key holding a decimal device index or process id: a number, or null for "" / absent /
// anything that is not a whole number.
export function readSessionInt(key: SessionKey): number | null {
  const raw = readSession(key);
  if (raw === null || !/^-?\d+$/.test(raw.trim())) return null;
  return Number(raw.trim());
}

// A session key holding a JSON list of channel indices; null when absent or not such a list.
export function readSessionIntList(key: SessionKey): number[] | null {
  const raw = readSession(key);
  if (raw === null) return null;
  try {
    const v: unknown = JSON.parse(raw);
    return Array.isArray(v) && v.every((n) => Number.isInteger(n)) ? (v as number[]) : null;
  } catch {
    return null;
  }
}

export interface AudioSettings {
  outputDeviceIndex: number | null;
  deviceIndex: number | null;
  outputChannels: number[];
  inputChannels: number[];
  spatialAudio: boolean;
  noiseSuppression: boolean;
  volume: number; // speaker test volume, 0..100
}

export const DEFAULT_AUDIO_SETTINGS: AudioSettings = {
  outputDeviceIndex: null,
  deviceIndex: null,
  outputChannels: [1, 3, 5],
  inputChannels: [1, 3, 5],
  spatialAudio: false,
  noiseSuppression: true,
  volume: 70,
};

const intOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isInteger(v) ? v : null);
const intList = (v: unknown, dflt: number[]): number[] =>
  Array.isArray(v) && v.every((n) => Number.isInteger(n)) ? (v as number[]) : dflt;
const flag = (v: unknown, dflt: boolean): boolean => (typeof v === 'boolean' ? v : dflt);

// The stored audio settings, with defaults for missing or malformed fields; null when never saved.
export function readAudioSettings(): AudioSettings | null {
  const v = readJSON('local', LOCAL_KEYS.audioSettings);
  if (!isObject(v)) return null;
  const d = DEFAULT_AUDIO_SETTINGS;
  const volume = typeof v.volume === 'number' && Number.isFinite(v.volume) ? Math.min(100, Math.max(0, v.volume)) : d.volume;
  return {
    outputDeviceIndex: intOrNull(v.outputDeviceIndex),
    deviceIndex: intOrNull(v.deviceIndex),
    outputChannels: intList(v.outputChannels, d.outputChannels),
    inputChannels: intList(v.inputChannels, d.inputChannels),
    spatialAudio: flag(v.spatialAudio, d.spatialAudio),
    noiseSuppression: flag(v.noiseSuppression, d.noiseSuppression),
    volume,
  };
}

export function writeAudioSettings(s: AudioSettings): void {
  writeJSON('local', LOCAL_KEYS.audioSettings, s);
}

export interface LanguageSettings {
  inputLanguage: string | null;
  outputLanguages: string[];
}

export function readLanguageSettings(): LanguageSettings | null {
  const v = readJSON('local', LOCAL_KEYS.languageSettings);
  if (!isObject(v)) return null;
  return {
    inputLanguage: typeof v.inputLanguage === 'string' && v.inputLanguage !== '' ? v.inputLanguage : null,
    outputLanguages: Array.isArray(v.outputLanguages) ? v.outputLanguages.filter((c): c is string => typeof c === 'string' && c !== '') : [],
  };
}

export function writeLanguageSettings(s: LanguageSettings): void {
  writeJSON('local', LOCAL_KEYS.languageSettings, {
    inputLanguage: s.inputLanguage,
    outputLanguages: s.outputLanguages.filter((c) => c !== ''),
  });
}

// The remembered provider per stage ({"stt", "translation", "tts"}: provider names); a stage that
// is missing or not a name reads as no choice.
export interface RememberedEngines {
  stt?: string;
  translation?: string;
  tts?: string;
}

export function readRememberedEngines(): RememberedEngines {
  const v = readJSON('local', LOCAL_KEYS.engines);
  if (!isObject(v)) return {};
  const out: RememberedEngines = {};
  for (const stage of ['stt', 'translation', 'tts'] as const) {
    const name = v[stage];
    if (typeof name === 'string' && name !== '') out[stage] = name;
  }
  return out;
}

export function writeRememberedEngines(e: RememberedEngines): void {
  writeJSON('local', LOCAL_KEYS.engines, e);
}
