import { afterEach, describe, expect, it } from 'vitest';
import {
  applyIngest,
  chooseInput,
  ingestList,
  matchPlatformLanguages,
  platformLanguageCodes,
  scheduledDescription,
  scheduledGender,
  splitStreamUrl,
  srtTargets,
  srtToStart,
  swapLanguages,
  type LanguageChoice,
} from './rules';

afterEach(() => localStorage.clear());

describe('language choice', () => {
  it.each<[string, LanguageChoice, string, LanguageChoice]>([
    ['an output chosen as input leaves the outputs', { input: 'en-US', outputs: ['fr-FR', 'de-DE'] }, 'fr-FR', { input: 'fr-FR', outputs: ['de-DE'] }],
    ['another input keeps the outputs', { input: null, outputs: ['fr-FR'] }, 'es-ES', { input: 'es-ES', outputs: ['fr-FR'] }],
    ['the only output chosen as input leaves none', { input: 'en-US', outputs: ['fr-FR'] }, 'fr-FR', { input: 'fr-FR', outputs: [] }],
  ])('%s', (_n, before, code, after) => {
    expect(chooseInput(before, code)).toEqual(after);
  });

  it.each<[string, LanguageChoice, LanguageChoice]>([
    ['one output and an input trade places', { input: 'en-US', outputs: ['fr-FR'] }, { input: 'fr-FR', outputs: ['en-US'] }],
    ['one output without input becomes the input, no output left', { input: null, outputs: ['fr-FR'] }, { input: 'fr-FR', outputs: [] }],
    ['two outputs: nothing changes', { input: 'en-US', outputs: ['fr-FR', 'de-DE'] }, { input: 'en-US', outputs: ['fr-FR', 'de-DE'] }],
    ['no output: nothing changes', { input: 'en-US', outputs: [] }, { input: 'en-US', outputs: [] }],
  ])('swap: %s', (_n, before, after) => {
    expect(swapLanguages(before)).toEqual(after);
  });
});

describe('platform languages', () => {
  const listed = [
    { code: 'en-US', name: 'English' },
    { code: 'fr-FR', name: 'French' },
    { code: 'fr-CA', name: 'French (Canada)' },
    { code: 'cmn-CN', name: 'Mandarin' },
  ];

  it('maps each region-less code to the first listed language, case-insensitively, dropping unknown ones', () => {
    expect(matchPlatformLanguages(['FR', 'xx', 'cmn', 'fr'], listed)).toEqual(['fr-FR', 'cmn-CN']);
  });

  it('sends base codes without repeats', () => {
    expect(platformLanguageCodes(['fr-FR', 'fr-CA', 'DE-de', 'cmn-CN'])).toEqual(['fr', 'de', 'cmn']);
  });

  it.each<[string, string | null, string | null]>([
    ['{"s1":"Female"}', 'female', null],
    ['{"s1":"Male"}', 'male', null],
    ['{"s1":"Auto"}', 'auto', null],
    ['{"s1":"loud"}', null, null],
    ['not json', null, null],
    ['{"other":"Male"}', null, null],
  ])('scheduled gender map %s gives %s', (raw, gender) => {
    localStorage.setItem('vernalux_scheduled_gender', raw);
    expect(scheduledGender('s1')).toBe(gender);
  });

  it('reads the scheduled description of the session only', () => {
    localStorage.setItem('vernalux_scheduled_description', '{"s1":"Week 3","s2":"other"}');
    expect(scheduledDescription('s1')).toBe('Week 3');
    expect(scheduledDescription('s9')).toBeNull();
  });
});

describe('ingest addresses', () => {
  it.each([
    ['srt://in.example:9000?streamid=abc&passphrase=x', 'srt://in.example:9000', 'streamid=abc&passphrase=x'],
    ['srt://in.example:9000', 'srt://in.example:9000', ''],
    ['srt://h:1?a?b', 'srt://h:1', 'a?b'],
  ])('%s splits into server and key at the first "?"', (url, server, key) => {
    expect(splitStreamUrl(url)).toEqual({ server, key });
  });

  it('fills only empty addresses of matching outputs and keeps typed passphrases', () => {
    const ingest = ingestList({
      ingest_urls: [
        { type: 'video', srt_url: 'srt://v:1?key=K' },
        { type: 'audio', language: 'FR', srt_url: 'srt://a:1?fr' },
        { type: 'audio', language: 'de', srt_url: 'srt://a:1?de' },
        { type: 'audio', language: 'es', srt_url: 'srt://a:1?es' },
        { type: 'audio', srt_url: 'srt://a:1?nolang' },
        { bogus: true },
      ],
    });
    const { details, srt } = applyIngest(ingest, ['fr-FR', 'de-DE'], {
      'fr-FR': { url: '', passphrase: 'typed' },
      'de-DE': { url: 'srt://mine', passphrase: '' },
    });
    expect(details).toEqual({ server: 'srt://v:1', key: 'key=K' });
    expect(srt).toEqual({
      'fr-FR': { url: 'srt://a:1?fr', passphrase: 'typed' },
      'de-DE': { url: 'srt://mine', passphrase: '' },
    });
  });

  it('reads a malformed reply as no entries and no details', () => {
    expect(ingestList({ ingest_urls: 'nope' })).toEqual([]);
    expect(applyIngest([], ['fr-FR'], {}).details).toBeNull();
  });
});

describe('SRT outputs', () => {
  const srt = {
    'fr-FR': { url: ' srt://a ', passphrase: 'p' },
    'de-DE': { url: '', passphrase: 'ignored' },
    'es-ES': { url: 'srt://c', passphrase: '' },
  };

  it('targets only outputs with an address, in output order', () => {
    expect(srtTargets(['es-ES', 'de-DE', 'fr-FR', 'it-IT'], srt)).toEqual([
      { language: 'es-ES', url: 'srt://c', passphrase: '' },
      { language: 'fr-FR', url: 'srt://a', passphrase: 'p' },
    ]);
  });

  it.each<[string, string[], string[]]>([
    ['nothing active: all start', [], ['es-ES', 'fr-FR']],
    ['active codes compare case-insensitively', ['FR-fr'], ['es-ES']],
    ['all active: none start', ['es-es', 'fr-fr'], []],
  ])('%s', (_n, active, want) => {
    const targets = srtTargets(['es-ES', 'fr-FR'], srt);
    expect(srtToStart(targets, active).map((t) => t.language)).toEqual(want);
  });
});
