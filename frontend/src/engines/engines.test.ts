import { describe, expect, it } from 'vitest';
import {
  inputUnserved,
  languageNotes,
  outputUnserved,
  parseEngines,
  resolveChoice,
  type EngineChoice,
  type EngineLists,
  type EngineProvider,
} from './engines';

const p = (name: string, over: Partial<EngineProvider> = {}): EngineProvider => ({
  name,
  ready: true,
  local: false,
  reason: null,
  languages: null,
  pairs: null,
  ...over,
});

// What a machine without any cloud key answers.
const OFFLINE: EngineLists = {
  stt: [p('google', { ready: false, reason: 'no Google credentials' }), p('spitch', { ready: false }), p('pocketsphinx', { local: true, languages: ['en'] })],
  translation: [
    p('google', { ready: false }),
    p('openai', { ready: false }),
    p('apertium', { local: true, languages: ['ca', 'en', 'es', 'gl'], pairs: ['ca-en', 'en-ca', 'en-es', 'en-gl', 'es-en', 'gl-en'] }),
  ],
  tts: [p('google', { ready: false }), p('spitch', { languages: ['en', 'yo', 'ha'] }), p('espeak-ng', { local: true, languages: ['en', 'es', 'fr', 'zh'] })],
};

describe('parseEngines', () => {
  it('reads the reply tolerantly', () => {
    const lists = parseEngines({
      stt: [
        { name: 'google', ready: false, local: false, reason: 'no Google credentials' },
        { name: 'pocketsphinx', ready: true, local: true, languages: ['EN', 7], reason: 'ignored when ready' },
        { ready: true },
        'junk',
      ],
      translation: { not: 'a list' },
    });
    expect(lists).toStrictEqual({
      stt: [
        p('google', { ready: false, reason: 'no Google credentials' }),
        p('pocketsphinx', { local: true, languages: ['en'] }),
      ],
      translation: [],
      tts: [],
    });
  });

  it.each([null, [], 'x', 3])('%j is no reply', (reply) => expect(parseEngines(reply)).toBeNull());

  it('a provider with "ready" anything but true is not ready', () => {
    expect(parseEngines({ stt: [{ name: 'google', ready: 'yes' }] })?.stt[0].ready).toBe(false);
  });
});

describe('resolveChoice: preselection and fallback', () => {
  const cloud: EngineLists = {
    stt: [p('google'), p('spitch'), p('pocketsphinx', { local: true })],
    translation: [p('google'), p('apertium', { local: true })],
    tts: [p('google', { ready: false }), p('azure'), p('espeak-ng', { local: true })],
  };
  it.each<[string, EngineLists | null, Partial<EngineChoice>, EngineChoice]>([
    ['nothing remembered: the first ready provider of each list', OFFLINE, {}, { stt: 'pocketsphinx', translation: 'apertium', tts: 'spitch' }],
    ['the cloud first when it is ready', cloud, {}, { stt: 'google', translation: 'google', tts: 'azure' }],
    [
      'a remembered ready provider is kept',
      cloud,
      { stt: 'pocketsphinx', translation: 'apertium', tts: 'espeak-ng' },
      { stt: 'pocketsphinx', translation: 'apertium', tts: 'espeak-ng' },
    ],
    ['a remembered provider no longer listed falls back to the first ready', cloud, { stt: 'whisper' }, { stt: 'google', translation: 'google', tts: 'azure' }],
    ['a remembered provider that is no longer ready falls back too', cloud, { tts: 'google' }, { stt: 'google', translation: 'google', tts: 'azure' }],
    [
      'no provider ready: "" for the program default',
      { stt: [p('google', { ready: false })], translation: [], tts: [] },
      { stt: 'google' },
      { stt: '', translation: '', tts: '' },
    ],
    ['lists unknown: the remembered choice as it is', null, { stt: 'pocketsphinx' }, { stt: 'pocketsphinx', translation: '', tts: '' }],
  ])('%s', (_name, lists, remembered, want) => {
    expect(resolveChoice(lists, remembered)).toStrictEqual(want);
  });
});

describe('languages the chosen engines cannot serve', () => {
  const offline: EngineChoice = { stt: 'pocketsphinx', translation: 'apertium', tts: 'espeak-ng' };
  const unmarked = (u: ReturnType<typeof outputUnserved>) => (u ? `${u.stage}:${u.provider.name}` : null);

  it.each<[string, string, string | null]>([
    ['en-US', 'input: any English', null],
    ['en-GB', 'input: region ignored', null],
    ['fr-FR', 'input: not English', 'stt:pocketsphinx'],
  ])('%s (%s)', (code, _name, want) => {
    expect(unmarked(inputUnserved(OFFLINE, offline, code))).toBe(want);
  });

  it.each<[string, string | null, string, EngineChoice, string | null]>([
    ['a pair Apertium has', 'en-US', 'es-ES', offline, null],
    ['pairs compare without region and case', 'EN-gb', 'es-MX', offline, null],
    ['a pair Apertium lacks', 'en-US', 'yo-NG', offline, 'translation:apertium'],
    ['a language Apertium knows, but not from this input', 'es-ES', 'gl-ES', offline, 'translation:apertium'],
    ['no input yet: the provider\'s languages', null, 'gl-ES', offline, 'tts:espeak-ng'],
    ['no input yet and a language it lacks', null, 'de-DE', offline, 'translation:apertium'],
    ['translated, but the voice lacks it', 'es-ES', 'en-US', { ...offline, tts: 'spitch' }, null],
    ['a voice with a finite list that lacks it', 'en-US', 'es-ES', { ...offline, tts: 'spitch' }, 'tts:spitch'],
    ['a provider that serves any language marks nothing', 'en-US', 'de-DE', { stt: 'google', translation: 'google', tts: 'google' }, null],
  ])('%s', (_name, input, code, choice, want) => {
    expect(unmarked(outputUnserved(OFFLINE, choice, input, code))).toBe(want);
  });

  it('nothing is marked while the lists are unknown', () => {
    expect(languageNotes(['fr-FR', 'yo-NG'], null, offline, 'en-US', () => 'x')).toStrictEqual({ input: {}, output: {} });
  });

  it('notes come per language and use', () => {
    const notes = languageNotes(['en-US', 'es-ES', 'yo-NG'], OFFLINE, offline, 'en-US', (u) => `${u.provider.name}`);
    expect(notes).toStrictEqual({
      input: { 'es-ES': 'pocketsphinx', 'yo-NG': 'pocketsphinx' },
      output: { 'en-US': 'apertium', 'yo-NG': 'apertium' },
    });
  });
});
