import { describe, expect, it } from 'vitest';
import type { Segment } from './segments';
import { srtTime, transcriptFileName, transcriptSrt, transcriptText } from './transcriptExport';

const START = Date.UTC(2026, 2, 4, 9, 0, 0);

function seg(n: number, offsetMs: number, originalText: string, translatedText = ''): Segment {
  return {
    id: `segment-${n}`,
    timestamp: '',
    originalText,
    translatedText,
    isTranslating: translatedText === '',
    latencyMs: translatedText === '' ? null : 500,
    arrivedAt: START + offsetMs,
  };
}

// newest first, as the list holds them
const SESSION = [
  seg(4, 3_725_000, 'Thank you.', 'Merci.'),
  seg(3, 3_722_500, 'Still talking', ''),
  seg(2, 61_250, 'How are\nyou?', 'Comment\n\nallez-vous ?'),
  seg(1, 1_000, 'Hello everyone', 'Bonjour à tous'),
];

describe('srtTime', () => {
  it.each([
    [0, '00:00:00,000'],
    [1, '00:00:00,001'],
    [61_250, '00:01:01,250'],
    [3_725_999, '01:02:05,999'],
    [100 * 3_600_000, '100:00:00,000'],
    [-40, '00:00:00,000'],
    [999.6, '00:00:01,000'],
  ])('%s ms', (ms, want) => expect(srtTime(ms)).toBe(want));
});

describe('transcriptSrt', () => {
  it('numbers the cues oldest first, each until the next arrival or 5 s, the translation else the original', () => {
    expect(transcriptSrt(SESSION, START)).toBe(
      [
        '1\n00:00:01,000 --> 00:00:06,000\nBonjour à tous\n',
        '2\n00:01:01,250 --> 00:01:06,250\nComment allez-vous ?\n',
        '3\n01:02:02,500 --> 01:02:05,000\nStill talking\n',
        '4\n01:02:05,000 --> 01:02:10,000\nMerci.\n',
      ].join('\n'),
    );
  });

  it.each([
    ['a segment right after another still lasts the minimum', [seg(2, 1_200, 'b'), seg(1, 1_000, 'a')], ['00:00:01,000 --> 00:00:02,000', '00:00:01,200 --> 00:00:06,200']],
    ['one arriving before the session start begins at zero', [seg(1, -3_000, 'early')], ['00:00:00,000 --> 00:00:05,000']],
    ['segments out of order are sorted by arrival', [seg(1, 9_000, 'late'), seg(2, 2_000, 'early')], ['00:00:02,000 --> 00:00:07,000', '00:00:09,000 --> 00:00:14,000']],
  ])('%s', (_name, segments, times) => {
    const got = transcriptSrt(segments, START)
      .split('\n')
      .filter((l) => l.includes('-->'));
    expect(got).toStrictEqual(times);
  });

  it('leaves out empty segments and keeps the numbering continuous', () => {
    const out = transcriptSrt([seg(3, 9_000, 'c'), seg(2, 5_000, '   '), seg(1, 1_000, 'a')], START);
    expect(out.split('\n').filter((l) => /^\d+$/.test(l))).toStrictEqual(['1', '2']);
    expect(out).toContain('00:00:01,000 --> 00:00:05,000\na');
  });

  it('is empty without segments', () => expect(transcriptSrt([], START)).toBe(''));
});

describe('transcriptText', () => {
  it('lists the time since the start and the original, then the translation when it has arrived', () => {
    expect(transcriptText(SESSION, START)).toBe(
      [
        '[00:00:01] Hello everyone\nBonjour à tous\n',
        '[00:01:01] How are you?\nComment allez-vous ?\n',
        '[01:02:02] Still talking\n',
        '[01:02:05] Thank you.\nMerci.\n',
      ].join('\n'),
    );
  });

  it('is empty without segments', () => expect(transcriptText([], START)).toBe(''));
});

describe('transcriptFileName', () => {
  it.each([
    ['txt', /^transcript-2026-03-04-\d{4}\.txt$/],
    ['srt', /^transcript-2026-03-04-\d{4}\.srt$/],
  ] as const)('%s', (ext, want) => expect(transcriptFileName(START, ext)).toMatch(want));
});
