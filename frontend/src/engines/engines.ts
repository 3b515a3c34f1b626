// The speech recognition, translation and voice providers the program offers (GET /api/engines),
// which one of each the user runs with, and which languages that choice can serve.
import { isObject } from '../lib/http';
import { baseCode } from '../live/devices';

export const STAGES = ['stt', 'translation', 'tts'] as const;
export type Stage = (typeof STAGES)[number];

export interface EngineProvider {
  name: string;
  ready: boolean;
  local: boolean; // runs on this machine alone, at reduced quality
  reason: string | null; // why it is not ready
  languages: string[] | null; // ISO 639-1 codes it serves; null: any
  pairs: string[] | null; // translation: "en-es" pairs it serves; null: any
}

export type EngineLists = Record<Stage, EngineProvider[]>;

// The provider name per stage; "" leaves the choice to the program's default.
export type EngineChoice = Record<Stage, string>;

export const NO_CHOICE: EngineChoice = { stt: '', translation: '', tts: '' };

const codeList = (v: unknown): string[] | null =>
  Array.isArray(v) ? v.filter((c): c is string => typeof c === 'string' && c !== '').map((c) => c.toLowerCase()) : null;

function asProvider(v: unknown): EngineProvider | null {
  if (!isObject(v) || typeof v.name !== 'string' || v.name === '') return null;
  const ready = v.ready === true;
  return {
    name: v.name,
    ready,
    local: v.local === true,
    reason: !ready && typeof v.reason === 'string' && v.reason !== '' ? v.reason : null,
    languages: codeList(v.languages),
    pairs: codeList(v.pairs),
  };
}

// The reply read tolerantly: a stage that is missing or not a list is empty, entries without a
// name are dropped. Null when the reply is not an object at all.
export function parseEngines(reply: unknown): EngineLists | null {
  if (!isObject(reply)) return null;
  const stage = (key: Stage): EngineProvider[] => {
    const raw = reply[key];
    return Array.isArray(raw) ? raw.map(asProvider).filter((p): p is EngineProvider => p !== null) : [];
  };
  return { stt: stage('stt'), translation: stage('translation'), tts: stage('tts') };
}

// Per stage: the remembered provider while it is listed and ready, else the first ready one, else
// "" (the program's default). Without lists the remembered choice stands as it is.
export function resolveChoice(lists: EngineLists | null, remembered: Partial<EngineChoice>): EngineChoice {
  const out = { ...NO_CHOICE };
  for (const stage of STAGES) {
    const wanted = remembered[stage] ?? '';
    if (lists === null) {
      out[stage] = wanted;
      continue;
    }
    const listed = lists[stage].find((p) => p.name === wanted && p.ready);
    out[stage] = listed?.name ?? lists[stage].find((p) => p.ready)?.name ?? '';
  }
  return out;
}

export function providerOf(lists: EngineLists | null, stage: Stage, name: string): EngineProvider | null {
  return lists?.[stage].find((p) => p.name === name) ?? null;
}

// How a provider is named on screen; an unknown name is shown as it is.
const DISPLAY_NAMES: Record<string, string> = {
  google: 'Google',
  spitch: 'Spitch',
  openai: 'OpenAI',
  azure: 'Azure',
  elevenlabs: 'ElevenLabs',
  yarngpt: 'YarnGPT',
  pocketsphinx: 'PocketSphinx',
  apertium: 'Apertium',
  'espeak-ng': 'eSpeak NG',
};

export const displayName = (name: string): string => DISPLAY_NAMES[name] ?? name;

// The cloud services whose keys the Cloud services dialog sets, in its order, under their brand
// names (not translated).
export const CLOUD_SERVICES = {
  spitch: 'Spitch',
  openai: 'OpenAI',
  elevenlabs: 'ElevenLabs',
  azure: 'Azure Speech',
  google: 'Google Cloud',
} as const;
export type CloudService = keyof typeof CLOUD_SERVICES;

// Why a language cannot be used with the chosen providers: the first stage that refuses it, and
// whether that provider is a local one (the usual case: "not available offline").
export interface Unserved {
  stage: Stage;
  provider: EngineProvider;
}

const serves = (p: EngineProvider | null, code: string): boolean =>
  p === null || p.languages === null || p.languages.includes(baseCode(code));

// The input language: the recognition provider's languages.
export function inputUnserved(lists: EngineLists | null, choice: EngineChoice, code: string): Unserved | null {
  const stt = providerOf(lists, 'stt', choice.stt);
  return stt && !serves(stt, code) ? { stage: 'stt', provider: stt } : null;
}

// An output language: the translation provider's pairs from the input language (or its
// languages when no input is chosen or it lists no pairs), then the voice provider's languages.
export function outputUnserved(lists: EngineLists | null, choice: EngineChoice, input: string | null, code: string): Unserved | null {
  const tr = providerOf(lists, 'translation', choice.translation);
  if (tr) {
    const target = baseCode(code);
    const ok =
      tr.pairs !== null && input !== null ? tr.pairs.includes(`${baseCode(input)}-${target}`) : serves(tr, code);
    if (!ok) return { stage: 'translation', provider: tr };
  }
  const tts = providerOf(lists, 'tts', choice.tts);
  return tts && !serves(tts, code) ? { stage: 'tts', provider: tts } : null;
}

// Short notes for the language pickers, by language code: why the chosen providers cannot serve
// the language as input, or as output from `input`. A language without a note is served.
export interface LanguageNotes {
  input: Record<string, string>;
  output: Record<string, string>;
}

export function languageNotes(
  codes: readonly string[],
  lists: EngineLists | null,
  choice: EngineChoice,
  input: string | null,
  note: (u: Unserved) => string,
): LanguageNotes {
  const out: LanguageNotes = { input: {}, output: {} };
  for (const code of codes) {
    const i = inputUnserved(lists, choice, code);
    if (i) out.input[code] = note(i);
    const o = outputUnserved(lists, choice, input, code);
    if (o) out.output[code] = note(o);
  }
  return out;
}
