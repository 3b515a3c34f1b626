import { describe, expect, it } from 'vitest';
import en from '../i18n/locales/en';
import { HOME_STEPS, LIVE_STEPS, firstPresentIndex, partForPath, resolveStep, stepsFor, type TourStep } from './steps';

const keys = (steps: TourStep[]) => steps.map((s) => s.key);

describe('steps for a part and a mode', () => {
  it.each([
    ['home', 'stream', ['welcome', 'start-button', 'navigation', 'sessions-list', 'start-button-go']],
    ['home', 'conversation', ['welcome', 'start-button', 'navigation', 'sessions-list', 'start-button-go']],
    [
      'live',
      'stream',
      ['audio-title', 'audio-speaker', 'audio-mic', 'audio-apply', 'ready', 'translations', 'mode', 'media-mode', 'languages',
        'voice', 'create-session', 'platform-live-on', 'stream-details', 'audio-devices', 'obs', 'start-stream', 'live', 'saved'],
    ],
    [
      'live',
      'conversation',
      ['audio-title', 'audio-speaker', 'audio-mic', 'audio-apply', 'ready', 'translations', 'mode', 'languages',
        'voice-conversation', 'create-session', 'audio-devices', 'start-translating', 'conversation-finish'],
    ],
  ] as const)('%s part in %s mode', (part, mode, want) => {
    expect(keys(stepsFor(part, mode))).toEqual(want);
  });

  it('every step has its texts in the English catalogue', () => {
    const tour = en.tour as Record<string, Record<string, string>>;
    for (const s of [...HOME_STEPS, ...LIVE_STEPS]) {
      expect(tour[s.key]?.title, s.key).toBeTruthy();
      const body = s.items ? s.items.flatMap((n) => [`item${n}Label`, `item${n}Text`]) : ['content'];
      for (const k of body) expect(tour[s.key]?.[k], `${s.key}.${k}`).toBeTruthy();
    }
  });
});

describe('choosing the step to show', () => {
  // a: optional, b: required, c: optional, d: required, e: centred
  const steps: TourStep[] = [
    { key: 'a', target: 'a', optional: true },
    { key: 'b', target: 'b' },
    { key: 'c', target: 'c', optional: true },
    { key: 'd', target: 'd' },
    { key: 'e', target: 'center' },
  ];
  const onPage = (...ids: string[]) => (t: string) => t === 'center' || ids.includes(t);

  it.each([
    ['present optional step is shown', 0, 1, ['a', 'b'], { kind: 'show', index: 0 }],
    ['missing optional step is skipped', 0, 1, ['b'], { kind: 'show', index: 1 }],
    ['missing required step is waited for', 0, 1, [], { kind: 'wait', index: 1 }],
    ['skips a missing optional step to a present required one', 2, 1, ['d'], { kind: 'show', index: 3 }],
    ['skips a missing optional step, then waits for a required one', 2, 1, [], { kind: 'wait', index: 3 }],
    ['a centred step needs no element', 4, 1, [], { kind: 'show', index: 4 }],
    ['past the last step the tour ends', 5, 1, ['a', 'b', 'c', 'd'], { kind: 'end' }],
    ['back skips a missing optional step', 2, -1, ['b'], { kind: 'show', index: 1 }],
    ['back past the first present step stays put', 0, -1, ['b'], { kind: 'show', index: 1 }],
    ['back to a missing required step waits', 1, -1, [], { kind: 'wait', index: 1 }],
  ] as const)('%s', (_name, from, dir, present, want) => {
    expect(resolveStep(steps, from, dir, onPage(...present))).toEqual(want);
  });

  it.each([
    [['b', 'd'], 1],
    [['d'], 3],
    [[], 4], // the centred step
  ])('replay starts at the first present step (present %j)', (present, want) => {
    expect(firstPresentIndex(steps, onPage(...present))).toBe(want);
  });
});

describe('the part a page starts', () => {
  it.each([
    ['/dashboard', 'home'],
    ['/dashboard/', 'home'],
    ['/dashboard/audioSourceSelection', 'live'],
    ['/dashboard/liveSession', 'live'],
    ['/dashboard/schedule', null],
    ['/dashboard/languageOutputSettings', null],
    ['/', null],
  ])('%s → %s', (path, want) => {
    expect(partForPath(path)).toBe(want);
  });
});
