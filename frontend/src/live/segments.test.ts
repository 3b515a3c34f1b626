import { describe, expect, it } from 'vitest';
import {
  initialSegments,
  parseChannelMessage,
  segmentActionOf,
  segmentsReducer,
  type SegmentsAction,
  type SegmentsState,
} from './segments';

// 2026-03-04 09:08:07.006 local time
const T0 = new Date(2026, 2, 4, 9, 8, 7, 6).getTime();

const transcript = (content: string, at: number): SegmentsAction => ({ type: 'transcript', content, at });
const translation = (content: string, at: number): SegmentsAction => ({ type: 'translation', content, at });
const run = (...actions: SegmentsAction[]): SegmentsState => actions.reduce(segmentsReducer, initialSegments);

describe('segmentsReducer', () => {
  it('a transcript inserts a spinning segment at the top with its arrival time span', () => {
    const s = run(transcript('hello', T0));
    expect(s.segments).toStrictEqual([
      {
        id: 'segment-1',
        timestamp: '09:08:07.006 — 09:08:12.006',
        originalText: 'hello',
        translatedText: '',
        isTranslating: true,
        latencyMs: null,
        arrivedAt: T0,
      },
    ]);
    expect(s.nextNumber).toBe(2);
    expect(s.translatedCount).toBe(0);
  });

  it('the time span crosses midnight', () => {
    const late = new Date(2026, 2, 4, 23, 59, 58, 900).getTime();
    expect(run(transcript('x', late)).segments[0].timestamp).toBe('23:59:58.900 — 00:00:03.900');
  });

  it('a translation before any transcript changes nothing', () => {
    const s = run(translation('bonjour', T0));
    expect(s).toStrictEqual(initialSegments);
  });

  it('two transcripts then one translation: the newer is translated, the older keeps spinning', () => {
    const s = run(transcript('first', T0), transcript('second', T0 + 1000), translation('deuxième', T0 + 1750));
    expect(s.segments.map((g) => [g.id, g.originalText, g.translatedText, g.isTranslating, g.latencyMs])).toStrictEqual([
      ['segment-2', 'second', 'deuxième', false, 750],
      ['segment-1', 'first', '', true, null],
    ]);
    expect(s.translatedCount).toBe(1);
  });

  it('a later translation replaces the text again and is counted once', () => {
    const s = run(transcript('hi', T0), translation('salut', T0 + 300), translation('hallo', T0 + 900));
    expect(s.segments[0]).toMatchObject({ translatedText: 'hallo', isTranslating: false, latencyMs: 900 });
    expect(s.translatedCount).toBe(1);
  });

  it('counts each translated segment; a reset empties the list and numbers from 1 again', () => {
    let s = run(transcript('a', T0), translation('A', T0 + 1), transcript('b', T0 + 2), translation('B', T0 + 3), transcript('c', T0 + 4));
    expect(s.translatedCount).toBe(2);
    expect(s.segments.map((g) => g.id)).toStrictEqual(['segment-3', 'segment-2', 'segment-1']);
    s = segmentsReducer(s, { type: 'reset' });
    expect(s).toStrictEqual(initialSegments);
    expect(segmentsReducer(s, transcript('d', T0)).segments[0].id).toBe('segment-1');
  });

  it('leaves the previous state untouched', () => {
    const before = run(transcript('a', T0));
    const frozen = structuredClone(before);
    segmentsReducer(before, translation('A', T0 + 5));
    segmentsReducer(before, transcript('b', T0 + 5));
    expect(before).toStrictEqual(frozen);
  });
});

describe('parseChannelMessage', () => {
  it.each([
    ['{"type":"transcript","content":"hello"}', { type: 'transcript', content: 'hello' }],
    ['{"type":"ping","content":"keepalive"}\n', { type: 'ping', content: 'keepalive' }],
    ['{"type":"error"}', { type: 'error', content: undefined }],
    ['{"type":"translation","content":"\\u003cb\\u003e"}', { type: 'translation', content: '<b>' }],
    ['not json', null],
    ['', null],
    ['[1,2]', null],
    ['"transcript"', null],
    ['null', null],
    ['{"content":"no type"}', null],
    ['{"type":3,"content":"x"}', null],
  ])('%j', (text, want) => {
    expect(parseChannelMessage(text)).toStrictEqual(want);
  });
});

describe('segmentActionOf', () => {
  it.each([
    [{ type: 'transcript', content: 'hi' }, { type: 'transcript', content: 'hi', at: 5 }],
    [{ type: 'translation', content: 'salut' }, { type: 'translation', content: 'salut', at: 5 }],
    [{ type: 'error', content: 'stt error: boom' }, null],
    [{ type: 'ping', content: 'keepalive' }, null],
    [{ type: 'transcript', content: 42 }, null],
  ])('%j', (msg, want) => {
    expect(segmentActionOf(msg, 5)).toStrictEqual(want);
  });
});
