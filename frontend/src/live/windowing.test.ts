import { describe, expect, it } from 'vitest';
import { rowWindow } from './windowing';

const est = (n: number) => Array<number | undefined>(n).fill(undefined);

describe('rowWindow', () => {
  it.each<[string, (number | undefined)[], number, number, number, Partial<ReturnType<typeof rowWindow>>]>([
    ['empty list', [], 0, 500, 100, { start: 0, end: 0, before: 0, after: 0, total: 0 }],
    ['fewer rows than fit: all of them', est(3), 0, 500, 100, { start: 0, end: 3, before: 0, after: 0, total: 300 }],
    // rows 0..6 reach 700 = 0 + 500 + 200 overscan
    ['at the top of a long list', est(2000), 0, 500, 200, { start: 0, end: 7, before: 0, after: 1993 * 100, total: 200_000 }],
    // visible 10_000..10_500, with overscan 9_800..10_700: rows 98..106
    ['in the middle', est(2000), 10_000, 500, 200, { start: 98, end: 107, before: 9_800, after: (2000 - 107) * 100 }],
    ['at the very bottom', est(2000), 199_500, 500, 0, { start: 1995, end: 2000, after: 0 }],
    ['scrolled past the end (a list that just shrank)', est(10), 5_000, 500, 0, { start: 9, end: 10, before: 900, after: 0 }],
    ['a zero viewport still renders a row', est(10), 0, 0, 0, { start: 0, end: 1 }],
    // rows span 0..50, 50..350, 350..450, ...: the view 320..420 covers rows 1 and 2
    ['measured heights move the window', [50, 300, undefined, undefined, undefined], 320, 100, 0, { start: 1, end: 3, before: 50, after: 200, total: 650 }],
  ])('%s', (_name, heights, scrollTop, viewport, overscan, want) => {
    expect(rowWindow(heights, 100, scrollTop, viewport, overscan)).toMatchObject(want);
  });

  it('before + rendered rows + after always add up to the total', () => {
    const heights = Array.from({ length: 500 }, (_, i) => (i % 3 === 0 ? undefined : 40 + (i % 7) * 13));
    for (const top of [0, 1, 999, 12_345, 40_000, 1e9]) {
      const w = rowWindow(heights, 90, top, 600, 250);
      const rendered = heights.slice(w.start, w.end).reduce<number>((s, h) => s + (h ?? 90), 0);
      expect(w.before + rendered + w.after).toBeCloseTo(w.total, 6);
      expect(w.end - w.start).toBeLessThanOrEqual(30);
    }
  });
});
